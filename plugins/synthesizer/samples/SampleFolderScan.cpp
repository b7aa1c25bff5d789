#include "samples/SampleFolderScan.h"

#include "library/PresetFiles.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
struct ListedEntry
{
    juce::String path;
    juce::String sortKey;   // the entry name in upper case
    int64_t sizeBytes = 0;
};

bool isExistingFolder (const juce::String& path)
{
    const auto folder = fileFromPath (path);
    return folder != juce::File() && folder.isDirectory();
}

bool stopRequested (const SampleScanState& state)
{
    return state.shouldStop && state.shouldStop();
}

void sortByName (std::vector<ListedEntry>& entries)
{
    std::sort (entries.begin(), entries.end(),
               [] (const ListedEntry& a, const ListedEntry& b) { return a.sortKey.compare (b.sortKey) < 0; });
}

ScannedTreeNode makeNode (bool isFolder, const juce::String& path, int64_t sizeBytes)
{
    ScannedTreeNode node;
    node.isFolder = isFolder;
    node.path = path;
    node.name = sampleEntryName (path);
    node.sizeBytes = sizeBytes;
    return node;
}
} // namespace

juce::String sampleEntryName (const juce::String& path)
{
    return path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
}

juce::String sampleFileExtension (const juce::String& path)
{
    const auto name = sampleEntryName (path);
    const auto dot = name.lastIndexOfChar ('.');
    return dot < 0 ? juce::String() : name.substring (dot);
}

bool isSampleFileName (const juce::String& extension)
{
    const auto lower = extension.toLowerCase();
    for (const char* known : { ".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg" })
        if (lower == known)
            return true;
    return false;
}

bool compareSampleFileNames (const juce::String& a, const juce::String& b)
{
    return sampleEntryName (a).toUpperCase().compare (sampleEntryName (b).toUpperCase()) < 0;
}

void reportScanProgress (SampleScanState& state, const juce::String& entryPath)
{
    if (! state.progress)
        return;

    if (++state.progressTick >= sampleScan::progressInterval)
    {
        state.progressTick = 0;
        state.progress (state.entryCount, entryPath);
    }
}

bool scanSampleFolder (ScannedTreeNode& folder, int depthBudget, SampleScanState& state)
{
    if (depthBudget < 0)
        return false;

    // A folder entered at the cap is not listed: what it holds is left out, so the cap was hit.
    if (state.entryCount >= sampleScan::entryCap)
        return true;

    if (! isExistingFolder (folder.path))
        return false;

    std::vector<ListedEntry> folders, files;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder.path), false, "*",
                                                            juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        // A stop ends the whole scan the way the cap does; the caller drops what was found.
        if (stopRequested (state))
            return true;

        const auto& file = entry.getFile();
        ListedEntry listed { file.getFullPathName(), file.getFileName().toUpperCase(), entry.getFileSize() };

        if (entry.isDirectory())
            folders.push_back (std::move (listed));
        else if (isSampleFileName (sampleFileExtension (listed.path)) && listed.sizeBytes <= sampleScan::largestFileBytes)
            files.push_back (std::move (listed));
    }

    sortByName (folders);
    sortByName (files);

    for (const auto& sub : folders)
    {
        if (state.entryCount >= sampleScan::entryCap || stopRequested (state))
            return true;

        ++state.entryCount;
        auto child = makeNode (true, sub.path, 0);
        reportScanProgress (state, child.path);
        const bool stopped = scanSampleFolder (child, depthBudget - 1, state);
        folder.children.push_back (std::move (child));

        if (stopped)
            return true;
    }

    for (const auto& file : files)
    {
        if (state.entryCount >= sampleScan::entryCap || stopRequested (state))
            return true;

        ++state.entryCount;
        folder.children.push_back (makeNode (false, file.path, file.sizeBytes));
        reportScanProgress (state, file.path);
    }

    return false;
}

ScannedTreeNode scanSampleRoot (const juce::String& rootPath, bool* hitCap, const ScanProgressCallback& progress,
                                const ScanStopCheck& shouldStop)
{
    auto root = makeNode (true, rootPath, 0);

    if (hitCap != nullptr)
        *hitCap = false;

    if (! isExistingFolder (rootPath))
        return root;

    SampleScanState state;
    state.progress = progress;
    state.shouldStop = shouldStop;

    const bool capped = scanSampleFolder (root, sampleScan::rootDepthBudget, state);
    const bool stopped = stopRequested (state);

    if (hitCap != nullptr)
        *hitCap = capped && ! stopped;

    if (progress && state.entryCount > 0 && ! stopped)
        progress (state.entryCount, rootPath);

    return root;
}
} // namespace lumivarex
