#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
/** Whether the voices or the block use the host parameter: those they do not are kept for hosts
    and saved, but change nothing. */
bool engineReadsParameter (const juce::String& parameterId);
} // namespace lumivarex
