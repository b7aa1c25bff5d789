// Settings a person turns, and knob LFOs they add, that once drove a full chord into the runaway
// guard or changed the sound with the host's block size: each now stays within the level its
// engine's own range gives, in a voice chain and in the master rack alike.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/DefaultEffectNode.h"
#include "support/ChordTakes.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr NodePlace chain = NodePlace::voiceChain, rack = NodePlace::masterRack, mixPoint = NodePlace::masterRateChain;

double dB (double x) { return std::pow (10.0, x / 20.0); }
std::string level (double x) { return juce::String (toDb (x), 1).toStdString() + " dBFS"; }

NodeRecord with (NodeRecord r, std::initializer_list<std::pair<int, float>> values, std::initializer_list<std::pair<int, KnobModSettings>> mods = {})
{
    for (const auto& [index, value] : values)
        r.p[index] = value;
    for (const auto& [index, mod] : mods)
        r.paramMods[index] = mod;
    return r;
}

NodeRecord defaults (int type)
{
    NodeRecord r;
    EXPECT_TRUE (makeDefaultEffectNode (type, r));
    return r;
}

const ChordTake& dryChord()
{
    static const ChordTake dry = playChord (rack, {});
    return dry;
}

// Distortion - K: Drive, Bias, Asymmetry, Curve, Envelope, Mix; Crush is curve 5.
NodeRecord distortion (float drive, float curve) { return with (defaults (NodeType::DistortionK), { { 0, drive }, { 3, curve } }); }
} // namespace

// Crush steps the signal by the drive; it once passed the drive on as a gain too (+23 dB at 15).
// At every drive it stays within a few dB of the loudest other curve at that drive, and LFOs on
// Drive and Curve move it between settings that are all bounded so.
TEST (GuardHeadroom, DistortionKCrushGrowsWithDriveNoLouderThanTheOtherCurves)
{
    for (const NodePlace place : { chain, rack })
    {
        double loudestAtTop = 0.0;
        for (const float drive : { 1.0f, 3.0f, 5.0f, 8.0f, 15.0f })
        {
            double others = 0.0;
            for (int curve = 0; curve < 5; ++curve)
                others = std::max (others, playChord (place, { distortion (drive, (float) curve) }).peak());
            const ChordTake crush = playChord (place, { distortion (drive, 5.0f) });
            std::cout << "[ level    ] " << nodePlaceName (place) << " Drive " << drive << ": Crush " << level (crush.peak())
                      << ", the other curves up to " << level (others) << std::endl;
            EXPECT_TRUE (crush.clean());
            EXPECT_EQ (crush.runaways, 0u) << nodePlaceName (place) << " Drive " << drive;
            EXPECT_LE (crush.peak(), others * dB (6.0)) << nodePlaceName (place) << " Drive " << drive;
            loudestAtTop = std::max (loudestAtTop, std::max (others, crush.peak()));
        }
        for (const auto& [what, mods] : { std::pair { "LFOs on Drive and Curve", std::vector { std::pair { 0, triangleLfo (10.0f) }, std::pair { 3, triangleLfo (13.0f) } } },
                                          std::pair { "an LFO on Curve", std::vector { std::pair { 3, triangleLfo (10.0f) } } } })
        {
            NodeRecord moved = distortion (15.0f, 5.0f);
            for (const auto& [index, mod] : mods)
                moved.paramMods[index] = mod;
            const ChordTake take = playChord (place, { moved });
            std::cout << "[ level    ] " << nodePlaceName (place) << " Crush Drive 15, " << what << ": " << level (take.peak()) << std::endl;
            EXPECT_TRUE (take.clean());
            EXPECT_EQ (take.runaways, 0u) << nodePlaceName (place) << " " << what;
            EXPECT_LE (take.peak(), loudestAtTop * dB (6.0)) << nodePlaceName (place) << " " << what;
            EXPECT_GT (take.rmsBetween (0.1, 0.3, rate), 1.0e-3) << nodePlaceName (place) << " " << what << " is silent";
        }
    }
}

// Filter - K: Mode, Freq, Q, Gain, Sections. A low-pass at Q 36 tuned on a partial of the chord
// (the 440 Hz of A4 and the second of A3) lifts it no more than the top of the gain range, through
// any number of sections; knob LFOs on Mode, Freq and Q, two at a time at 10 and 13 ms, sound no
// louder than the resonance and the shelves do held.
TEST (GuardHeadroom, FilterKResonanceOnAPartialAndFastLfosOnModeFreqAndQStayWithinTheGainRange)
{
    const double dry = dryChord().peak();
    for (const NodePlace place : { chain, rack })
    {
        for (const float sections : { 1.0f, 2.0f, 4.0f, 6.0f })
        {
            const ChordTake take = playChord (place, { makeFilterKNode ({ 0.0f, 440.0f, 36.0f, 0.0f, sections }) });
            std::cout << "[ level    ] " << nodePlaceName (place) << " low-pass 440 Hz Q 36, " << sections << " sections: " << level (take.peak())
                      << " (the chord dry " << level (dry) << ")" << std::endl;
            EXPECT_TRUE (take.clean());
            EXPECT_EQ (take.runaways, 0u) << nodePlaceName (place) << ", " << sections << " sections";
            EXPECT_LE (take.peak(), dry * dB (12.0)) << nodePlaceName (place) << ", " << sections << " sections";
            EXPECT_GT (take.rmsBetween (0.1, 0.3, rate), 1.0e-3);
        }

        struct Moved
        {
            const char* what;
            NodeRecord node;
        };
        const NodeRecord lowPass = makeFilterKNode ({ 0.0f, 1000.0f, 0.70710677f, 0.0f, 1.0f });
        const NodeRecord resonant = makeFilterKNode ({ 0.0f, 1000.0f, 36.0f, 0.0f, 6.0f });
        const NodeRecord shelf = makeFilterKNode ({ 6.0f, 20000.0f, 36.0f, 12.0f, 6.0f });
        for (const Moved& m : { Moved { "low-pass 1 kHz, LFOs on Freq and Q", with (lowPass, {}, { { 1, triangleLfo (10.0f) }, { 2, triangleLfo (13.0f) } }) },
                                Moved { "low-pass 1 kHz, LFOs on Mode and Freq", with (lowPass, {}, { { 0, triangleLfo (10.0f) }, { 1, triangleLfo (13.0f) } }) },
                                Moved { "low-pass 1 kHz Q 36 6 sections, LFOs on Freq and Q", with (resonant, {}, { { 1, triangleLfo (10.0f) }, { 2, triangleLfo (13.0f) } }) },
                                Moved { "low-pass 1 kHz Q 36 6 sections, LFOs on Mode and Q", with (resonant, {}, { { 0, triangleLfo (10.0f) }, { 2, triangleLfo (13.0f) } }) },
                                Moved { "High Shelf 20 kHz Q 36 +12 dB 6 sections, LFOs on Mode and Freq", with (shelf, {}, { { 0, triangleLfo (10.0f) }, { 1, triangleLfo (13.0f) } }) },
                                Moved { "High Shelf 20 kHz Q 36 +12 dB 6 sections, LFOs on Freq and Q", with (shelf, {}, { { 1, triangleLfo (10.0f) }, { 2, triangleLfo (13.0f) } }) } })
        {
            const ChordTake take = playChord (place, { m.node });
            std::cout << "[ level    ] " << nodePlaceName (place) << " " << m.what << ": " << level (take.peak()) << std::endl;
            EXPECT_TRUE (take.clean()) << m.what;
            EXPECT_EQ (take.runaways, 0u) << nodePlaceName (place) << " " << m.what;
            EXPECT_LE (take.peak(), dry * dB (15.0)) << nodePlaceName (place) << " " << m.what;
            EXPECT_GT (take.rmsBetween (0.1, 0.3, rate), 1.0e-3) << m.what;
        }
    }
}

// The classic Reverb's wet signal is the input's reverb, not a gain stage: at every Mix the held
// chord and its tail stay about as loud as the chord dry, in a chain (a reverb per voice) and in
// the rack, and the tail is never louder than the held sound.
TEST (GuardHeadroom, ReverbWetLevelFollowsItsInputAtEveryMix)
{
    const ChordTake& dry = dryChord();
    const double dryHeld = dry.rmsBetween (0.1, 0.3, rate);
    for (const NodePlace place : { chain, rack })
        for (const float mix : { 0.0f, 0.3f, 0.6f, 0.86f, 1.0f })
        {
            ChordPlay play;
            play.tailSeconds = 0.4;
            const ChordTake take = playChord (place, { with (defaults (NodeType::Reverb), { { 0, mix } }) }, play);
            const double held = take.rmsBetween (0.1, 0.3, rate), tail = take.rmsBetween (0.45, 0.55, rate);
            std::cout << "[ level    ] " << nodePlaceName (place) << " Reverb Mix " << mix << ": peak " << level (take.peak()) << ", held "
                      << level (held) << ", tail " << level (tail) << " (dry peak " << level (dry.peak()) << ", held " << level (dryHeld) << ")" << std::endl;
            EXPECT_TRUE (take.clean());
            EXPECT_EQ (take.runaways, 0u) << nodePlaceName (place) << " Mix " << mix;
            EXPECT_LE (take.peak(), dry.peak() * dB (3.0)) << nodePlaceName (place) << " Mix " << mix;
            EXPECT_LE (held, dryHeld * dB (1.0)) << nodePlaceName (place) << " Mix " << mix;
            EXPECT_GT (held, dryHeld * dB (-12.0)) << nodePlaceName (place) << " Mix " << mix;
            EXPECT_LE (tail, held) << nodePlaceName (place) << " Mix " << mix;
            if (mix > 0.0f)
            {
                EXPECT_GT (tail, 1.0e-4) << nodePlaceName (place) << " Mix " << mix << ": no tail";
            }
        }
}

// A global knob LFO in the rack moves with the rack's own steps, as a slot's own LFO does: the
// rack sounds the same, to the bit, whatever the host's block size.
TEST (GuardHeadroom, RackGlobalLfoSoundsTheSameAtEveryHostBlockSize)
{
    for (const float interval : { 37.0f, 114.0f })
    {
        const NodeRecord gain = with (defaults (NodeType::Gain), { { 0, 1.0f } }, { { 0, triangleLfo (interval, 0.7f, true) } });
        ChordPlay play;
        play.notes = { 57 };
        play.holdSeconds = 0.25;
        play.tailSeconds = 0.05;
        const ChordTake reference = playChord (rack, { gain }, play);
        ASSERT_GT (reference.peak(), 0.05);
        for (const int block : { 1, 17, 64, 512, 4096 })
        {
            ChordPlay other = play;
            other.block = block;
            const auto d = differenceOf (reference, playChord (rack, { gain }, other));
            EXPECT_EQ (d.largest, 0.0) << interval << " ms at block " << block << ": differs at sample " << d.at;
        }
    }
}

// A node at the mix point hears the voices as the next node of their chain would, voice filter
// and all: a Gain, a Panner and a Filter - K there sound as they do in the chain, on the lowest
// and the highest notes (MIDI 12 and 120, the latter far above the voice filter's 8 kHz).
TEST (GuardHeadroom, AMixPointNodeSoundsAsInTheChainOnLowAndHighNotes)
{
    for (const int note : { 12, 120 })
        for (const auto& [what, node] : { std::pair { "Gain", defaults (NodeType::Gain) }, std::pair { "Panner", with (defaults (NodeType::Panner), { { 0, 0.3f } }) },
                                          std::pair { "Filter - K", makeFilterKNode ({ 0.0f, 5000.0f, 0.70710677f, 0.0f, 2.0f }) } })
        {
            ChordPlay play;
            play.notes = { note };
            const ChordTake inChain = playChord (chain, { node }, play);
            const ChordTake atMixPoint = playChord (mixPoint, { node }, play);
            const double a = inChain.rmsBetween (0.1, 0.3, rate), b = atMixPoint.rmsBetween (0.1, 0.3, rate);
            std::cout << "[ level    ] " << what << ", MIDI " << note << ": chain " << level (a) << ", mix point " << level (b) << std::endl;
            ASSERT_GT (a, 1.0e-5) << what << " MIDI " << note;
            EXPECT_NEAR (toDb (b / a), 0.0, 0.5) << what << " MIDI " << note;
        }
}
} // namespace lumivarex::test
