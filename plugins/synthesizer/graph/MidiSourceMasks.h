#pragma once

#include <array>
#include <cstdint>

namespace lumivarex
{
/** Which MIDI sources each target listens to: bit 0 is the host (and the editor's keyboard),
    bit s + 1 the MIDI node in pool slot s. Written whole by the MIDI routing compile on the
    message thread; the audio thread reads its own whole copy. */
struct MidiSourceMasks
{
    static constexpr int numOscMasks = 16;
    static constexpr int numInstrumentMasks = 32;
    static constexpr int numRackMasks = 32;

    std::array<uint32_t, numOscMasks> oscMask;
    std::array<uint32_t, numInstrumentMasks> instrumentMask;
    std::array<uint32_t, numRackMasks> rackMask;
    uint32_t harmonyMaskUnion = 0;

    // Host MIDI only.
    MidiSourceMasks() noexcept
    {
        oscMask.fill (1u);
        instrumentMask.fill (1u);
        rackMask.fill (1u);
    }
};
} // namespace lumivarex
