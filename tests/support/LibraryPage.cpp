/*
 * Calls page functions and reads their replies and events for library tests.
 */
#include "support/LibraryPage.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
juce::var LibraryPage::data (const juce::String& name, const juce::String& argumentObjectJson)
{
    // A failed expectation doesn't stop the test, so a reply without "data" goes on as void.
    const auto reply = call (name, argumentObjectJson);
    EXPECT_TRUE (isOkReply (reply)) << name << " " << argumentObjectJson << " answered " << juce::JSON::toString (reply, true);
    return reply.getProperty ("data", {});
}

juce::var LibraryPage::lastEvent (const juce::String& name) const
{
    const auto found = page.events (name);
    return found.empty() ? juce::var() : found.back().payload;
}
} // namespace lumivarex::test
