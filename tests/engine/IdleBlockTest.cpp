// A block in which nothing sounds and nothing changed skips work; what the instance plays must be
// what it plays when every block does all its work: notes, a long silence with changes arriving
// in it (host parameter changes, values written to the parameter tree as undo does, an oscillator
// switched),
// then notes again, rendered both ways and compared sample by sample.

#include "engine/ProcessorTestRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

struct IdleCase
{
    const char* name;
    std::function<void (ProcessorRig&)> change;   // made between two blocks of the silence
};

void setNotifying (ProcessorRig& rig, const char* id, float plain)
{
    rig.setParameter (id, plain);
}

// Written to the parameter tree, as undo and redo write it.
void setThroughTree (ProcessorRig& rig, const char* id, float plain)
{
    rig->parameters.getParameterAsValue (id).setValue (plain);
}

const IdleCase idleCases[] = {
    { "pitch", [] (ProcessorRig& r) { setNotifying (r, "osc_1_pitch", 7.0f); } },
    { "fine", [] (ProcessorRig& r) { setNotifying (r, "osc_1_fine", 30.0f); } },
    { "level_tree", [] (ProcessorRig& r) { setThroughTree (r, "osc_1_level", 0.2f); } },
    { "shape", [] (ProcessorRig& r) { setNotifying (r, "osc_1_shapeTab", 3.0f); } },
    { "unison", [] (ProcessorRig& r) { setNotifying (r, "osc_1_unison", 3.0f); } },
    { "warp", [] (ProcessorRig& r) {
          setNotifying (r, "osc_1_warp1Mode", 1.0f);
          setNotifying (r, "osc_1_warp1Amount", 0.6f);
      } },
    { "amp_level", [] (ProcessorRig& r) { setNotifying (r, "amp_level", 0.3f); } },
    { "attack_tree", [] (ProcessorRig& r) { setThroughTree (r, "env_1_attack", 0.2f); } },
    { "sustain", [] (ProcessorRig& r) { setNotifying (r, "env_1_sustain", 0.2f); } },
    { "cutoff", [] (ProcessorRig& r) { setNotifying (r, "flt_1_cutoff", 400.0f); } },
    { "resonance", [] (ProcessorRig& r) { setNotifying (r, "flt_1_res", 0.9f); } },
    { "master_volume", [] (ProcessorRig& r) { setNotifying (r, "master_volume", 0.3f); } },
    { "oscillator_off", [] (ProcessorRig& r) { r->model().setOscEnabled (0, false); } },
    { "nothing", [] (ProcessorRig&) {} },
};

struct IdleRun
{
    const IdleCase* c;
    int blockSize;
    int changeBlock;   // silent blocks before the change; the notes return 40 blocks into the silence
};

std::vector<float> play (const IdleRun& run, bool skipping, bool change)
{
    ProcessorRig rig (48000.0, run.blockSize);
    rig->engine().setSkipsIdleWork (skipping);
    rig.setParameter ("env_1_release", 0.05f);
    rig.render();   // the release reaches the parameters before any note

    std::vector<float> out;
    const auto blocksFor = [&] (double seconds) { return (int) (seconds * rig.rate / run.blockSize) + 1; };
    const auto notes = [&] (bool on)
    {
        juce::MidiBuffer midi;
        for (int note : { 57, 64, 69 })
            midi.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note),
                           run.blockSize / 3);
        rig.render (midi, &out);
    };

    notes (true);
    for (int b = blocksFor (0.2); b > 0; --b)
        rig.render (&out);
    notes (false);
    // Long past the release: every voice is idle well before the change.
    const int silence = blocksFor (0.5) + 40;
    for (int b = 0; b < silence; ++b)
    {
        if (change && b == silence - 40 + run.changeBlock)
            run.c->change (rig);
        rig.render (&out);
    }
    notes (true);
    for (int b = blocksFor (0.2); b > 0; --b)
        rig.render (&out);
    return out;
}

class IdleBlock : public ::testing::TestWithParam<IdleRun> {};

TEST_P (IdleBlock, SkippingIdleWorkPlaysWhatDoingItAllPlays)
{
    const auto& run = GetParam();
    const auto skipped = play (run, true, true);
    const auto full = play (run, false, true);
    ASSERT_EQ (skipped.size(), full.size());
    size_t firstDifference = skipped.size();
    for (size_t i = 0; i < skipped.size() && firstDifference == skipped.size(); ++i)
        if (skipped[i] != full[i])
            firstDifference = i;
    EXPECT_EQ (firstDifference, skipped.size()) << "first differs at sample " << firstDifference << " of " << skipped.size()
                                                << ": " << skipped[firstDifference] << " against " << full[firstDifference];

    // The change is heard: without it the second notes sound otherwise.
    if (std::string (run.c->name) != "nothing")
    {
        EXPECT_TRUE (play (run, true, false) != skipped) << "the change made no difference";
    }
}

std::vector<IdleRun> idleRuns()
{
    std::vector<IdleRun> runs;
    // Early in the silence, and in the last block before the notes.
    for (const auto& c : idleCases)
    {
        runs.push_back ({ &c, 512, 0 });
        runs.push_back ({ &c, 100, 39 });
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P (Changes, IdleBlock, ::testing::ValuesIn (idleRuns()),
                          [] (const ::testing::TestParamInfo<IdleRun>& run)
                          {
                              return std::string (run.param.c->name) + "_block" + std::to_string (run.param.blockSize)
                                     + "_at" + std::to_string (run.param.changeBlock);
                          });
} // namespace
} // namespace lumivarex
