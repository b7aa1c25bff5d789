#pragma once

namespace lumivarex
{
// Runs the MIDI nodes in their 15 pool slots; filled by the MIDI node work.
class MidiNodeEngine
{
public:
    static constexpr int numSlots = 15;
    MidiNodeEngine() = default;
};
} // namespace lumivarex
