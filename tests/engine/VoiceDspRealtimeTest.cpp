/*
 * Runs an oscillator, envelope, LFO and filter together for 20 blocks of 256 samples while heap
 * allocations are counted. Settings change before each block, and all output goes into one running
 * sum.
 */
#include <gtest/gtest.h>

#include "dsp/ModShapes.h"
#include "engine/Oscillator.h"
#include "engine/VoiceEnvelope.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceLfo.h"
#include "graph/KnobModSettings.h"
#include "support/AllocationCounter.h"

#include <cmath>

using namespace lumivarex;

// Everything the voice calls per sample or per block runs without touching the heap.
TEST (VoiceDspRealtime, AudioThreadPathsDoNotAllocate)
{
    getShapeMorphTables();   // the warm-up the processor does at construction
    Oscillator osc;
    osc.prepare (48000.0);
    VoiceEnvelope env;
    env.prepare (48000.0);
    VoiceLfo lfo;
    lfo.prepare (48000.0);
    VoiceFilter filter;
    filter.prepare (48000.0);
    KnobModSettings sineMod;
    sineMod.shapeTab = 0;
    KnobModSettings curve;
    curve.segmentTypes[0] = 2;

    // Counting starts here, so setup that may allocate has to stay above this line.
    lumivarex::test::ScopedAllocationCounter counter;
    float sink = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        osc.setShapeTab (block % 6);
        osc.setShapePos (0.05f * static_cast<float> (block));
        // Unison runs from 1 to 8 and wraps at block 8, out of step with the six shape tabs.
        osc.setUnison (1 + block % 8, 25.0f);
        osc.setWarpMode (0, block % Oscillator::numWarpModes);
        osc.setWarpMode (1, (block * 5) % Oscillator::numWarpModes);
        osc.setWarpAmount (0, 0.7f);
        osc.setWarpVar (0, 0.3f);
        osc.setFrequency (100.0f + 50.0f * static_cast<float> (block));
        filter.setCutoff (200.0f * static_cast<float> (block + 1));
        // Reaches 1.14 in block 19, so resonance above 1 is exercised too.
        filter.setResonance (0.06f * static_cast<float> (block));
        sink += lfo.advance (256);
        if (block == 0)
            env.noteOn();
        // Leaves blocks 15 to 19, 1280 samples, for the envelope after note-off.
        if (block == 15)
            env.noteOff (true);
        for (int i = 0; i < 256; ++i)
        {
            osc.setWarpInput (0, sink * 0.001f);
            sink += filter.process (osc.nextSample() * env.next());
            sink += evaluateModShape (sineMod, static_cast<float> (i) * 0.4f) + evaluateModShape (curve, static_cast<float> (i) * 0.4f);
        }
        osc.restart();
    }
    EXPECT_EQ (counter.count(), 0u);
    // A NaN or infinity never leaves a running sum, so one check covers every sample.
    EXPECT_TRUE (std::isfinite (sink));
}
