#pragma once

// Reading and changing a database file through a connection of the test's own, so that what the
// code under test wrote is checked without going through it.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumivarex::test
{
// The first column of the first row of a query on "lumivarex.db"; empty text when there is none.
juce::String queryText (const juce::String& sql);
int64_t queryInt (const juce::String& sql);

// Runs statements on "lumivarex.db"; false when any fails.
bool executeSql (const juce::String& sql);
} // namespace lumivarex::test
