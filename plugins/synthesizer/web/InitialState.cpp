/*
 * Gathers the whole state of the processor into one object for the page, while holding the model's
 * edit lock. Local helpers cover the parameters and the per-oscillator lists, the serializers of
 * the neighbouring files supply the rest, and getInitialState wraps the result in a reply. In the
 * per-oscillator lists the position is the oscillator's index, so each of them has an entry for
 * every oscillator, including hidden ones.
 */
#include "web/InitialState.h"

#include "engine/ParamDefs.h"
#include "engine/SynthProcessor.h"
#include "model/HostedPluginNodes.h"
#include "web/ChainNodeJson.h"
#include "web/DescriptionJson.h"
#include "web/GraphJson.h"
#include "web/HostedPluginJson.h"
#include "web/JsonValues.h"
#include "web/LibraryJson.h"
#include "web/ModulationJson.h"
#include "web/NativeReplies.h"
#include "web/SampleBankJson.h"

namespace lumivarex
{
namespace
{
// Values are the framework's normalised 0..1 positions, not numbers within the "min" and "max" of
// the descriptions. A parameter that the table names but the tree lacks is left out. The switches
// count from 1 and are sent as 1 or 0: oscillator 0 becomes "osc_1_enabled".
juce::var serializeParams (const SynthProcessor& processor)
{
    auto* params = new juce::DynamicObject();
    for (const auto& def : getParamDefs())
        if (auto* parameter = processor.parameters.getParameter (def.id))
            params->setProperty (def.id, (double) parameter->getValue());
    // Not parameters of the tree: the oscillators' switches travel with them, always last.
    for (int osc = 0; osc < numOscillators; ++osc)
        params->setProperty ("osc_" + juce::String (osc + 1) + "_enabled", processor.model().isOscEnabled (osc) ? 1 : 0);
    return juce::var (params);
}

// Runs over all numOscillators chains, whatever visibleOscCount says.
juce::var serializeOscillatorChains (const SynthProcessor& processor)
{
    juce::Array<juce::var> chains;
    for (int osc = 0; osc < numOscillators; ++osc)
        chains.add (serializeOscillatorChain (processor, osc));
    return chains;
}

// A list of lists: an oscillator without modulations adds an empty array, so the later ones keep
// their positions.
juce::var serializeOscillatorMods (const SynthProcessor& processor)
{
    juce::Array<juce::var> all;
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        juce::Array<juce::var> mods;
        for (const auto& mod : processor.model().oscData.getOscParamMods (osc))
            mods.add (serializeModulationNode (mod));
        all.add (juce::var (std::move (mods)));
    }
    return all;
}

// An oscillator without a usable shape adds null, which holds its place in the list.
juce::var serializeCustomShapes (const SynthProcessor& processor)
{
    juce::Array<juce::var> shapes;
    for (int osc = 0; osc < numOscillators; ++osc)
        shapes.add (serializeCustomShape (processor.model().oscData.getOscCustomShape (osc)));
    return shapes;
}

// Scales stored fractions to percent: (0.25, -0.5) becomes [25, -50].
juce::var percentPair (float x, float y)
{
    return floatPairJson (x * 100.0f, y * 100.0f);
}

// The normalised value, as in "params"; 0.8 stands in when the tree has no such parameter.
float masterVolume (const SynthProcessor& processor)
{
    if (auto* parameter = processor.parameters.getParameter ("master_volume"))
        return parameter->getValue();
    return 0.8f;
}
} // namespace

juce::var serializeCustomShape (const CustomShapeRecord& shape)
{
    const int count = shape.usedPointCount();
    // A single point has no segment to describe, so the page gets null instead of an object with
    // empty segment lists.
    if (count < 2)
        return juce::var();

    juce::Array<juce::var> points, types, ctrlA, ctrlB;
    for (int i = 0; i < count; ++i)
        points.add (percentPair (shape.pointX[i], shape.pointY[i]));
    // Segments number one fewer than points: with 4 points this runs for 0, 1 and 2, and the three
    // lists below get 3 entries each. Running up to count would send an entry that belongs to no
    // segment.
    for (int i = 0; i < count - 1; ++i)
    {
        types.add ((int) shape.segmentTypes[i]);
        ctrlA.add (percentPair (shape.ctrlAX[i], shape.ctrlAY[i]));
        ctrlB.add (percentPair (shape.ctrlBX[i], shape.ctrlBY[i]));
    }
    return makeJsonObject ({ { "points", std::move (points) },
                             { "pointCount", count },
                             { "segmentTypes", std::move (types) },
                             { "ctrlA", std::move (ctrlA) },
                             { "ctrlB", std::move (ctrlB) } });
}

juce::var serializeInitialState (SynthProcessor& processor)
{
    // message thread: a restore on the host's thread waits until the snapshot is whole.
    const juce::ScopedLock lock (processor.model().getEditLock());

    // Built in the order of the steps, assembled in the order of the keys.
    auto params = serializeParams (processor);
    auto chains = serializeOscillatorChains (processor);
    auto masterFx = serializeMasterFx (processor);
    auto racks = serializeSampleRacks (processor);
    auto instruments = serializeSampleInstruments (processor);
    auto drums = serializeDrumKits (processor);
    auto mods = serializeOscillatorMods (processor);
    // More than a read: this also records which presets the page has now been given, replacing the
    // earlier record.
    auto presets = serializePresetsState (processor);
    auto midiLearn = serializeMidiLearnState (processor);
    const double volume = masterVolume (processor);
    auto shapes = serializeCustomShapes (processor);
    // Takes no lock of its own and relies on the edit lock held here.
    auto graph = serializeGraph (processor, GraphJsonForm::initialState);
    auto plugins = serializeHostedPlugins (processor);

    // The values not prepared above are read while this list is built. They still belong to the
    // same snapshot, because the lock is released only after the returned object exists.
    return makeJsonObject ({ { "params", params },
                             { "chains", chains },
                             { "masterFx", masterFx },
                             { "sampleRacks", racks },
                             { "sampleInstruments", instruments },
                             { "drums", drums },
                             { "mods", mods },
                             { "pluginNodes", plugins },
                             { "pluginMetadataVersion", (int) getPluginMetadataVersion (processor.model()) },
                             { "customShapes", shapes },
                             { "presets", presets },
                             { "midiLearn", midiLearn },
                             { "masterVolume", volume },
                             { "visibleOscCount", processor.model().visibleOscCount },
                             { "maxOscCount", numOscillators },
                             { "graph", graph },
                             { "keyboardNotesEnabled", processor.engine().keyboardNotesEnabled.load() },
                             // What every value is: the page names, ranges and offers choices from it.
                             { "descriptions", makeJsonObject ({ { "params", serializeParamDescriptions() },
                                                                 { "nodeTypes", serializeNodeTypeDescriptions() } }) } });
}

// The arguments stay unnamed because nothing the page passes is looked at.
NativeReply getInitialState (SynthProcessor& processor, const NativeArgs&)
{
    return makeOkDataReply (serializeInitialState (processor));
}
} // namespace lumivarex
