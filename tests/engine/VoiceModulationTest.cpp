/*
 * Checks how knob curves, modulation-matrix connections, envelopes and note expression act on a
 * voice. Most tests write settings into the processor's model, hold a note through the rig and
 * measure the rendered audio: its frequency, level or envelope. Two work below that, on a
 * SynthVoice and on fillNoteModSources, and compare source values directly. Settings go in before
 * the note is rendered, and tests that use the matrix also publish its connections first.
 */
#include "engine/ProcessorTestRig.h"
#include "engine/VoiceModulation.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// A custom curve through the given points, enabled, running from the note start.
KnobModSettings curveMod (std::initializer_list<KnobModPoint> points, int32_t type, float intervalMs, float weight = 1.0f)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = type;
    m.intervalMs = intervalMs;
    m.weight = weight;
    m.shapeTab = KnobModSettings::shapeCustom;
    int i = 0;
    for (const auto& p : points)
        m.points[i++] = p;
    m.pointCount = i;
    return m;
}

void setOscMod (SynthProcessor& p, int osc, int target, const KnobModSettings& m)
{
    // Edits a copy of the oscillator's whole set and writes it back, so other targets keep their
    // curves and calls for different targets add up.
    auto mods = p.model().oscData.getOscParamMods (osc);
    mods[(size_t) target] = m;
    p.model().oscData.setOscParamMods (osc, mods);
}

std::vector<float> renderHeldNote (test::ProcessorRig& rig, int note, double seconds)
{
    std::vector<float> out;
    // The block that carries the note-on is collected too, so the result starts with that block
    // and is longer than `seconds` by its length.
    rig.render (juce::MidiMessage::noteOn (1, note, 1.0f), &out);
    const auto rest = rig.renderSeconds (seconds);
    out.insert (out.end(), rest.begin(), rest.end());
    return out;
}

// RMS per window: the amplitude envelope of the output.
std::vector<float> envelopeOf (const std::vector<float>& x, size_t from, size_t window)
{
    std::vector<float> env;
    // Whole windows only: a shorter remainder is dropped, and input that ends before from + window
    // gives an empty envelope.
    for (size_t i = from; i + window <= x.size(); i += window)
        env.push_back ((float) test::rms (x.data() + i, window));
    return env;
}
} // namespace

TEST (VoiceModulation, KnobPitchModulationAtFullWeightMovesTwoOctaves)
{
    struct Case { float curveValue; double semitones; };
    // A flat curve holds the pitch constant while it is measured. Value 50 is neutral: (value -
    // 50) / 50 · 24 gives +24, -24 and 0 semitones, so note 60 should sound as 84, 36 and 60.
    for (const auto c : { Case { 100.0f, 24.0 }, Case { 0.0f, -24.0 }, Case { 50.0f, 0.0 } })
    {
        test::ProcessorRig rig;
        setOscMod (*rig, 0, oscModTarget::pitch,
                   curveMod ({ { 0.0f, c.curveValue }, { 100.0f, c.curveValue } }, KnobModSettings::typeEnvelope, 100.0f));
        const auto out = renderHeldNote (rig, 60, 1.2);
        // The first 0.2 s are left out so that the note's onset does not disturb the count.
        const size_t skip = (size_t) (0.2 * rig.rate);
        const double hz = test::frequencyByZeroCrossings (out.data() + skip, out.size() - skip, rig.rate);
        const double expected = test::ProcessorRig::noteFrequency (60.0 + c.semitones);
        EXPECT_NEAR (hz, expected, expected * 0.01) << "curve value " << c.curveValue;
    }
}

TEST (VoiceModulation, LfoLevelModulationShowsInTheOutputAtItsRate)
{
    test::ProcessorRig rig;
    // Triangle 0 -> 100 -> 0 every 250 ms: the level swings between 0 and full at 4 Hz.
    setOscMod (*rig, 0, oscModTarget::level,
               curveMod ({ { 0.0f, 0.0f }, { 50.0f, 100.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 250.0f));
    const auto out = renderHeldNote (rig, 69, 3.0);

    const size_t window = (size_t) (0.01 * rig.rate);   // 10 ms: sees a 440 Hz sine's level, not its cycles
    auto env = envelopeOf (out, (size_t) (0.5 * rig.rate), window);
    // About 2.5 s at 100 windows per second give some 250 values; a non-empty envelope is also
    // what makes the iterators below valid to dereference.
    ASSERT_GT (env.size(), 100u);
    const auto [lo, hi] = std::minmax_element (env.begin(), env.end());
    EXPECT_GT (*hi, 0.1f);
    EXPECT_LT (*lo, *hi * 0.2f);

    // RMS values are never negative, so without removing the mean there would be no zero crossings
    // to count. The windows then act as samples, at 100 Hz for a 48 kHz rig.
    const double m = test::mean (env.data(), env.size());
    for (auto& v : env)
        v = (float) (v - m);
    const double rateOfEnvelope = rig.rate / (double) window;
    EXPECT_NEAR (test::frequencyByZeroCrossings (env.data(), env.size(), rateOfEnvelope), 4.0, 0.25);
}

TEST (VoiceModulation, LevelModulationAtWeightZeroChangesNothing)
{
    test::ProcessorRig plain, weighted;
    // The curve stays at 0, which at full weight would silence the oscillator; equal loudness
    // therefore shows that the weight scales the effect away.
    setOscMod (*weighted, 0, oscModTarget::level,
               curveMod ({ { 0.0f, 0.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 100.0f, 0.0f));
    const auto a = renderHeldNote (plain, 64, 0.5);
    const auto b = renderHeldNote (weighted, 64, 0.5);
    EXPECT_NEAR (test::rms (b), test::rms (a), test::rms (a) * 1e-3);
}

TEST (VoiceModulation, MatrixFromVelocityReachesTheAmpLevel)
{
    test::ProcessorRig rig;
    // Velocity (source 23, read as 2v - 1 = 1 at full velocity) with depth -1 cancels the amp level.
    ModConnection c;
    c.source = modSourceVelocity;
    c.target = modTargets::ampLevel;
    c.amount = -1.0f;
    rig->model().modConnections = { c };
    rig->model().publishModConnections();
    const auto out = renderHeldNote (rig, 60, 0.5);
    // Only the second half is measured, which leaves out the note's start.
    EXPECT_LT (test::peak (out.data() + out.size() / 2, out.size() / 2), 1e-4);
}

TEST (VoiceModulation, EnvelopesOneToFiveAdvanceByTheBlockLength)
{
    auto voice = std::make_unique<SynthVoice>();
    voice->prepare (48000.0, 512);
    VoiceEnvelope reference;
    reference.prepare (48000.0);
    for (auto* e : { &voice->getEnvelope (1), &voice->getEnvelope (5), &reference })
    {
        e->setAttack (0.2f);
        e->setDecay (0.2f);
        e->setSustain (0.5f);
        e->noteOn();
    }

    // A connection reading envelope 1 (to a target the voice does not apply).
    ModConnection reader;
    // Only envelope 1 has a reader, yet envelope 5 is checked below as well: it has to advance
    // without one.
    reader.source = 1;
    reader.target = modTargetId ("env_2_reader");
    ModSources sources {};
    for (int block = 0; block < 10; ++block)
        voice->applyVoiceModulation (&reader, 1, sources, 512);
    // Ten blocks of 512 are 5120 samples, about 0.107 s. Stepping once per block instead would
    // leave the level near 0.005.
    float expected = 0.0f;
    for (int i = 0; i < 5120; ++i)
        expected = reference.next();

    EXPECT_FLOAT_EQ (sources[1], expected);
    EXPECT_FLOAT_EQ (sources[5], expected);
    EXPECT_GT (expected, 0.3f);   // a tenth of a second into a 0.2 s attack, not 10 samples
    EXPECT_FLOAT_EQ (sources[0], 0.0f);   // the idle amp envelope is read, not stepped
}

TEST (VoiceModulation, MpeSourcesFromTheNote)
{
    juce::MPENote note (2, 72, juce::MPEValue::from14BitInt (16383), juce::MPEValue::from14BitInt (0),
                        juce::MPEValue::from14BitInt (8192), juce::MPEValue::from14BitInt (4096), juce::MPENote::keyDown);
    ModSources sources;
    // Filled with a value no source can have, so an entry left unwritten shows up; index 3, which
    // the note does not supply, must come back as 0.
    sources.fill (9.0f);
    fillNoteModSources (note, sources);
    EXPECT_FLOAT_EQ (sources[modSourceVelocity], 1.0f);
    EXPECT_FLOAT_EQ (sources[modSourcePitchBend], -1.0f);
    EXPECT_FLOAT_EQ (sources[modSourcePressure], 8192.0f / 16383.0f);
    EXPECT_FLOAT_EQ (sources[modSourceTimbre], 4096.0f / 16383.0f);
    EXPECT_FLOAT_EQ (sources[modSourceNote], 72.0f / 127.0f);
    EXPECT_FLOAT_EQ (sources[3], 0.0f);
}

TEST (VoiceModulation, ModulatedBlocksDoNotAllocate)
{
    test::ProcessorRig rig;
    setOscMod (*rig, 0, oscModTarget::level,
               curveMod ({ { 0.0f, 0.0f }, { 50.0f, 100.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 250.0f));
    setOscMod (*rig, 0, oscModTarget::pitch,
               curveMod ({ { 0.0f, 40.0f }, { 100.0f, 60.0f } }, KnobModSettings::typeLfo, 300.0f));
    ModConnection c;
    c.source = 6;
    c.target = modTargets::filterCutoff;
    c.amount = 0.3f;
    rig->model().modConnections = { c, c };
    rig->model().modConnections[1].target = modTargets::ampLevel;
    rig->model().publishModConnections();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 1.0f), 100);
    // The note starts, one of them inside the block, and one more block run before the counter
    // exists, so only steady modulated rendering is held to zero allocations.
    rig.render (midi);
    rig.render();

    juce::MidiBuffer none;
    test::ScopedAllocationCounter counter;
    for (int block = 0; block < 8; ++block)
        rig.render (none);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace lumivarex
