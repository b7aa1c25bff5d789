#pragma once

// What the plug-in writes to the error output (the framework's logger) while a test looks.

#include <juce_core/juce_core.h>

namespace lumivarex::test
{
/** Takes the framework's logger from construction to destruction and keeps every line. */
class LoggedLines final : public juce::Logger
{
public:
    LoggedLines();
    ~LoggedLines() override;

    /** The lines that hold `text`, in the order written. */
    juce::StringArray with (const juce::String& text) const;
    /** Every line, in the order written. */
    juce::StringArray all() const { return with ({}); }

    void logMessage (const juce::String& message) override;

private:
    juce::StringArray lines;
    juce::CriticalSection lock;
};
} // namespace lumivarex::test
