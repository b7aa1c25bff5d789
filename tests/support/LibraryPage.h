#pragma once

// The function page on a fresh per-user folder, so each test starts with an empty preset
// database, progression store and group library.

#include "support/FunctionPage.h"

namespace lumivarex::test
{
/** Empties the temporary HOME before the objects after it are made and after they are gone. */
struct FreshHome
{
    FreshHome() { clearTestHome(); }
    ~FreshHome() { clearTestHome(); }
};

struct LibraryPage : FreshHome, FunctionPage
{
    /** The "data" of a call that must succeed; void (and a test failure) when it did not. */
    juce::var data (const juce::String& name, const juce::String& argumentObjectJson = "{}");

    /** The payload of the last event of that name the page received; void when none came. */
    juce::var lastEvent (const juce::String& name) const;
};
} // namespace lumivarex::test
