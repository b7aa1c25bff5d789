#pragma once

#include <juce_core/juce_core.h>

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

// What the process writes on its error output while the object lives, kept in a file of the
// temporary HOME.
class CapturedErrorOutput
{
public:
    CapturedErrorOutput();
    ~CapturedErrorOutput();

    CapturedErrorOutput (const CapturedErrorOutput&) = delete;
    CapturedErrorOutput& operator= (const CapturedErrorOutput&) = delete;

    /** What was written; the capture ends here. */
    juce::String text();

private:
    void restore();

    juce::File file;
    int saved = -1;
};

// The fresh temporary HOME every test run gets, so no test touches a real user's files.
juce::File getTestHome();

// Empties the temporary HOME between tests that write per-user files.
void clearTestHome();

// A web page in a fresh folder of that name in the temporary HOME: "index.html" and "app.js".
juce::File writeWebPage (const juce::String& folderName, const juce::String& html, const juce::String& script);
} // namespace lumivarex::test
