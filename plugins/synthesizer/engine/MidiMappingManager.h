#pragma once

namespace lumivarex
{
// MIDI learn and the controller mappings; filled by the MIDI mapping work.
class MidiMappingManager
{
public:
    MidiMappingManager() = default;
};
} // namespace lumivarex
