#include "platform/TestMode.h"

#include "platform/Environment.h"

namespace lumivarex
{
bool isTestModeEnabled()
{
    // The value is read into a buffer of 8 characters; a longer value does not fit and counts as unset.
    constexpr int bufferChars = 8;
    const auto value = platform::readEnvironment ("LUMIVAREX_TEST_MODE");
    return value.has_value() && value->length() < bufferChars && value->startsWithChar ('1');
}
} // namespace lumivarex
