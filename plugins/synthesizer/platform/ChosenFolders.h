#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
/** The folders a person picked in the system's folder dialog while the plug-in ran. What the web
    page asks for on its own may widen no confinement: a folder it names counts only when the
    person chose it (or a folder around it) here. Message thread. */
class ChosenFolders
{
public:
    /** Remembers the folder with every link resolved; a folder that does not exist is ignored. */
    void add (const juce::File& folder);

    /** The existing folder, links resolved, is one that was picked or lies inside one. */
    bool covers (const juce::File& folder) const;

private:
    juce::StringArray picked;   // resolved paths
};

/** The existing folder, links resolved, is the user's home folder or lies inside it. */
bool liesInUserFolders (const juce::File& folder);

/** The existing folder, links resolved, is one of the standard VST3 folders or lies inside one. */
bool liesInStandardVst3Folders (const juce::File& folder);
} // namespace lumivarex::platform
