#pragma once
// A sample browser's scan stopped at its 50,000-entry cap, as the scan cache stores such trees:
// 50 folders of 999 files, with paths as deep as a real library's.
#include "samples/SampleFolderScan.h"

namespace lumivarex::test
{
inline ScannedTreeNode treeAtTheEntryCap (const juce::String& rootPath)
{
    ScannedTreeNode root;
    root.isFolder = true;
    root.path = rootPath;
    for (int f = 0; f < 50; ++f)
    {
        ScannedTreeNode folder;
        folder.isFolder = true;
        folder.name = "Folder " + juce::String (f).paddedLeft ('0', 2);
        folder.path = rootPath + "/" + folder.name;
        for (int i = 0; i < 999; ++i)
        {
            ScannedTreeNode file;
            file.name = "one-shot " + juce::String (i).paddedLeft ('0', 3) + ".wav";
            file.path = folder.path + "/" + file.name;
            file.sizeBytes = 48000 + i;
            folder.children.push_back (std::move (file));
        }
        root.children.push_back (std::move (folder));
    }
    return root;
}
} // namespace lumivarex::test
