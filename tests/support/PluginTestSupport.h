#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumivarex::test
{
// Runs the message loop until the condition holds or the time is up; answers the condition.
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

// How long a test waits for a plug-in scan or creation: each file is read in a process of its
// own, which a loaded machine can keep waiting.
constexpr int pluginScanWaitMs = 120000;

// Runs the message loop for a while (to let posted messages arrive, or show that none do).
void pumpMessagesFor (int ms);

// Cases of one test, each run in a process of its own, so that a crash or a hang there fails that
// case without taking the test run with it: this test program started afresh (executed from its
// start, never a copy of this process) with only the calling test selected, in a fresh HOME of its
// own, and childCaseVariable set to the case's key. The test calls runChildCaseIfAny first: in
// the child it runs the case, which builds all it needs from its key, and ends the process with
// the case's code. runCaseInChildProcess answers that code (1 when the case answered 0 with an
// expectation failed), minus the number of the signal that ended it, or nothing when it did not
// end within the time limit (it is then killed). The child prints to this process's output.
std::optional<int> runCaseInChildProcess (const juce::String& key, int timeLimitMs);
void runChildCaseIfAny (const std::function<int (const juce::String& key)>& runCase);
constexpr const char* childCaseVariable = "LUMIVAREX_TEST_CHILD_CASE";

// Runs the test that calls it once more, alone, in a fresh process of this test program whose
// environment has `variable` set to "1", so that the test can tell it is that run. Unlike a copy
// of this process, the fresh one has no plug-in modules loaded by earlier tests. Answers the run's
// exit code, or nothing when it did not end within the time limit (it is then killed); `output`
// receives what it printed. `launcher`, when given, is a program (with its arguments) that the
// run is started through, whose output `output` receives too.
std::optional<int> runCurrentTestInFreshProcess (const char* variable, int timeLimitMs, juce::String& output,
                                                 const juce::StringArray& launcher = {});

// Starts the test that calls it once more, in a fresh process of this test program that shares this
// process's HOME (unlike every other run, which gets a fresh one), with the given environment
// variables set so that it can tell its role. Null when it could not be started; the caller reads
// its output (which waits for its end) and exit code.
std::unique_ptr<juce::ChildProcess> startCurrentTestSharingHome (const std::vector<std::pair<const char*, juce::String>>& variables);

// Whether this is the calling test's own fresh process (runCurrentTestInFreshProcess); when it is
// not, runs the test there, checks that it passed and answers false.
bool inAFreshProcess();

// Runs `call` (given the call's number) `count` times on a thread of its own, a host's, while this
// thread, the message thread, runs `tick` once every `tickMs` and its messages in between. A call
// that has not returned after 20 s ends the process with exit code 3, saying which: a test using
// this runs in a fresh process of its own (inAFreshProcess), so that a freeze fails the test
// instead of hanging the run.
void callOnAHostThread (const char* what, int count, const std::function<void (int)>& call, const std::function<void()>& tick,
                        int tickMs);

// A folder (under the test HOME) holding links to the given built plug-in bundles, to point a
// scan at exactly those. An existing folder of that name is emptied first.
juce::File makePluginFolder (const juce::String& name, const juce::StringArray& bundlePaths);
} // namespace lumivarex::test
