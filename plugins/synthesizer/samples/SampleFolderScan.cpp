#include "samples/SampleFolderScan.h"

#include "library/PresetFiles.h"
#include "platform/RealPaths.h"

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
    bool isLink = false;
};

bool isExistingFolder (const juce::String& path)
{
    const auto folder = fileFromPath (path);
    return folder != juce::File() && folder.isDirectory();
}

// Whether the link's folder is the root, lies inside it or holds it: the scan meets that folder
// in its own place, or it would list the whole tree once more.
bool leadsIntoTree (const juce::String& linkPath, const SampleScanState& state)
{
    const auto target = platform::resolveRealPath (juce::File (linkPath));
    if (! target.has_value() || state.realRoot.isEmpty())
        return true;
    const auto within = [] (const juce::String& inner, const juce::String& outer)
    {
        return inner == outer || inner.startsWith (outer.endsWithChar ('/') ? outer : outer + "/");
    };
    return within (*target, state.realRoot) || within (state.realRoot, *target);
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

    // A folder reached again (through a link, or a mount of a folder inside itself) is listed
    // once, where the scan met it first.
    const auto identity = platform::folderIdentity (juce::File (folder.path));
    if (! identity.has_value() || ! state.visited.insert (*identity).second)
        return false;

    const auto listing = platform::listFolder (juce::File (folder.path), isSampleFileName);
    folder.namesNotListed = listing.notUtf8;

    std::vector<ListedEntry> folders, files;
    for (const auto& entry : listing.entries)
    {
        // A stop ends the whole scan the way the cap does; the caller drops what was found.
        if (stopRequested (state))
            return true;

        if (entry.name.startsWithChar ('.'))
            continue;

        const auto path = juce::File (folder.path).getChildFile (entry.name).getFullPathName();
        ListedEntry listed { path, entry.name.toUpperCase(), entry.sizeBytes, entry.isLink };

        if (entry.isFolder)
            folders.push_back (std::move (listed));
        else if (isSampleFileName (sampleFileExtension (listed.path)) && listed.sizeBytes <= sampleScan::largestFileBytes)
            files.push_back (std::move (listed));
    }

    sortByName (folders);
    sortByName (files);

    // The folder's own files come first, so that what lies below it (a link back up the tree
    // among it) cannot take their place under the cap; the tree still shows folders first.
    std::vector<ScannedTreeNode> fileNodes;
    bool capped = false;
    for (const auto& file : files)
    {
        if (state.entryCount >= sampleScan::entryCap || stopRequested (state))
        {
            capped = true;
            break;
        }

        ++state.entryCount;
        fileNodes.push_back (makeNode (false, file.path, file.sizeBytes));
        reportScanProgress (state, file.path);
    }

    for (const auto& sub : folders)
    {
        if (capped || state.entryCount >= sampleScan::entryCap || stopRequested (state))
        {
            capped = true;
            break;
        }

        ++state.entryCount;
        auto child = makeNode (true, sub.path, 0);
        reportScanProgress (state, child.path);
        // A link into the tree is shown but not followed: its folder is listed in its own place.
        const bool stopped = ! (sub.isLink && leadsIntoTree (sub.path, state))
                             && scanSampleFolder (child, depthBudget - 1, state);
        folder.children.push_back (std::move (child));

        if (stopped)
            capped = true;
    }

    for (auto& file : fileNodes)
        folder.children.push_back (std::move (file));

    return capped;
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
    state.realRoot = platform::resolveRealPath (juce::File (rootPath)).value_or (juce::String());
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
