#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
// The file whose lock (platform::UserFileLock) stands for the whole preset library, its folder and
// its database: every change of either is made under it, one instance at a time, so a name or a
// file is chosen against the library as it is and taken before another instance looks.
juce::File presetLibraryLockFile();
} // namespace lumivarex
