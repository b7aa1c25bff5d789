#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lumivarex::platform
{
// The folders a VST3 scan searches by default on this platform, in order: the user's ~/.vst3,
// then /usr/lib/vst3 and /usr/local/lib/vst3.
juce::StringArray defaultVst3SearchPaths();

// The manager's format that can load the description: its name matches the description's format
// name and the file may hold that kind of plug-in. Null with an error text otherwise.
// (The framework version this builds on keeps its own lookup private.)
juce::AudioPluginFormat* findFormatForDescription (const juce::AudioPluginFormatManager& formats,
                                                  const juce::PluginDescription& description,
                                                  juce::String& errorMessage);
} // namespace lumivarex::platform
