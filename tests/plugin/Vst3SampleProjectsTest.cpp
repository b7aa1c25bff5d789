// Projects with uploaded rack and instrument samples, saved after preset operations, reopened
// through the built VST3 bundle by an instance whose start-up loaded another preset.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SessionFiles.h"
#include "model/ChainEditing.h"
#include "samples/PresetSampleFolders.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int note = 60;
constexpr double rackHz = 330.0;                                    // the rack cell's tone, played as it is
constexpr int instrumentRoot = 64;                                  // not note 60: an oscillator plays that pitch
const double instrumentHz = 440.0 * std::pow (2.0, (note - instrumentRoot) / 12.0);

juce::MemoryBlock toneBytes (double hz, double seconds)
{
    juce::AudioBuffer<float> tone (1, (int) (seconds * rate));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, (float) (0.3 * std::sin (2.0 * M_PI * hz * i / rate)));
    return test::encodeAudioBytes (".wav", tone, rate);
}

void putOnChain (SynthModel& model, int osc, const NodeRecord& node)
{
    auto& chain = getChainForEdit (model, osc);
    chain.setNodeCount (1);
    chain.nodes[0] = node;
    commitChainEdit (model, osc, chain);
}

// A Sample Rack node whose cell 0 plays an uploaded 330 Hz tone on note 60, and a Sample
// Instrument node with an uploaded 440 Hz tone at note 64, both to the master output.
void buildUploadsPatch (test::ProcessorRig& rig)
{
    auto& model = rig->model();
    const int rack = model.sampleRackBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (model.sampleRackBank.importCellSample (rack, 0, "tone.wav", toneBytes (rackHz, 1.0)));
    SampleRackCell cell;
    cell.midiNote = note;
    model.sampleRackBank.setCell (rack, 0, cell);

    const int instrument = model.sampleInstrumentBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (model.sampleInstrumentBank.importSample (instrument, "pad.wav", toneBytes (440.0, 3.0)));
    auto settings = model.sampleInstrumentBank.getInstrument (instrument)->settings;
    settings.originalPitch = instrumentRoot;
    model.sampleInstrumentBank.setSettings (instrument, settings);

    NodeRecord cells;
    cells.type = NodeType::SampleRack;
    cells.sampleRackSlot = rack;
    NodeRecord pitched;
    pitched.type = NodeType::SampleInstrument;
    pitched.sampleInstrumentSlot = instrument;
    putOnChain (model, 0, cells);
    putOnChain (model, 1, pitched);
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    rig.edge (makeChainNodeId (1, 0), masterOutNodeId);
    model.compileGraphPlan();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
}

struct Levels
{
    double rack = 0.0;
    double instrument = 0.0;
};

// Plays note 60 for 0.3 s at a time until both the rack's tone and the instrument's sound in it
// (a restored state's samples arrive from the plug-in's loader thread a moment later), for up to
// 30 s. The levels of the last try.
Levels playNote (juce::AudioPluginInstance& instance)
{
    Levels levels;
    juce::AudioBuffer<float> buffer (std::max (2, instance.getTotalNumOutputChannels()), blockSize);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    do
    {
        std::vector<float> left;
        for (int b = 0; b < (int) (0.3 * rate) / blockSize; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            buffer.clear();
            instance.processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            instance.processBlock (buffer, off);
            off.clear();
        }
        const auto steady = test::Signal (left.begin() + (long) (0.1 * rate), left.end());
        levels = { test::amplitudeAt (steady, rate, rackHz), test::amplitudeAt (steady, rate, instrumentHz) };
        if (levels.rack > 0.01 && levels.instrument > 0.01)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    } while (juce::Time::getMillisecondCounterHiRes() < deadline);
    return levels;
}

// A bundle instance started the way a host starts it, with `sessionPreset` as the last session.
std::unique_ptr<juce::AudioPluginInstance> startOn (test::Vst3Host& host, int64_t sessionPreset)
{
    writeLastSession (sessionPreset);
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", std::nullopt);
    test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", std::nullopt);
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    if (instance != nullptr)
        instance->prepareToPlay (rate, blockSize);
    return instance;
}

int64_t idOf (PresetDatabase& db, const juce::String& name)
{
    return db.findPresetIdByPath (presetFileFor (synthesizerPresetKind, name).getFullPathName());
}

// After a preset save, and after the current preset was renamed or deleted, the project the host
// saves plays its rack and its instrument in an instance whose session preset is another; after
// the rename or delete a new preset saved from the sound plays them too. (The project's racks and
// instruments were silent in all three; the new preset, after a rename or delete, too.)
TEST (Vst3SampleProjects, ProjectsAndPresetsSavedAfterPresetOperationsPlayTheirUploads)
{
    test::clearTestHome();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    PresetDatabase db;
    ASSERT_TRUE (db.open());
    {
        test::ProcessorRig other (rate, blockSize, false);
        const int rack = other->model().sampleRackBank.claimSlot (NodeUuid::generate());
        ASSERT_TRUE (other->model().sampleRackBank.importCellSample (rack, 0, "hat.wav", toneBytes (5000.0, 0.01)));
        ASSERT_TRUE (savePresetWithSamples (*other, db, "Other", "Ann", "Drums", {}, synthesizerPresetKind, 0));
    }
    const auto otherId = idOf (db, "Other");
    ASSERT_GT (otherId, 0);

    const struct
    {
        const char* name;
        int op;   // 0 none, 1 rename, 2 delete
    } cases[] = { { "saved", 0 }, { "renamed", 1 }, { "deleted", 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto kit = juce::String ("Kit ") + c.name;
        juce::MemoryBlock project;
        {
            test::ProcessorRig rig (rate, blockSize, false);
            buildUploadsPatch (rig);
            ASSERT_TRUE (savePresetWithSamples (*rig, db, LibraryName::of (kit), "Ann", "Drums", {}, synthesizerPresetKind, 0));
            const auto id = idOf (db, kit);
            rig->model().currentPresetId = id;
            if (c.op == 1)
                ASSERT_TRUE (renamePresetWithSamples (rig->model(), db, id, LibraryName::of (kit + " renamed")));
            if (c.op == 2)
                ASSERT_TRUE (deletePresetWithSamples (rig->model(), db, id));
            rig->getStateInformation (project);
            if (c.op != 0)
                ASSERT_TRUE (savePresetWithSamples (*rig, db, LibraryName::of (kit + " new"), "Ann", "Drums", {}, synthesizerPresetKind, 0));
        }

        // The earlier session is over: its library connection is closed, as the bundle opens its own.
        const auto newId = c.op != 0 ? idOf (db, kit + " new") : -1;
        db.close();
        test::Vst3Host host;
        auto instance = startOn (host, otherId);
        ASSERT_NE (instance, nullptr) << host.error;
        const auto hosted = test::asHostedState (project);
        instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
        const auto restored = playNote (*instance);
        std::cout << "    [" << c.name << "] project on Other: rack " << restored.rack << ", instrument " << restored.instrument << "\n";
        EXPECT_GT (restored.rack, 0.01) << "the project's rack";
        EXPECT_GT (restored.instrument, 0.01) << "the project's instrument";
        instance->releaseResources();
        instance.reset();

        if (c.op != 0)
        {
            auto onNew = startOn (host, newId);
            ASSERT_NE (onNew, nullptr) << host.error;
            const auto loaded = playNote (*onNew);
            std::cout << "    [" << c.name << "] new preset: rack " << loaded.rack << ", instrument " << loaded.instrument << "\n";
            EXPECT_GT (loaded.rack, 0.01) << "the new preset's rack";
            EXPECT_GT (loaded.instrument, 0.01) << "the new preset's instrument";
            onNew->releaseResources();
        }
        ASSERT_TRUE (db.open());
    }
    db.close();
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex

#endif
