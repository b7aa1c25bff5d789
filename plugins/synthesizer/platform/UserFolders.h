#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
// Per-user folders. On this platform application data is $HOME/.config, documents $HOME/Documents
// (or what the user's folder settings name); both hold a "Lumivarex" folder of ours.
juce::File getApplicationDataFolder();   // .../Lumivarex in the application-data folder
juce::File getDocumentsFolder();         // .../Lumivarex in the documents folder
juce::File getTemporaryFolder();
juce::File getCacheFolder();             // .../Lumivarex in $HOME/.cache

// Every folder the plug-in makes is made here. JUCE's createDirectory looks for the folder and then
// fails on mkdir's EEXIST when another instance or host makes it in between.

// Creates the folder and its missing parents; one another process makes at the same moment
// counts as made. Fails with the system's reason.
juce::Result createFolder (const juce::File& folder);

// Creates the folder (and its parents) and leaves it readable and writable by its owner only.
// False when it cannot be made, or the path is a symbolic link or not a folder.
bool createPrivateFolder (const juce::File& folder);

// Creates the parent folders of a file about to be written; a folder another process makes at the
// same moment counts as made. False when they cannot be made.
bool createParentFolders (const juce::File& file);
} // namespace lumivarex::platform
