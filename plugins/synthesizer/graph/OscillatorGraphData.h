#pragma once

#include "graph/CustomShapeRecord.h"
#include "graph/KnobModSettings.h"
#include "graph/NodeIds.h"
#include "graph/Published.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{

/** Per-oscillator data kept beside the graph: the oscillators' parameter modulations and
    drawn waveforms, the editor's expanded flags and the revision counters through which the audio thread
    learns that a chain, a modulation set or a custom shape changed.
    Written on the message thread only. A counter is incremented only after the data it
    guards is complete (release) and read by the audio thread with acquire ordering. */
class OscillatorGraphData
{
public:
    static constexpr int numOscParamMods = 12;
    using OscParamMods = std::array<KnobModSettings, numOscParamMods>;

    OscillatorGraphData() = default;

    /** The oscillator's 12 parameter modulations; a set of defaults outside 0..7. */
    const OscParamMods& getOscParamMods (int oscillator) const noexcept;

    /** Replaces all 12 and moves the oscillator's modulation revision; ignored outside 0..7. */
    void setOscParamMods (int oscillator, const OscParamMods& mods) noexcept;

    /** For rewriting in place (the modulation compiler); null outside 0..7. The writer
        calls bumpOscModRevision afterwards. */
    OscParamMods* getOscParamModsForWrite (int oscillator) noexcept;

    /** The oscillator's drawn waveform; a static empty shape outside 0..7. */
    const CustomShapeRecord& getOscCustomShape (int oscillator) const noexcept;

    /** Replaces the drawn waveform and moves the oscillator's shape revision; ignored outside 0..7. */
    void setOscCustomShape (int oscillator, const CustomShapeRecord& shape) noexcept;

    bool isOscModExpanded (int oscillator) const noexcept;
    void setOscModExpanded (int oscillator, bool expanded) noexcept;
    bool isChainModExpanded (int oscillator, int node) const noexcept;
    void setChainModExpanded (int oscillator, int node, bool expanded) noexcept;

    /** Revision reads; -1 outside 0..7. */
    int32_t getChainRevision (int oscillator) const noexcept;   // audio thread
    int32_t getOscModRevision (int oscillator) const noexcept;  // audio thread
    int32_t getShapeRevision (int oscillator) const noexcept;   // audio thread

    /** Called after the guarded data is complete; ignored outside 0..7. Bumping a modulation or
        shape revision also publishes the oscillator's current set or shape to the audio thread. */
    void bumpChainRevision (int oscillator) noexcept;
    void bumpOscModRevision (int oscillator) noexcept;
    void bumpShapeRevision (int oscillator) noexcept;

    /** The latest published modulations and shape of an oscillator (0..7), taken whole: the
        message thread's in-place edits never reach the audio thread half-written. */
    const OscParamMods& acquireOscParamMods (int oscillator) noexcept;     // audio thread
    const CustomShapeRecord& acquireOscCustomShape (int oscillator) noexcept; // audio thread

private:
    OscParamMods oscMods[numOscillators];
    CustomShapeRecord customShapes[numOscillators];
    bool oscModExpanded[numOscillators] {};
    bool chainModExpanded[numOscillators][maxChainNodes] {};
    Published<OscParamMods> publishedOscMods[numOscillators];
    Published<CustomShapeRecord> publishedShapes[numOscillators];
    std::atomic<int32_t> chainRevision[numOscillators] {};
    std::atomic<int32_t> oscModRevision[numOscillators] {};
    std::atomic<int32_t> shapeRevision[numOscillators] {};

    OscillatorGraphData (const OscillatorGraphData&) = delete;
    OscillatorGraphData& operator= (const OscillatorGraphData&) = delete;
};

} // namespace lumivarex
