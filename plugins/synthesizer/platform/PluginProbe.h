#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

namespace lumivarex::platform
{
// Reading what a plug-in file holds runs the plug-in's own code, which may crash or never
// return. As hosts do, that happens in a child process: a copy of this one made with fork(),
// which reads the file with the framework's format and writes the descriptions back through a
// pipe. A crash or a hang then ends the child, never the host.

enum class ProbeOutcome
{
    read,        // the child read the file (it may hold no plug-in)
    crashed,     // the child died while reading it
    timedOut,    // the child took longer than allowed and was stopped
    cancelled,   // the caller gave up; the child was stopped
    notStarted   // no child could be made
};

// Reads the plug-in descriptions of `fileOrIdentifier` in a child process. `startLock` is held
// while the child is made, so that it never copies a plug-in module half loaded or an instance
// half deleted by another thread of this process. Waits at most `timeLimitMs`, and stops as soon
// as `cancelled` is raised.
ProbeOutcome readPluginTypesInChildProcess (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                                            std::recursive_mutex& startLock, const std::atomic<bool>& cancelled,
                                            int timeLimitMs, juce::OwnedArray<juce::PluginDescription>& found);

// Whether this process has already loaded the module of a VST3 bundle (the framework keeps a
// module loaded once it created anything from it). A copy of the process cannot read such a
// module: the threads its running code relies on are not copied.
bool isVst3ModuleLoaded (const juce::String& bundlePath);
} // namespace lumivarex::platform
