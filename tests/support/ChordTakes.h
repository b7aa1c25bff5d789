#pragma once

// A full chord played through nodes placed as a person places them, as loud as a keyboard sends
// it: what the instance gives, and how often its guards had to step in.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeRecord.h"
#include "support/NodeFamilies.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace lumivarex::test
{
/** Eight saw notes from A2 to E5 at full velocity: +4.7 dBFS together through a plain patch. */
std::vector<int> fullChord();

struct ChordPlay
{
    std::vector<int> notes = fullChord();
    float velocity = 1.0f;
    double holdSeconds = 0.3;   // then released
    int noteAt = 0;             // the chord's first sample; it is held holdSeconds from there
    double tailSeconds = 0.2;
    double rate = 48000.0;
    int block = 512;
    /** When given, the host's blocks take these sizes in turn (and block is the largest of them). */
    std::vector<int> schedule;
    int shapeTab = 3;   // saw
    /** Anything else the patch needs, after the nodes are placed. */
    std::function<void (ProcessorRig&)> setUp;
};

struct ChordTake
{
    std::vector<float> left, right;
    uint32_t runaways = 0;   // guard lines the instance said

    double peak() const;
    /** Largest magnitude of both channels from `fromSeconds` to `toSeconds` (the end when negative). */
    double peakBetween (double fromSeconds, double toSeconds, double rate) const;
    double rmsBetween (double fromSeconds, double toSeconds, double rate) const;
    bool clean() const;   // finite, no denormals
};

/** A fresh instance with the nodes placed (none: the oscillator straight to the output), the
    chord held and released, driven in blocks of play.block (or of play.schedule in turn). */
ChordTake playChord (NodePlace place, const std::vector<NodeRecord>& nodes, const ChordPlay& play = {});

/** The largest difference between two takes over their common length, and where. */
struct TakeDifference
{
    double largest = 0.0;
    size_t at = 0;
    size_t first = 0;   // the first sample that differs (the length when none does)
};
TakeDifference differenceOf (const ChordTake& a, const ChordTake& b);

/** A knob LFO that rises and falls in a straight line once per interval, as the sweeps move values. */
KnobModSettings triangleLfo (float intervalMs, float weight = 1.0f, bool global = false);
} // namespace lumivarex::test
