#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace lumivarex::test
{
// Runs the message loop until the condition holds or the time is up; answers the condition.
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

// Runs the message loop for a while (to let posted messages arrive, or show that none do).
void pumpMessagesFor (int ms);

// A folder (under the test HOME) holding links to the given built plug-in bundles, to point a
// scan at exactly those. An existing folder of that name is emptied first.
juce::File makePluginFolder (const juce::String& name, const juce::StringArray& bundlePaths);
} // namespace lumivarex::test
