#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace lumivarex::test
{
// Runs the message loop until the condition holds or the time is up; answers the condition.
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

// How long a test waits for a plug-in scan or creation: each file is read in a child process of
// its own, which a loaded machine can keep waiting.
constexpr int pluginScanWaitMs = 120000;

// Runs the message loop for a while (to let posted messages arrive, or show that none do).
void pumpMessagesFor (int ms);

// Runs `body` in a child process, a fork of this test process, so that a crash or a hang there
// cannot take the test run with it. Answers the child's exit code, minus the number of the signal
// that ended it, or nothing when it did not end within the time limit (it is then killed).
std::optional<int> runInChildProcess (const std::function<int()>& body, int timeLimitMs);

// Runs the test that calls it once more, alone, in a fresh process of this test program whose
// environment has `variable` set to "1", so that the test can tell it is that run. Unlike a copy
// of this process, the fresh one has no plug-in modules loaded by earlier tests (whose threads a
// copy would lack). Answers the run's exit code, or nothing when it did not end within the time
// limit (it is then killed); `output` receives what it printed.
std::optional<int> runCurrentTestInFreshProcess (const char* variable, int timeLimitMs, juce::String& output);

// A folder (under the test HOME) holding links to the given built plug-in bundles, to point a
// scan at exactly those. An existing folder of that name is emptied first.
juce::File makePluginFolder (const juce::String& name, const juce::StringArray& bundlePaths);
} // namespace lumivarex::test
