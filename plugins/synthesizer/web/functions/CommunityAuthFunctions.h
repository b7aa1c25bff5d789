#pragma once

#include "web/NativeFunctionRegistry.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
/** "community_auth.json" beside the preset database: the page's community login. */
juce::File communityAuthFile();

/** "authTokenGet", "authTokenSet" and "authTokenClear": the page's login token and user name,
    kept for the page between sessions. The token never stands in the file as written: it goes to
    the desktop's secret service where one runs, else into the file sealed under the user's own
    key; the file and its temporary copy are readable by their owner only. */
void addCommunityAuthFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
