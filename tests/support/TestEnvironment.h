#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumivarex::test
{
// Sets (or unsets, with nullopt) one environment variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, std::optional<std::string> value);
    ~ScopedEnvironment();

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// Names the HOME a run of the test program takes instead of a fresh one: a test's own processes
// sharing its per-user files (startCurrentTestSharingHome). Such a run leaves the folder in place.
constexpr const char* sharedHomeVariable = "LUMIVAREX_TEST_SHARED_HOME";

// The fresh temporary HOME every test run gets, so no test touches a real user's files.
juce::File getTestHome();

// Empties the temporary HOME between tests that write per-user files.
void clearTestHome();

// Runs `work` on a thread of its own with a small stack and waits for it: text that makes a parser
// recurse deeply then overflows that stack at a depth a test can reach quickly.
void runOnSmallStack (const std::function<void()>& work, size_t stackBytes = 256 * 1024);

// What the process writes on its error output while the object lives (the file descriptor itself
// is redirected, so writes of a plug-in's own copy of the framework are caught too).
class CapturedErrorOutput
{
public:
    CapturedErrorOutput();
    ~CapturedErrorOutput();

    CapturedErrorOutput (const CapturedErrorOutput&) = delete;
    CapturedErrorOutput& operator= (const CapturedErrorOutput&) = delete;

    // What was written so far; the capture goes on.
    juce::String written() const;
    // Ends the capture and returns what was written.
    juce::String text();

private:
    void restore();

    juce::File file;
    int saved = -1;
};

// A web page in a fresh folder of that name in the temporary HOME: "index.html" and "app.js".
juce::File writeWebPage (const juce::String& folderName, const juce::String& html, const juce::String& script);
} // namespace lumivarex::test
