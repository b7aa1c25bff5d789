/*
 * Keeps two copies of each oscillator's modulations and drawn shape: a working copy for the
 * message thread and a published one that the audio thread takes through the acquire methods. A
 * setter changes the working copy and then bumps its revision, which publishes that copy before
 * raising the counter. In-place edits through getOscParamModsForWrite are not published until
 * bumpOscModRevision is called. A chain bump raises its counter without publishing data, and the
 * expanded flags touch no counter.
 */
#include "graph/OscillatorGraphData.h"

namespace lumivarex
{

namespace
{
bool isOscIndex (int oscillator) noexcept { return oscillator >= 0 && oscillator < numOscillators; }

int32_t readRevision (const std::atomic<int32_t> (&counters)[numOscillators], int oscillator) noexcept
{
    // Acquire pairs with the release in bumpRevision: a reader that sees the new count also sees
    // what was written before it. A bad index gives -1 instead of reading past the array.
    return isOscIndex (oscillator) ? counters[oscillator].load (std::memory_order_acquire) : -1;
}

void bumpRevision (std::atomic<int32_t> (&counters)[numOscillators], int oscillator) noexcept
{
    // The atomic add wraps at the top of int32_t, so a change shows as a different number, not
    // always a larger one.
    if (isOscIndex (oscillator))
        counters[oscillator].fetch_add (1, std::memory_order_release);
}
} // namespace

const OscillatorGraphData::OscParamMods& OscillatorGraphData::getOscParamMods (int oscillator) const noexcept
{
    // Static, because the returned reference must outlive the call.
    static const OscParamMods defaults {};
    return isOscIndex (oscillator) ? oscMods[oscillator] : defaults;
}

void OscillatorGraphData::setOscParamMods (int oscillator, const OscParamMods& mods) noexcept
{
    if (! isOscIndex (oscillator))
        return;

    oscMods[oscillator] = mods;
    bumpOscModRevision (oscillator);
}

OscillatorGraphData::OscParamMods* OscillatorGraphData::getOscParamModsForWrite (int oscillator) noexcept
{
    return isOscIndex (oscillator) ? &oscMods[oscillator] : nullptr;
}

const CustomShapeRecord& OscillatorGraphData::getOscCustomShape (int oscillator) const noexcept
{
    static const CustomShapeRecord empty {};
    return isOscIndex (oscillator) ? customShapes[oscillator] : empty;
}

void OscillatorGraphData::setOscCustomShape (int oscillator, const CustomShapeRecord& shape) noexcept
{
    if (! isOscIndex (oscillator))
        return;

    customShapes[oscillator] = shape;
    bumpShapeRevision (oscillator);
}

bool OscillatorGraphData::isOscModExpanded (int oscillator) const noexcept
{
    return isOscIndex (oscillator) && oscModExpanded[oscillator];
}

void OscillatorGraphData::setOscModExpanded (int oscillator, bool expanded) noexcept
{
    if (isOscIndex (oscillator))
        oscModExpanded[oscillator] = expanded;
}

bool OscillatorGraphData::isChainModExpanded (int oscillator, int node) const noexcept
{
    // The range tests come first, so the flag is read only when both indices are valid.
    return isOscIndex (oscillator) && node >= 0 && node < maxChainNodes && chainModExpanded[oscillator][node];
}

void OscillatorGraphData::setChainModExpanded (int oscillator, int node, bool expanded) noexcept
{
    if (isOscIndex (oscillator) && node >= 0 && node < maxChainNodes)
        chainModExpanded[oscillator][node] = expanded;
}

int32_t OscillatorGraphData::getChainRevision (int oscillator) const noexcept  { return readRevision (chainRevision, oscillator); }
int32_t OscillatorGraphData::getOscModRevision (int oscillator) const noexcept { return readRevision (oscModRevision, oscillator); }
int32_t OscillatorGraphData::getShapeRevision (int oscillator) const noexcept  { return readRevision (shapeRevision, oscillator); }

void OscillatorGraphData::bumpChainRevision (int oscillator) noexcept  { bumpRevision (chainRevision, oscillator); }
void OscillatorGraphData::bumpOscModRevision (int oscillator) noexcept
{
    if (! isOscIndex (oscillator))
        return;
    // Publishing comes before the counter: in the other order the audio thread could see the new
    // revision and still fetch the old set.
    publishedOscMods[oscillator].publish (oscMods[oscillator]);
    bumpRevision (oscModRevision, oscillator);
}

void OscillatorGraphData::bumpShapeRevision (int oscillator) noexcept
{
    if (! isOscIndex (oscillator))
        return;
    publishedShapes[oscillator].publish (customShapes[oscillator]);
    bumpRevision (shapeRevision, oscillator);
}

const OscillatorGraphData::OscParamMods& OscillatorGraphData::acquireOscParamMods (int oscillator) noexcept
{
    static const OscParamMods defaults {};
    // Reads the published copy, not oscMods, which the message thread may be changing at the same
    // time.
    return isOscIndex (oscillator) ? publishedOscMods[oscillator].read() : defaults;
}

const CustomShapeRecord& OscillatorGraphData::acquireOscCustomShape (int oscillator) noexcept
{
    static const CustomShapeRecord empty {};
    return isOscIndex (oscillator) ? publishedShapes[oscillator].read() : empty;
}

} // namespace lumivarex
