// The voice filter's resonance at every cutoff x resonance x matrix-modulation corner: the note
// stays below +12 dBFS, and at resonance 1 and above a note at the cutoff rings out near full
// scale.

#include "engine/ModulationMatrix.h"
#include "engine/ProcessorTestRig.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
const double ceiling = std::pow (10.0, 12.0 / 20.0);

enum Modulation
{
    none = 0,
    cutoffLfo = 1,
    resonanceLfo = 2
};

/** The default patch with the voice filter set as asked, a note held for a second (a full cycle
    of the 1 Hz voice LFO). */
std::vector<float> play (float cutoff, float resonance, int modulation, int note = 69)
{
    ProcessorRig rig;
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    rig.setParameter ("flt_1_cutoff", cutoff);
    rig.setParameter ("flt_1_res", resonance);
    std::vector<ModConnection> connections;
    for (const auto [flag, target] : { std::pair { cutoffLfo, modTargets::filterCutoff }, std::pair { resonanceLfo, modTargets::filterResonance } })
        if ((modulation & flag) != 0)
        {
            ModConnection c;
            c.source = modSourceLfo0;
            c.target = target;
            c.amount = 1.0f;
            c.bipolar = true;
            connections.push_back (c);
        }
    rig->model().modConnections = connections;
    rig->model().publishModConnections();
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, note, 1.0f), &out);
    const auto rest = rig.renderSeconds (1.0);
    out.insert (out.end(), rest.begin(), rest.end());
    return out;
}
} // namespace

TEST (VoiceFilterResonance, EveryCornerStaysBelowTwelveDbfs)
{
    for (float cutoff : { 20.0f, 110.0f, 440.0f, 1000.0f, 4000.0f, 20000.0f })
        for (float resonance : { 0.0f, 0.7f, 0.8f, 0.9f, 0.98f, 1.0f, 1.1f, 1.2f })
            for (int modulation : { (int) none, (int) cutoffLfo, (int) resonanceLfo, cutoffLfo | resonanceLfo })
            {
                const auto out = play (cutoff, resonance, modulation);
                const std::string where = "cutoff " + std::to_string (cutoff) + " Hz, resonance " + std::to_string (resonance)
                                          + ", modulation " + std::to_string (modulation);
                EXPECT_TRUE (checkSamples (out).clean()) << where;
                EXPECT_LT (peak (out), ceiling) << where << ": " << toDb (peak (out)) << " dBFS";
            }
}

TEST (VoiceFilterResonance, ResonanceAtOneAndAboveRingsANoteAtTheCutoff)
{
    for (const int note : { 45, 69, 93 })
    {
        const auto cutoff = (float) ProcessorRig::noteFrequency (note);
        const auto plain = play (cutoff, 0.0f, none, note);
        for (float resonance : { 1.0f, 1.2f })
        {
            const auto out = play (cutoff, resonance, none, note);
            const size_t from = out.size() / 2, n = out.size() - from;
            const double ringing = amplitudeAt (out.data() + from, n, 48000.0, cutoff);
            EXPECT_GT (ringing, 0.25) << cutoff << " Hz, resonance " << resonance;   // near full scale
            EXPECT_GT (ringing, 2.0 * amplitudeAt (plain.data() + from, n, 48000.0, cutoff)) << cutoff << " Hz, resonance " << resonance;
        }
    }
}
} // namespace lumivarex::test
