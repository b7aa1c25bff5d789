/*
 * Gathers messages sent to JUCE's logger, under a lock because other threads may log meanwhile.
 */
#include "support/LoggedLines.h"

namespace lumivarex::test
{
LoggedLines::LoggedLines()
{
    juce::Logger::setCurrentLogger (this);
}

LoggedLines::~LoggedLines()
{
    juce::Logger::setCurrentLogger (nullptr);
}

juce::StringArray LoggedLines::with (const juce::String& text) const
{
    const juce::ScopedLock held (lock);
    juce::StringArray found;
    // Every line contains the empty string, which is how all() gets the whole list.
    for (const auto& line : lines)
        if (line.contains (text))
            found.add (line);
    return found;
}

void LoggedLines::logMessage (const juce::String& message)
{
    const juce::ScopedLock held (lock);
    lines.add (message);
}
} // namespace lumivarex::test
