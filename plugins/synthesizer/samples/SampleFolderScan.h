#pragma once

#include "platform/FolderListing.h"
#include "samples/SampleDecoding.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace lumivarex
{
// One folder or audio file found below the sample browser's root.
struct ScannedTreeNode
{
    bool isFolder = false;
    juce::String path;        // the root's path exactly as given
    juce::String name;        // the text after the last separator; the whole path when it holds none
    int64_t sizeBytes = 0;    // 0 for a folder
    int32_t namesNotListed = 0;   // entries of this folder whose names are not UTF-8 text (see platform::listFolder)
    std::vector<ScannedTreeNode> children;   // subfolders, then audio files, each in name order
};

namespace sampleScan
{
constexpr int rootDepthBudget = 6;
constexpr int entryCap = 50000;
constexpr int progressInterval = 250;
// The loader's own cap: the browser lists every file it can load, and no other.
constexpr int64_t largestFileBytes = maxSampleFileBytes;
} // namespace sampleScan

// (entries counted so far, path of the entry just counted); called on the scan's own thread.
using ScanProgressCallback = std::function<void (int32_t, const juce::String&)>;
// Asked between entries; true ends the scan early with what it has found so far.
using ScanStopCheck = std::function<bool()>;

// What one scan shares across all its folders.
struct SampleScanState
{
    int32_t entryCount = 0;
    int32_t progressTick = 0;
    ScanProgressCallback progress;
    ScanStopCheck shouldStop;
    std::set<platform::FolderIdentity> visited;   // every folder listed so far
    juce::String realRoot;                        // the root with its links resolved
};

// The tree of every folder and audio file below the root, at most 50000 entries deep into six
// levels below it, each folder's files counted before what lies below it. A folder is listed
// once, wherever else a link or mount shows it again; a link to the root, into it or to a folder
// holding it is in the tree but not followed. A root that is not an existing folder yields a
// childless root node. hitCap, when given, tells whether the entry cap left an entry out. A
// progress report comes every 250th entry and, for a root with entries, once more at the end
// with the final count and the root.
ScannedTreeNode scanSampleRoot (const juce::String& rootPath, bool* hitCap = nullptr,
                                const ScanProgressCallback& progress = {},
                                const ScanStopCheck& shouldStop = {});

// Fills the folder node's children; true when the entry cap left an entry out (or a stop came).
bool scanSampleFolder (ScannedTreeNode& folder, int depthBudget, SampleScanState& state);

// Whether the extension (dot included), in lower case, is one of the audio extensions.
bool isSampleFileName (const juce::String& extension);

// The file name's text from its last "." on; empty when that dot is not inside the name.
juce::String sampleFileExtension (const juce::String& path);

// The text after the path's last separator; the whole path when it holds none.
juce::String sampleEntryName (const juce::String& path);

// Whether a sorts before b: their entry names compared code point by code point in upper case.
bool compareSampleFileNames (const juce::String& a, const juce::String& b);

// Counts one entry for progress; reports every 250th.
void reportScanProgress (SampleScanState& state, const juce::String& entryPath);
} // namespace lumivarex
