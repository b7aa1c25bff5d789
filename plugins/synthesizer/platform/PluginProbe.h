#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace lumivarex::platform
{
// Reading what a plug-in file holds runs the plug-in's own code, which may crash or never
// return. As hosts do, that happens in a process of its own: our probe program,
// "LumivarexPluginProbe", shipped beside the plug-in's module (as the web view helper is), started
// afresh for each file (ChildProcesses.h) with nothing of this process but its answer's pipe and a
// pipe it watches to end with this process. It reads the file with the framework's format and
// writes the descriptions back through the pipe. A crash or a hang then ends the probe, never the
// host; the probe's end, not its pipe's, ends the read, and what it left running is stopped.

enum class ProbeOutcome
{
    read,        // the probe read the file (it may hold no plug-in)
    crashed,     // the probe died of its own fault while reading it (the only reason to exclude a file)
    timedOut,    // the probe took longer than allowed and was stopped
    cancelled,   // the caller gave up; the probe was stopped
    notStarted,  // no probe could be started
    stopped,     // something else ended the probe (a signal from outside)
    unreadable   // the probe's answer was past its bound or not one
};

// The largest answer read from a probe: thousands of descriptions fit many times over.
constexpr std::size_t largestProbeAnswerBytes = std::size_t { 16 } << 20;

// The probe program beside the plug-in's module (or the app, or the test program).
juce::File findPluginProbe();

// Reads the plug-in descriptions the format named `formatName` finds in `fileOrIdentifier`, in a
// process of the probe program `probe`. Waits at most `timeLimitMs`, and stops the probe as soon as
// `cancelled` is raised. `problem` gets why the probe could not start, or why its answer was refused.
ProbeOutcome readPluginTypesInChildProcess (const juce::File& probe, const juce::String& formatName, const juce::String& fileOrIdentifier,
                                            const std::atomic<bool>& cancelled, int timeLimitMs,
                                            juce::OwnedArray<juce::PluginDescription>& found, juce::String& problem);

//==============================================================================
// The probe's side: what it is called with and how it answers.

// The probe's arguments: "--fd" and its answer's descriptor, "--watch" and the descriptor of the
// pipe its host holds open, "--parent" and the host's process id, "--format" and the format's
// name, "--" and the file.
juce::StringArray probeArguments (int answerFd, int watchFd, int parentPid, const juce::String& formatName,
                                  const juce::String& fileOrIdentifier);

// The descriptions as the probe writes them back: one element of this tag holding the framework's
// own element of each.
constexpr const char* probeAnswerTag = "PROBEDPLUGINS";
juce::String probeAnswerText (const juce::OwnedArray<juce::PluginDescription>& found);

// The probe's exit code when it could not read the file without crashing (an exception, a
// format it does not know, arguments it does not understand): nothing read, and no crash.
constexpr int probeReadFailedExitCode = 3;
} // namespace lumivarex::platform
