#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthModel;

// The whole plug-in state as a host saves and restores it (the model's trees and the host's
// parameters), and the model behind it: what presets, factory builds and sample sidecars need
// of the plug-in. The plug-in implements it, so a restore also tells whoever listens for one
// (the editors) and the operations never include the processor. Message thread.
class WholeSynthState
{
public:
    virtual ~WholeSynthState() = default;

    virtual SynthModel& model() noexcept = 0;
    /** The state block a host would store. */
    virtual void saveWholeState (juce::MemoryBlock& destination) = 0;
    /** Restores a block saveWholeState wrote; one that cannot be read changes nothing. */
    virtual void restoreWholeState (const void* data, int sizeInBytes) = 0;
};
} // namespace lumivarex
