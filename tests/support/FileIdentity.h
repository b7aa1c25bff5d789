#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex::test
{
// The file as it stands (inode, size, time; "none" when missing): a write, which replaces the file
// with another, changes it.
juce::String fileIdentity (const juce::File& file);
} // namespace lumivarex::test
