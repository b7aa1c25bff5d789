/*
 * Sets up a sound with four sample places, forms the calls that fill them and measures which of
 * them sound. rackAndInstrumentState builds the model in a temporary rig and hands back only its
 * saved state, for a test to load into a processor of its own; the upload or pick arguments then
 * address the places, and missingTones plays them. The functions share one numbering, so the
 * oscillator and node indices in the arguments have to match the chains built here.
 */
#include "support/SamplePlaces.h"

#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "web/JsonValues.h"

namespace lumivarex::test
{
int noteOfPlace (int place) { return place == instrumentPlace ? instrumentRootNote : 48 + 2 * place; }

juce::String describeTones (const PlaceTones& tones)
{
    juce::String text;
    for (const auto& [place, hz] : tones)
        text << (place == instrumentPlace ? "instrument " : "cell " + juce::String (place) + " ") << juce::String (hz, 0) << " Hz; ";
    return text;
}

juce::MemoryBlock rackAndInstrumentState (const std::function<void (SynthModel&, int rackSlot)>& more)
{
    ProcessorRig rig (48000.0, 512, false);
    auto& model = rig->model();
    const int rack = model.sampleRackBank.claimSlot (NodeUuid::generate());
    for (int c = 0; c < 3; ++c)
    {
        SampleRackCell cell;
        cell.midiNote = noteOfPlace (c);
        model.sampleRackBank.setCell (rack, c, cell);
    }
    const int instrument = model.sampleInstrumentBank.claimSlot (NodeUuid::generate());
    // The settings are changed in a copy and stored through the bank, so the fields not touched
    // here keep their values.
    auto settings = model.sampleInstrumentBank.getInstrument (instrument)->settings;
    settings.originalPitch = instrumentRootNote;
    model.sampleInstrumentBank.setSettings (instrument, settings);
    // Runs when the slots are claimed and the cells set, but before the chains refer to them.
    // Calling an empty function would throw, hence the test.
    if (more)
        more (model, rack);

    NodeRecord cells;
    cells.type = NodeType::SampleRack;
    cells.sampleRackSlot = rack;
    NodeRecord pitched;
    pitched.type = NodeType::SampleInstrument;
    pitched.sampleInstrumentSlot = instrument;
    for (const auto& [osc, node] : { std::pair { 0, cells }, std::pair { 1, pitched } })
    {
        auto& chain = getChainForEdit (model, osc);
        chain.setNodeCount (1);
        chain.nodes[0] = node;
        commitChainEdit (model, osc, chain);
        rig.edge (makeChainNodeId (osc, 0), masterOutNodeId);
    }
    model.compileGraphPlan();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return state;
}

juce::MemoryBlock toneWavBytes (double hz, double seconds)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> signal (1, (int) (seconds * rate));
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    return encodeAudioBytes (".wav", signal, rate);
}

juce::String uploadFunctionOf (int place) { return place == instrumentPlace ? "sampleInstrumentImportSample" : "sampleRackImportSample"; }

juce::String uploadArgumentsOf (int place, const juce::String& name, const juce::MemoryBlock& bytes)
{
    // The rack is on oscillator 0 and the instrument on 1, each the sole node of its chain, so
    // nodeIdx is 0 for both. For the instrument, cellIdx is the place number itself, 3.
    return oneLineJson (makeJsonObject ({ { "oscIdx", place == instrumentPlace ? 1 : 0 }, { "nodeIdx", 0 }, { "cellIdx", place },
                                          { "filename", name },
                                          { "dataBase64", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) } }));
}

juce::String pickArgumentsOf (int place, const juce::File& file)
{
    return oneLineJson (makeJsonObject ({ { "kind", place == instrumentPlace ? "instrument" : "rack" },
                                          { "oscIdx", place == instrumentPlace ? 1 : 0 }, { "nodeIdx", 0 }, { "cellIdx", place },
                                          { "path", file.getFullPathName() } }));
}

juce::String missingTones (ProcessorRig& rig, const PlaceTones& tones)
{
    // A wait that runs out after two minutes also returns text, so a caller that expects an empty
    // string sees it as a failure.
    if (! rig->model().sampleLoader.waitUntilIdle (120000))
        return "sample loads still running";
    juce::String out;
    for (const auto& [place, hz] : tones)
    {
        const int note = noteOfPlace (place);
        std::vector<float> left;
        // At 48 kHz in blocks of 512 this is 43 blocks, or 22016 samples, which covers the
        // measured window of samples 4800 to 14400. The note-off then falls at the start of block
        // 28, sample 14336.
        const int blocks = (int) std::ceil (0.45 * rig.rate / rig.block);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            if (b == (int) (0.3 * rig.rate / rig.block))
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            rig.render (midi, &left);
        }
        const Signal steady (left.begin() + (long) (0.1 * rig.rate), left.begin() + (long) (0.3 * rig.rate));
        const auto level = amplitudeAt (steady, rig.rate, hz);
        // The limit asks only that the tone is present: toneWavBytes writes it at 0.3, thirty
        // times higher. Places left out of `tones` are neither played nor checked.
        if (level < 0.01)
            out << (place == instrumentPlace ? "instrument " : "cell " + juce::String (place) + " ") << juce::String (hz, 0)
                << " Hz at " << juce::String (level, 4) << "; ";
        // What the note left ringing fades before the next place's note.
        for (int b = 0; b < blocks; ++b)
            rig.render();
    }
    return out;
}
} // namespace lumivarex::test
