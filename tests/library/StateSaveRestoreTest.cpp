/*
 * Saves processor states into blocks, restores them into the same or other instances, and compares
 * parameters, model, saved bytes and rendered samples. Tests usually go through buildPatch, save,
 * restore and playNote, with blocks taken apart by parseStateBlock and rebuilt by makeStateBlock
 * where a test needs a damaged, old or partial state. A refused block must leave the instance as
 * it was; an accepted one must leave nothing of the state before, neither in the settings nor in
 * the sound. Group and layout elements are also written and read directly, without a processor.
 * The order is edit, compile the graph plan, save, restore, and only then play.
 */
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/ChainNodeElement.h"
#include "library/GraphLayoutElement.h"
#include "library/NodeGroupTree.h"
#include "library/PresetFiles.h"
#include "library/StateSaveRestore.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "support/NodeFamilies.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <thread>

namespace lumivarex
{
namespace
{
// osc-0 → Gain → Filter → master-out, with parameters away from their defaults.
void buildPatch (test::ProcessorRig& rig, float gain = 0.8f, float cutoff = 3000.0f)
{
    auto& p = *rig;
    // The rig's own wiring goes first, so that the three edges added below are the whole graph;
    // the round trip counts exactly 3.
    p.model().graphModel.edges.clear();
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (2);
    chain.nodes[0] = makeGainNode ({ gain });
    chain.nodes[1] = makeFilterNode ({ cutoff, 0.5f });
    // The edited chain is committed before edges name its nodes as chain-0-0 and chain-0-1. The
    // plan is compiled last, once nodes and edges are both in place.
    commitChainEdit (p.model(), 0, chain);
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "chain-0-1");
    rig.edge ("chain-0-1", "master-out");
    p.model().graphModel.setChainNodeName (0, 1, "Tone");
    p.model().compileGraphPlan();
    // Phase randomness is turned off, since several tests compare two instances sample for sample
    // and random start phases would make equal states sound different.
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    rig.setParameter ("amp_level", 0.6f);
}

// Takes the state through the call a host makes. The block is an 8-byte header, the XML text and
// one closing zero byte, which is why tests that want the text skip 8 bytes and take the size less
// 9.
juce::MemoryBlock save (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Hands the block over as a host does, pointer and size only, so nothing but the bytes links the
// two instances. Whether the block was accepted shows only in the model or through
// onStateRestored.
void restore (SynthProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Renders `blocks` blocks in all, the first carrying the note-on, and gathers their samples in one
// vector. The note is never released here: a caller that needs silent voices sends the note-off
// and renders on.
std::vector<float> playNote (test::ProcessorRig& rig, int note, int blocks)
{
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, note, 0.9f), &out);
    for (int i = 1; i < blocks; ++i)
        rig.render (&out);
    return out;
}

// Compares exactly, with no tolerance. The level check comes first because two silent outputs
// would otherwise count as equal. A failed ASSERT leaves only this function, not the test that
// called it.
void expectSameSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_GT (test::rms (a), 0.01);
    ASSERT_EQ (a.size(), b.size());
    // The size stands for "no difference found", and the loop stops once `first` moves off it. If
    // samples 0 to 9 agree and sample 10 does not, `first` is 10 and the message shows both values
    // there. NaN differs from itself, so it is reported too.
    size_t first = a.size();
    for (size_t i = 0; i < a.size() && first == a.size(); ++i)
        if (a[i] != b[i])
            first = i;
    EXPECT_EQ (first, a.size()) << "first differing sample " << first << ": " << a[std::min (first, a.size() - 1)]
                                << " against " << b[std::min (first, a.size() - 1)];
}

// Gives a new block without the first direct child of the type and leaves the given block alone.
// Calls can be nested to take out several types.
juce::MemoryBlock withoutChild (const juce::MemoryBlock& block, const juce::Identifier& type)
{
    auto tree = parseStateBlock (block.getData(), (int) block.getSize());
    tree.removeChild (tree.getChildWithName (type), nullptr);
    return makeStateBlock (tree);
}

TEST (StateSaveRestore, RoundTripRestoresChainsGraphAndParameters)
{
    test::ProcessorRig original;
    buildPatch (original);
    // Two settings outside the chain and the parameters: an editor flag and an oscillator switched
    // off. Both must be seen in the copy below, so that the test covers more than the patch.
    original->model().oscData.setChainModExpanded (0, 1, true);
    original->model().setOscEnabled (3, false);
    const auto block = save (*original);

    test::ProcessorRig copy (48000.0, 512, false);
    // Counts the calls of onStateRestored. The restore runs on this thread, so the one call has
    // already come when it returns and no messages need pumping.
    int told = 0;
    copy->onStateRestored = [&told] { ++told; };
    restore (*copy, block);
    EXPECT_EQ (told, 1);

    const auto& chain = copy->model().chains[0];
    ASSERT_EQ (chain.nodeCount, 2);
    EXPECT_EQ (chain.nodes[0].type, NodeType::Gain);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Filter);
    EXPECT_FLOAT_EQ (chain.nodes[1].p[0], 3000.0f);
    EXPECT_EQ (copy->model().graphModel.edges.size(), 3u);
    EXPECT_EQ (copy->model().graphModel.getChainNodeName (0, 1), "Tone");
    EXPECT_TRUE (copy->model().oscData.isChainModExpanded (0, 1));
    EXPECT_FALSE (copy->model().isOscEnabled (3));
    EXPECT_EQ (copy->model().graphPlan.stepCount, original->model().graphPlan.stepCount);

    // Goes through the original's parameters and looks each one up in the copy by its ID,
    // comparing the normalised values from 0 to 1. A parameter without a range would have no ID to
    // look up, so it ends the test.
    for (auto* param : original->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        EXPECT_FLOAT_EQ (copy->parameters.getParameter (ranged->paramID)->getValue(), ranged->getValue()) << ranged->paramID;
    }

    // Saving again gives the same content.
    const auto again = save (*copy);
    // Compared as XML text rather than bytes, so that a failure prints the two states readably.
    EXPECT_EQ (parseStateBlock (again.getData(), (int) again.getSize()).toXmlString(),
               parseStateBlock (block.getData(), (int) block.getSize()).toXmlString());

    // Both sound the same, sample for sample, at the right pitch.
    const auto a = playNote (original, 69, 40);
    // The copy plays its very first note here, while the original plays its first as well: neither
    // has any sound left over that could make them differ.
    const auto b = playNote (copy, 69, 40);
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (a, b);
    // The level check rules out two equal but silent outputs. The pitch is measured after the
    // first 4096 samples, about 85 ms at 48000 Hz, which keeps the note's start out of it; MIDI
    // note 69 is the A at 440 Hz.
    EXPECT_GT (test::rms (a), 0.01);
    EXPECT_NEAR (test::frequencyByFft (a.data() + 4096, a.size() - 4096, 48000.0), 440.0, 0.5);
}

// The state with every parameter's value made by `valueOf` (a plain value, or nothing to leave it out).
juce::MemoryBlock withParameterValues (SynthProcessor& p, const juce::MemoryBlock& block,
                                       const std::function<std::optional<double> (const juce::RangedAudioParameter&)>& valueOf)
{
    // Works on a tree parsed from the block, so the caller's block stays as it is. The loop's
    // `child` is a handle to shared data: setting a property through it changes `tree`.
    auto tree = parseStateBlock (block.getData(), (int) block.getSize());
    int set = 0;
    for (auto child : tree)
    {
        if (! child.hasType (stateIds::param))
            continue;
        // A child whose ID the processor does not know is left as it stands and not counted.
        const auto* parameter = p.parameters.getParameter (child.getProperty (stateIds::id).toString());
        if (parameter == nullptr)
            continue;
        ++set;
        // With no value from `valueOf` the element stays and only its value goes, so the state
        // still names the parameter. That is a different input from a state in which the parameter
        // is missing altogether.
        if (const auto value = valueOf (*parameter))
            child.setProperty (stateIds::value, *value, nullptr);
        else
            child.removeProperty (stateIds::value, nullptr);
    }
    // The count shows that the saved state named every parameter; if one were missing, the cases
    // built from this block would not cover it.
    EXPECT_EQ (set, (int) p.getParameters().size());
    return makeStateBlock (tree);
}

// A host reopening a project restores it into a fresh instance, or into one that played something
// else, or that restored the same project before: each saves the same bytes, for every parameter,
// and that save restores to itself. The values tried are those a parameter does not hold as they are
// (the default as a fresh parameter tree holds it, values across each range, none at all).
TEST (StateSaveRestore, AFreshAndAUsedInstanceRestoringTheSameStateSaveTheSameBytes)
{
    test::clearTestHome();
    // This instance lives through all the cases and keeps gathering history, while `fresh` is made
    // anew for each case.
    test::ProcessorRig used;
    buildPatch (used);
    const auto patch = save (*used);
    // A fixed seed gives the same values on every run, so a failure can be repeated. The two
    // "across" cases draw from the one generator in turn and therefore get different values.
    std::mt19937 random (20240611u);
    const auto across = [&random] (const juce::RangedAudioParameter& p) -> std::optional<double>
    {
        // Draws a plain value anywhere between the range's ends without snapping it to a step, so
        // a stepped parameter has to round it on the way in.
        const auto& range = p.getNormalisableRange();
        return std::uniform_real_distribution<double> (range.start, range.end) (random);
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
    };
    const Case cases[] = {
        { "defaults as a fresh tree holds them", withParameterValues (*used, patch, [] (const juce::RangedAudioParameter& p) -> std::optional<double>
          { return p.getNormalisableRange().convertFrom0to1 (p.getDefaultValue()); }) },
        { "values across each range", withParameterValues (*used, patch, across) },
        { "other values across each range", withParameterValues (*used, patch, across) },
        { "no values", withParameterValues (*used, patch, [] (const juce::RangedAudioParameter&) { return std::nullopt; }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::ProcessorRig fresh;
        restore (*fresh, c.state);
        const auto first = save (*fresh);

        // Each case is restored after each of the four, itself included: 4 times 4 makes 16 pairs.
        // The pair of a case with itself stands for a host that reopens the same project.
        for (const auto& before : cases)
        {
            restore (*used, before.state);
            restore (*used, c.state);
            const auto again = save (*used);
            ASSERT_EQ (again.getSize(), first.getSize()) << "after " << before.name;
            const auto a = parseStateBlock (first.getData(), (int) first.getSize());
            const auto b = parseStateBlock (again.getData(), (int) again.getSize());
            // Parameter elements are compared one by one before the whole block, so that a failure
            // names the parameter; the byte comparison after the loop then covers everything else,
            // order included.
            for (int i = 0; i < a.getNumChildren(); ++i)
                if (a.getChild (i).hasType (stateIds::param))
                    EXPECT_EQ (a.getChild (i).toXmlString(), b.getChild (i).toXmlString()) << "after " << before.name;
            EXPECT_TRUE (again == first) << "after " << before.name;
        }

        // The save may differ from the state it came from, since values get rounded or filled in,
        // but from then on it must be stable: restoring it and saving again gives the same bytes.
        restore (*fresh, first);
        EXPECT_TRUE (save (*fresh) == first) << "the save does not restore to itself";
    }
}

TEST (StateSaveRestore, AFreshInstanceRestoredFromAStatePlaysLikeItsOriginalFromTheFirstSample)
{
    // The original has played with its settings long enough for every smoothed value to arrive.
    test::ProcessorRig original;
    buildPatch (original);
    // Changed after the patch is built, so that smoothed values have somewhere to travel. If a
    // restore only set their targets, the copy would glide there during its first blocks and
    // differ from the original, which has long arrived.
    original.setParameter ("master_volume", 0.5f);
    original.setParameter ("osc_1_level", 0.9f);
    original.setParameter ("flt_1_cutoff", 2000.0f);
    playNote (original, 60, 8);
    original.render (juce::MidiMessage::noteOff (1, 60));
    original.renderSeconds (3.0);
    // No voice may still sound, or the original's next note would be mixed with the rest of the
    // old one and the comparison would say nothing about the restore.
    ASSERT_EQ (original.activeVoices(), 0);
    const auto block = save (*original);

    test::ProcessorRig copy (48000.0, 512, false);
    restore (*copy, block);

    const auto a = playNote (original, 69, 8);
    const auto b = playNote (copy, 69, 8);
    expectSameSamples (a, b);
}

// An instance that played one state plays a restored one exactly as a fresh instance does: its
// master slots, mix-point nodes and split racks start from scratch, and no smoothed setting glides
// in from the state before.
struct RestoreCase
{
    // An index into test::nodeFamilies(), not the family itself, which keeps the test parameter
    // small. It must be below the size of that list; restoreCases fills it only from there.
    size_t family;
    test::NodePlace place;
};

class RestoreOverPlayedState : public ::testing::TestWithParam<RestoreCase> {};

// Three instances take part: `source` only supplies the block, `used` has played something else
// before restoring it, and `fresh` restores it without having played. The last two must then sound
// the same to the sample.
TEST_P (RestoreOverPlayedState, PlaysLikeAFreshInstance)
{
    const auto family = test::nodeFamilies()[GetParam().family];
    const auto place = GetParam().place;

    test::ProcessorRig source;
    test::placeNodes (source, place, family.nodes);
    const auto block = save (*source);

    test::ProcessorRig used;
    // The same family sits in the same place with other settings, so whatever a node kept from
    // before would carry straight over into its restored successor and be heard.
    test::placeNodes (used, place, test::withOtherSettings (family.nodes));
    used.setParameter ("master_volume", 1.2f);
    playNote (used, 48, 20);
    used.render (juce::MidiMessage::noteOff (1, 48));
    used.renderSeconds (4.0);   // the voices have ended; master slots and mix points still ring
    // With the voices gone, a difference found below can only come from what lives outside them.
    ASSERT_EQ (used.activeVoices(), 0);
    restore (*used, block);

    test::ProcessorRig fresh (48000.0, 512, false);
    restore (*fresh, block);

    // The two playNote calls may be evaluated in either order, which does not matter because each
    // renders only its own instance.
    expectSameSamples (playNote (used, 69, 20), playNote (fresh, 69, 20));
}

// Pairs each family not marked creative with three places on the master side, so four such
// families would give 12 cases. GoogleTest calls it while registering the tests, before any of
// them runs, so it must not rely on anything a test sets up.
std::vector<RestoreCase> restoreCases()
{
    std::vector<RestoreCase> cases;
    for (size_t f = 0; f < test::nodeFamilies().size(); ++f)
        if (! test::nodeFamilies()[f].creative)
            for (auto place : { test::NodePlace::masterRack, test::NodePlace::masterRateChain, test::NodePlace::masterSplitBranch })
                cases.push_back ({ f, place });
    return cases;
}

// GoogleTest wants names that are unique and made of letters, digits and underscores, so a new
// family's name has to keep to that as well.
INSTANTIATE_TEST_SUITE_P (FamiliesAndPlaces, RestoreOverPlayedState, ::testing::ValuesIn (restoreCases()),
                          [] (const auto& p)
                          { return test::nodeFamilies()[p.param.family].name + "_" + test::nodePlaceName (p.param.place); });

TEST (StateSaveRestore, ForeignRootAndJunkChangeNothing)
{
    test::ProcessorRig rig;
    buildPatch (rig);
    const auto before = save (*rig);
    int told = 0;
    rig->onStateRestored = [&told] { ++told; };

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    // Opens with the same four bytes as a real block, so it gets past a check of the opening alone
    // and has to be refused for what follows. sizeof counts the literal's closing zero too.
    const char junk[] = "VC2!\x08\0\0\0\x01\x02\x03\x04\xff\xfe\x00\x7f";
    juce::MemoryBlock noise (4096);
    // Seeded with a fixed number, so the noise is the same on every run.
    juce::Random random (7);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    const std::vector<juce::MemoryBlock> blocks { foreign, juce::MemoryBlock (junk, sizeof (junk)), noise, juce::MemoryBlock() };
    for (const auto& block : blocks)
        restore (*rig, block);
    // A null pointer with a size above zero: the restore must look at the pointer before it
    // believes the size.
    rig->setStateInformation (nullptr, 100);

    // No listener may be told either, since a callback would announce a change that did not
    // happen.
    EXPECT_EQ (told, 0);
    EXPECT_EQ (rig->model().chains[0].nodeCount, 2);
    const auto after = save (*rig);
    EXPECT_EQ (parseStateBlock (after.getData(), (int) after.getSize()).toXmlString(),
               parseStateBlock (before.getData(), (int) before.getSize()).toXmlString());
}

// A state whose parameter values are not numbers (a host's broken automation saved, or a damaged
// file) restores each of those parameters to its default, saves none of them back, and plays.
TEST (StateSaveRestore, ParameterValuesThatAreNotNumbersRestoreAsDefaults)
{
    test::ProcessorRig source;
    buildPatch (source);
    const auto block = save (*source);
    auto tree = parseStateBlock (block.getData(), (int) block.getSize());
    // 1e39 is a finite double but larger than the largest float, about 3.4e38, so it turns
    // infinite only when narrowed. A check made on the double alone would let it through.
    const char* const poisons[] = { "nan", "inf", "-inf", "1e39", "-NaN" };
    int poisoned = 0;
    // The five texts are dealt out in turn: parameter 0 gets "nan", parameter 3 gets "1e39",
    // parameter 5 gets "nan" again.
    for (auto child : tree)
        if (child.hasType (stateIds::param))
            child.setProperty (stateIds::value, poisons[poisoned++ % 5], nullptr);
    // The number of parameter elements in a saved state, written out so that the test cannot pass
    // with few or none of them poisoned. Adding or removing a parameter means changing it.
    ASSERT_EQ (poisoned, 179);

    test::ProcessorRig target;
    // Built with a gain of 0.5, so the 0.8 expected after the restore can only have come from the
    // state.
    buildPatch (target, 0.5f);
    restore (*target, makeStateBlock (tree));
    EXPECT_FLOAT_EQ (target->model().chains[0].nodes[0].p[0], 0.8f) << "the rest of the state restored";
    for (auto* parameter : target->getParameters())
    {
        EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (64);
        // Compared exactly: the parameter must hold the default itself, not something near it.
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
    }

    const auto saved = save (*target);
    // The text without the 8-byte header and the closing zero. The quotes in the searches below
    // tie them to attribute values, so a name that happens to contain these letters does not
    // match; inf with only its closing quote catches -inf as well.
    const juce::String text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
    EXPECT_FALSE (text.containsIgnoreCase ("\"nan\"") || text.containsIgnoreCase ("inf\"")) << "a value that is not a number saved";

    const auto played = playNote (target, 69, 20);
    EXPECT_TRUE (test::checkSamples (played).allFinite());
    EXPECT_GT (test::rms (played), 0.01);
}

TEST (StateSaveRestore, MissingChildrenEmptyWhatTheyHold)
{
    test::ProcessorRig rig;
    buildPatch (rig);
    // Only slot 0 is filled; the others keep what a new NodeRecord holds.
    NodeRecord slots[numMasterFxSlots];
    slots[0] = makeGainNode ({ 0.5f });
    setMasterFxSlots (rig->model(), 1, slots);
    const auto full = save (*rig);
    // Makes sure there is something to take out, as the checks below would otherwise pass without
    // testing anything.
    ASSERT_TRUE (parseStateBlock (full.getData(), (int) full.getSize()).getChildWithName (stateIds::masterFx).isValid());

    auto bare = withoutChild (withoutChild (full, stateIds::masterFx), stateIds::oscChains);
    restore (*rig, bare);
    // A missing child means "empty", not "leave as it was": the rig held a slot and two nodes a
    // moment ago, and both must be gone.
    EXPECT_EQ (rig->model().masterFxSlots.slotCount, 0);
    EXPECT_EQ (rig->model().chains[0].nodeCount, 0);
    // Edges are kept only between nodes the state has: none leads through the empty chain.
    EXPECT_EQ (rig->model().graphModel.edges.size(), 0u);
    // The full state brings all three edges back, which shows that the bare restore dropped them
    // for want of nodes and left nothing behind that blocks them.
    restore (*rig, full);
    EXPECT_EQ (rig->model().graphModel.edges.size(), 3u);
}

TEST (StateSaveRestore, RestoreEndsEverySoundingNote)
{
    test::ProcessorRig rig;
    buildPatch (rig);
    const auto block = save (*rig);
    // playNote sends no note-off, so the voice is still held when the restore comes.
    playNote (rig, 60, 4);
    ASSERT_GT (rig.activeVoices(), 0);

    restore (*rig, block);
    std::vector<float> out;
    // One block is rendered before counting, so the voices have to be gone by the end of the first
    // block after the restore.
    rig.render (&out);
    EXPECT_EQ (rig.activeVoices(), 0);
}

TEST (StateSaveRestore, WaveformBecomesShapeTable)
{
    struct Case { double waveform; int shape; };
    // The numbers are remapped, not copied: 1 becomes 3 and 3 becomes 1, while 0, 2, 4 and 5 stay.
    // A fraction is cut off, so 1.9 counts as 1 and gives 3. Values outside are held to the ends:
    // 7.9 gives 5 and -2 gives 0.
    const Case cases[] = { { 0, 0 }, { 1, 3 }, { 2, 2 }, { 3, 1 }, { 4, 4 }, { 5, 5 }, { 7.9, 5 }, { -2, 0 }, { 1.9, 3 } };
    for (const auto& c : cases)
    {
        juce::ValueTree state (stateIds::root);
        juce::ValueTree param (stateIds::param);
        param.setProperty (stateIds::id, "osc_2_waveform", nullptr);
        param.setProperty (stateIds::value, c.waveform, nullptr);
        state.appendChild (param, nullptr);
        convertOldWaveformParams (state);
        const auto shape = readParamChild (state, "osc_2_shapeTab");
        ASSERT_TRUE (shape.isValid());
        EXPECT_EQ ((int) shape.getProperty (stateIds::value), c.shape) << c.waveform;
        // Only the oscillator named in the old parameter gets a converted child; oscillator 1 had
        // none and must not gain one.
        EXPECT_FALSE (readParamChild (state, "osc_1_shapeTab").isValid());
    }

    // Through a restore: an existing shape-table child wins; a converted one reaches the parameter.
    test::ProcessorRig rig;
    // Both oscillators start from 2, so that a 3 found later can only be a converted waveform 1.
    rig.setParameter ("osc_2_shapeTab", 2.0f);
    rig.setParameter ("osc_3_shapeTab", 2.0f);
    // Takes the bytes from one save and the size from another, which works because saving an
    // unchanged instance gives the same block each time. Both temporaries live until the statement
    // ends.
    auto tree = parseStateBlock (save (*rig).getData(), (int) save (*rig).getSize());
    for (auto [id, value] : { std::pair { "osc_2_waveform", 1 }, std::pair { "osc_3_waveform", 1 } })
    {
        juce::ValueTree param (stateIds::param);
        param.setProperty (stateIds::id, id, nullptr);
        param.setProperty (stateIds::value, value, nullptr);
        tree.appendChild (param, nullptr);
    }
    // Oscillator 3 loses its own child, leaving the converted waveform as the only source of its
    // value: 1 becomes 3. Oscillator 2 keeps its child holding 2, which wins over the same
    // waveform.
    tree.removeChild (readParamChild (tree, "osc_3_shapeTab"), nullptr);
    restore (*rig, makeStateBlock (tree));
    const auto plain = [&rig] (const char* id)
    {
        // getValue is normalised from 0 to 1, so it is converted back to the plain scale in which
        // the table numbers are written.
        auto* p = rig->parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    };
    EXPECT_FLOAT_EQ (plain ("osc_2_shapeTab"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("osc_3_shapeTab"), 3.0f);
}

TEST (StateSaveRestore, VisibleOscillatorsFollowLevelsWithoutEditorFlags)
{
    struct Case { std::vector<std::pair<int, float>> levels; int visible; };
    // The count reaches up to the highest oscillator that is audible, with quieter ones below it
    // included, and is at least 1. A level of 0.01 or less does not count and 0.02 does. In the
    // first case oscillator 3 at 0.5 decides, as oscillator 5 has only 0.005.
    const Case cases[] = {
        { { { 1, 0.0f }, { 3, 0.5f }, { 5, 0.005f } }, 3 },
        { { { 1, 0.9f } }, 1 },
        { { { 2, 0.01f }, { 8, 0.0f } }, 1 },
        { { { 8, 0.02f } }, 8 },
    };
    for (const auto& c : cases)
    {
        test::ProcessorRig rig;
        // All eight levels go to 0 first, so that only those listed in the case can count,
        // whatever the defaults are.
        for (int n = 1; n <= 8; ++n)
            rig.setParameter (("osc_" + juce::String (n) + "_level").toRawUTF8(), 0.0f);
        for (auto [n, level] : c.levels)
            rig.setParameter (("osc_" + juce::String (n) + "_level").toRawUTF8(), level);
        const auto block = withoutChild (save (*rig), stateIds::uiState);

        test::ProcessorRig target;
        // No case expects 6, so a count left over from before the restore would be noticed.
        target->model().visibleOscCount = 6;
        restore (*target, block);
        EXPECT_EQ (target->model().visibleOscCount, c.visible);
    }

    // With editor flags the stored count holds.
    test::ProcessorRig rig;
    rig->model().visibleOscCount = 5;
    test::ProcessorRig target;
    restore (*target, save (*rig));
    EXPECT_EQ (target->model().visibleOscCount, 5);
}

TEST (StateSaveRestore, RestoreWhilePlayingNeverCrashesOrMakesNaN)
{
    test::ProcessorRig rig;
    buildPatch (rig, 0.9f, 2000.0f);
    // The two states differ in the first chain's settings, in a master slot and in a second chain
    // of three filters at 500, 1500 and 2500 Hz. Every switch therefore adds or removes nodes
    // while audio is running.
    const auto first = save (*rig);
    NodeRecord slots[numMasterFxSlots];
    slots[0] = makeGainNode ({ 0.7f });
    setMasterFxSlots (rig->model(), 1, slots);
    buildPatch (rig, 0.4f, 8000.0f);
    {
        auto& chain = getChainForEdit (rig->model(), 1);
        chain.setNodeCount (3);
        for (int n = 0; n < 3; ++n)
            chain.nodes[n] = makeFilterNode ({ 500.0f + 1000.0f * (float) n, 0.7f });
        commitChainEdit (rig->model(), 1, chain);
    }
    const auto second = save (*rig);

    test::BackgroundAudio audio (*rig, rig.block);

    // A second of restores, and at least five however loaded the machine is (each waits for the
    // running block and restarts the voices' processors).
    int restores = 0;
    // Even turns restore `first` and odd ones `second`, so no restore repeats the state that is
    // already there.
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < until || restores < 5)
        restore (*rig, (restores++ % 2) == 0 ? first : second);

    // The audio is stopped before the counts are judged. Enough blocks must have run as well, or
    // the restores would not have met any rendering.
    audio.stop();
    EXPECT_GT (restores, 4);
    EXPECT_GT (audio.blocks.load(), 4);
    EXPECT_EQ (audio.badBlocks.load(), 0);
}

//==============================================================================
GroupDefinition makeGroup (const juce::String& id)
{
    // One member of each kind, each with only a few fields set, so that the tests can tell which
    // attributes the writer leaves out. `node` names no kind because a chain node is the default.
    GroupDefinition g;
    g.id = id;
    g.name = "Pair";
    g.boundsW = 300.0f;
    g.boundsH = 120.0f;
    GroupMemberDef osc;
    osc.kind = GroupMemberDef::kindOscillator;
    osc.localId = "a";
    osc.op[0] = 0.7f;
    osc.op[6] = 0.3f;   // host values are normalised
    GroupMemberDef node;
    node.localId = "b";
    node.name = "Warm";
    node.type = "Filter";
    node.p[0] = 1200.0f;
    GroupMemberDef mod;
    mod.kind = GroupMemberDef::kindModulation;
    mod.localId = "c";
    mod.modEnabled = false;
    mod.knobMod.intervalMs = 250.0f;
    g.members = { osc, node, mod };
    // The last number of an edge is toParamIdx: -1 leads to the node itself, 0 to its first
    // parameter.
    g.edges = { { "a", 0, "b", 0, -1 }, { "c", 0, "b", 0, 0 } };
    return g;
}

TEST (NodeGroupTree, WritesAndReadsEveryKind)
{
    const auto group = makeGroup ("groupdef-1");
    const auto el = writeGroupDef (group);
    // Children 0 to 2 are the members and 3 and 4 the edges. An oscillator carries neither a name
    // nor chain-node parameters, and an edge with -1 leaves the attribute out. 0 has to be
    // written, since an absent attribute reads back as -1.
    EXPECT_FALSE (el.getChild (0).hasProperty ("name"));
    EXPECT_FALSE (el.getChild (0).hasProperty ("p0"));
    EXPECT_FALSE (el.getChild (3).hasProperty ("toParamIdx"));
    EXPECT_EQ ((int) el.getChild (4).getProperty ("toParamIdx"), 0);

    const auto back = readGroupDef (el);
    EXPECT_EQ (back.id, "groupdef-1");
    EXPECT_FLOAT_EQ (back.boundsW, 300.0f);
    ASSERT_EQ (back.members.size(), 3u);
    EXPECT_FLOAT_EQ (back.members[0].op[6], 0.3f);
    EXPECT_EQ (back.members[1].name, "Warm");
    EXPECT_EQ (back.members[1].type, "Filter");
    EXPECT_FLOAT_EQ (back.members[1].p[0], 1200.0f);
    EXPECT_FALSE (back.members[2].modEnabled);
    EXPECT_FLOAT_EQ (back.members[2].knobMod.intervalMs, 250.0f);
    ASSERT_EQ (back.edges.size(), 2u);
    EXPECT_EQ (back.edges[0].toParamIdx, -1);
    EXPECT_EQ (back.edges[1].toParamIdx, 0);
}

TEST (NodeGroupTree, ReaderDefaultsAndKindRules)
{
    // Elements are mixed on purpose: an edge comes before the members and an unknown element last.
    // The reader must sort them by type, keep the members in order and skip what it does not know.
    juce::ValueTree el ("GroupDef");
    juce::ValueTree edge ("GroupEdge");
    edge.setProperty ("from", "x", nullptr);
    el.appendChild (edge, nullptr);
    juce::ValueTree plain ("Member");             // no kind: a chain node
    plain.setProperty ("op0", 5.0, nullptr);
    el.appendChild (plain, nullptr);
    juce::ValueTree osc ("Member");
    osc.setProperty ("kind", 0, nullptr);
    osc.setProperty ("p0", 5.0, nullptr);
    el.appendChild (osc, nullptr);
    juce::ValueTree mod ("Member");
    mod.setProperty ("kind", 2, nullptr);
    el.appendChild (mod, nullptr);
    el.appendChild (juce::ValueTree ("Other"), nullptr);

    const auto g = readGroupDef (el);
    ASSERT_EQ (g.members.size(), 3u);
    ASSERT_EQ (g.edges.size(), 1u);
    EXPECT_EQ (g.edges[0].toParamIdx, -1);
    EXPECT_EQ (g.members[0].kind, 1);
    // Values that belong to another kind are ignored: op0 on a chain node and p0 on an oscillator
    // both hold 5 in the tree and read back as 0.
    EXPECT_FLOAT_EQ (g.members[0].op[0], 0.0f);
    EXPECT_FLOAT_EQ (g.members[1].p[0], 0.0f);
    // Without the attribute a modulation counts as enabled, and its settings equal those of a new
    // KnobModSettings.
    EXPECT_TRUE (g.members[2].modEnabled);
    EXPECT_EQ (g.members[2].knobMod.intervalMs, KnobModSettings().intervalMs);
}

TEST (StateSaveRestore, CarriedGroupsEnterTheLibraryFileOnce)
{
    test::clearTestHome();
    const auto file = GroupLibrary::groupLibraryPath();
    // A group the user saved earlier.
    GroupLibrary (file).addRestoredGroupDefinitions ({ makeGroup ("groupdef-user") });

    test::ProcessorRig rig;
    auto tree = parseStateBlock (save (*rig).getData(), (int) save (*rig).getSize());
    auto layout = tree.getChildWithName (stateIds::graphLayout);
    // The same group twice and one without an ID: the pair must enter the library once and the
    // nameless one not at all.
    layout.appendChild (writeGroupDef (makeGroup ("groupdef-old")), nullptr);
    layout.appendChild (writeGroupDef (makeGroup ("groupdef-old")), nullptr);
    layout.appendChild (writeGroupDef (makeGroup ("")), nullptr);
    const auto block = makeStateBlock (tree);

    // The block is restored three times over two instances. The library still ends with two
    // groups, the user's first and the carried one after it, because a group whose ID is already
    // there is not added again.
    restore (*rig, block);
    restore (*rig, block);
    test::ProcessorRig other;
    restore (*other, block);

    EXPECT_EQ (rig->model().groupLibrary.size(), 2u);
    // Read back through a separate library object, so the check sees what is in the file and not
    // what an instance holds in memory.
    GroupLibrary reread (file);
    reread.loadGroupLibrary();
    const auto onDisk = reread.getDefinitions();
    ASSERT_EQ (onDisk.size(), 2u);
    EXPECT_EQ (onDisk[0].id, "groupdef-user");
    EXPECT_EQ (onDisk[1].id, "groupdef-old");
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));
    // Groups are never written back into the layout.
    const auto saved = save (*rig);
    EXPECT_FALSE (parseStateBlock (saved.getData(), (int) saved.getSize()).getChildWithName (stateIds::graphLayout)
                      .getChildWithName ("GroupDef").isValid());
    // The groups are taken away again so that later tests do not find them in the library.
    test::clearTestHome();
}

// The same positions and sizes give the same bytes however the tables were filled, and a layout
// read back writes what it was read from: a host does not see an untouched project change.
// Every chain full and every master slot used: each chain and master id names a node.
GraphNodeCounts everyNodeCounts()
{
    GraphNodeCounts counts;
    // The loop variable is a reference, so this writes into the counts themselves.
    for (auto& n : counts.chainNodeCount)
        n = maxChainNodes;
    counts.masterSlotCount = numMasterFxSlots;
    return counts;
}

TEST (GraphLayoutElement, PositionsAndSizesAreWrittenInIdOrder)
{
    // Both models get the same 60 nodes, one counting up with the position first, the other
    // counting down with the size first. If the writer followed the order of insertion, their
    // texts would differ.
    GraphModel forward, backward;
    const CanvasView canvas;
    for (int i = 0; i < 60; ++i)
    {
        const auto id = makeChainNodeId (i % numOscillators, i);
        forward.setNodePosition (id, (float) i, (float) -i);
        forward.setNodeSize (id, 100.0f + (float) i, 50.0f);
    }
    for (int i = 60; --i >= 0;)
    {
        const auto id = makeChainNodeId (i % numOscillators, i);
        backward.setNodeSize (id, 100.0f + (float) i, 50.0f);
        backward.setNodePosition (id, (float) i, (float) -i);
    }

    const auto written = writeGraphLayout (forward, canvas).toXmlString();
    EXPECT_EQ (writeGraphLayout (backward, canvas).toXmlString(), written);

    GraphModel reread;
    CanvasView rereadCanvas;
    std::vector<GroupDefinition> groups;
    // The counts tell the reader which node IDs exist. With every chain full, all 60 IDs name a
    // node and none of the entries can be lost for that reason.
    readGraphLayout (writeGraphLayout (backward, canvas), reread, rereadCanvas, groups, everyNodeCounts());
    EXPECT_EQ (writeGraphLayout (reread, rereadCanvas).toXmlString(), written);

    const auto layout = writeGraphLayout (forward, canvas);
    juce::String previous;
    for (const auto& child : layout)
        if (child.hasType ("Pos"))
        {
            // The order is that of text, not of numbers: chain-0-10 comes before chain-0-2. The
            // comparison is strict, so an ID written twice fails as well; the empty starting text
            // is less than any ID.
            EXPECT_LT (previous, child["id"].toString());
            previous = child["id"].toString();
        }
}

TEST (GraphLayoutElement, ReadRules)
{
    juce::ValueTree el ("GraphLayout");
    el.setProperty ("panX", 12.0, nullptr);
    // Returns the new child as a handle to the same data, so a caller can still hang a chord slot
    // below it after it has joined the layout.
    const auto add = [&el] (const char* type, std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree child (type);
        for (const auto& [k, v] : props)
            child.setProperty (k, v, nullptr);
        el.appendChild (child, nullptr);
        return child;
    };
    // An edge without an ID is kept and given one of 32 characters; the next one lacks its target
    // and is dropped. A size of 0 by 0 is not kept either.
    add ("Edge", { { "fromId", "osc-0" }, { "toId", "master-out" } });
    add ("Edge", { { "id", "e2" }, { "fromId", "osc-0" } });
    add ("Size", { { "id", "osc-0" }, { "w", 0.0 }, { "h", 0.0 } });
    // Slot 20 does not exist, so this node takes the first free one, slot 0. Its loop start of
    // 2000 is held to 1535, one tick before the default end of 1536.
    add ("MidiNode", { { "id", NodeUuid::generate().toHexString() }, { "slotIndex", 20 }, { "loopStartTicks", 2000 } });
    // A loop whose end equals its start would be empty, so the end is moved to one tick after it:
    // 100 and 100 become 100 and 101.
    auto midi = add ("MidiNode", { { "id", NodeUuid::generate().toHexString() }, { "slotIndex", 0 },
                                   { "loopStartTicks", 100 }, { "loopEndTicks", 100 } });
    juce::ValueTree chord ("ChordSlot");
    // The blank before 64 does not matter, the empty entry is skipped and not read as note 0, and
    // 200 is held to 127. Four notes remain: 60, 64, 67 and 127.
    chord.setProperty ("notes", "60, 64,,67,200", nullptr);
    midi.appendChild (chord, nullptr);
    add ("OscName", { { "idx", 9 }, { "name", "x" } });

    GraphModel model;
    CanvasView canvas;
    canvas.zoom = 1.7f;
    std::vector<GroupDefinition> groups;
    readGraphLayout (el, model, canvas, groups, GraphNodeCounts {});

    // The layout has no zoom, so the canvas keeps its 1.7, while the pan it does have is taken
    // over.
    EXPECT_FLOAT_EQ (canvas.zoom, 1.7f);
    EXPECT_FLOAT_EQ (canvas.panX, 12.0f);
    ASSERT_EQ (model.edges.size(), 1u);
    EXPECT_EQ (model.edges[0].id.length(), 32);
    EXPECT_TRUE (model.nodeSizes.empty());
    ASSERT_EQ (model.midiNodes.size(), 2u);
    EXPECT_EQ (model.midiNodes[0].slotIndex, 0);
    EXPECT_EQ (model.midiNodes[0].loopStartTicks, 1535);
    EXPECT_EQ (model.midiNodes[0].loopEndTicks, 1536);
    EXPECT_EQ (model.midiNodes[1].loopEndTicks, 101);
    const auto& slot = model.midiNodes[1].chordSlots[0];
    ASSERT_EQ (slot.usedNoteCount(), 4);
    EXPECT_EQ ((int) slot.notes[0], 60);
    EXPECT_EQ ((int) slot.notes[1], 64);
    EXPECT_EQ ((int) slot.notes[2], 67);
    EXPECT_EQ ((int) slot.notes[3], 127);
    for (int o = 0; o < numOscillators; ++o)
        EXPECT_TRUE (model.warpCollapsed[o]);

    // All 15 engine slots taken: a node without a valid slot is dropped.
    juce::ValueTree full ("GraphLayout");
    for (int s = 0; s < 16; ++s)
    {
        juce::ValueTree node ("MidiNode");
        node.setProperty ("id", NodeUuid::generate().toHexString(), nullptr);
        node.setProperty ("slotIndex", s < 15 ? s : 20, nullptr);
        full.appendChild (node, nullptr);
    }
    GraphModel fullModel;
    readGraphLayout (full, fullModel, canvas, groups, GraphNodeCounts {});
    EXPECT_EQ (fullModel.midiNodes.size(), 15u);
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
TEST (StateSaveRestore, AnUnknownNodeTypeKeepsItsPlaceAsAGainThatPassesItsInput)
{
    // osc-0 → Gain 0.5 → (type 99) → (type -3) → master-out, against the Gain alone.
    test::ProcessorRig reference;
    buildPatch (reference);
    auto& p = *reference;
    auto& chain = getChainForEdit (p.model(), 0);
    // The patch is cut down to its Gain alone and rewired to match; the plan is compiled again
    // because the old one still led through the filter.
    chain.setNodeCount (1);
    chain.nodes[0] = makeGainNode ({ 0.5f });
    commitChainEdit (p.model(), 0, chain);
    p.model().graphModel.edges.clear();
    reference.edge ("osc-0", "chain-0-0");
    reference.edge ("chain-0-0", "master-out");
    p.model().compileGraphPlan();

    auto tree = parseStateBlock (save (p).getData(), (int) save (p).getSize());
    auto chainElement = tree.getChildWithName (stateIds::oscChains).getChild (0);
    for (int type : { 99, -3 })
    {
        // The second argument is the node's index in the chain. The count is raised after each
        // node, so the two get 1 and 2. Both carry a gain of 0.1: if the restore kept that value
        // under the new type, the copy would come out far quieter than the reference.
        auto node = writeChainNode (makeGainNode ({ 0.1f }), chainElement.getProperty ("nodeCount"));
        node.setProperty ("type", type, nullptr);
        chainElement.appendChild (node, nullptr);
        chainElement.setProperty ("nodeCount", (int) chainElement.getProperty ("nodeCount") + 1, nullptr);
    }
    const auto withUnknown = makeStateBlock (tree);

    test::ProcessorRig copy (48000.0, 512, false);
    restore (*copy, withUnknown);
    ASSERT_EQ (copy->model().chains[0].nodeCount, 3);
    EXPECT_EQ (copy->model().chains[0].nodes[1].type, (int) NodeType::Gain);
    EXPECT_EQ (copy->model().chains[0].nodes[2].type, (int) NodeType::Gain);
    // The restored edges lead from the first Gain straight to the output and would bypass both
    // added nodes. The graph is wired again through all three, so that their sound is really
    // tested.
    copy->model().graphModel.edges.clear();
    copy.edge ("osc-0", "chain-0-0");
    copy.edge ("chain-0-0", "chain-0-1");
    copy.edge ("chain-0-1", "chain-0-2");
    copy.edge ("chain-0-2", "master-out");
    copy->model().compileGraphPlan();

    // Saved as the Gains they are now, so the first save is what every later one gives.
    const auto again = parseStateBlock (save (*copy).getData(), (int) save (*copy).getSize());
    const auto savedChain = again.getChildWithName (stateIds::oscChains).getChild (0);
    EXPECT_EQ ((int) savedChain.getChild (1).getProperty ("type"), (int) NodeType::Gain);
    EXPECT_EQ ((int) savedChain.getChild (2).getProperty ("type"), (int) NodeType::Gain);

    // Both nodes pass what the Gain gives them.
    expectSameSamples (playNote (reference, 69, 20), playNote (copy, 69, 20));
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
// The text of a block cut to `length` characters, wrapped again so its header tells the cut length.
juce::MemoryBlock rewrapped (const juce::MemoryBlock& block, size_t length)
{
    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    // Written in little-endian order these bytes read "VC2!", the marker that opens the hand-made
    // blocks in the tests as well. The length follows, and together they fill the 8 bytes skipped
    // when reading.
    stream.writeInt (0x21324356);
    stream.writeInt ((int) length);
    // `length` may be at most the block's size less 8, since this reads on from behind the header
    // without checking.
    stream.write (static_cast<const char*> (block.getData()) + 8, length);
    stream.writeByte (0);
    stream.flush();
    return out;
}

juce::MemoryBlock rewrapped (const juce::String& text)
{
    // The first 8 bytes are left unset on purpose: the other overload writes its own header and
    // reads only from byte 8 on. Sizes are in bytes, not characters, so text beyond ASCII keeps
    // its full length.
    juce::MemoryBlock utf8 (8 + text.getNumBytesAsUTF8());
    utf8.copyFrom (text.toRawUTF8(), 8, text.getNumBytesAsUTF8());
    return rewrapped (utf8, text.getNumBytesAsUTF8());
}

TEST (StateSaveRestore, ACutBlockIsRefusedAndChangesNothing)
{
    test::ProcessorRig source;
    buildPatch (source, 0.3f, 700.0f);
    const auto block = save (*source);
    const juce::String text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    const auto afterRootName = (size_t) (text.indexOf ("<LumivarexSynth") + juce::String ("<LumivarexSynth").length());
    // The 9 are header and closing zero; a further 4 take the end off the root's closing tag, so
    // nearly everything is there and only the last tag is incomplete.
    const auto insideLastClosingTag = block.getSize() - 9 - 4;
    const auto midway = (block.getSize() - 9) / 2;

    std::vector<std::pair<std::string, juce::MemoryBlock>> cuts;
    for (auto [name, length] : { std::pair<std::string, size_t> { "AfterTheRootName", afterRootName },
                                 { "InsideTheLastClosingTag", insideLastClosingTag }, { "Midway", midway } })
    {
        // Two ways of cutting at each of the three places, six blocks in all. Here the header
        // still tells the full length and gives the cut away; in the rewrapped one the length
        // agrees and only the unfinished text can.
        cuts.emplace_back (name + "Truncated", juce::MemoryBlock (block.getData(), 8 + length));
        cuts.emplace_back (name + "Rewrapped", rewrapped (block, length));
    }

    for (const auto& [name, cut] : cuts)
    {
        test::ProcessorRig target;
        buildPatch (target);
        int told = 0;
        target->onStateRestored = [&told] { ++told; };
        const auto before = save (*target);
        restore (*target, cut);
        EXPECT_EQ (told, 0) << name;
        EXPECT_EQ (target->model().chains[0].nodeCount, 2) << name;
        // The source holds 700 here and the target 3000, so a partly applied state would show.
        EXPECT_FLOAT_EQ (target->model().chains[0].nodes[1].p[0], 3000.0f) << name;
        EXPECT_TRUE (save (*target) == before) << name;
    }
}
// A state whose text nests far deeper than any state is written is refused before it is parsed
// (the parser and the tree built from it recurse once per level), and changes nothing; extra
// levels within the limit still restore. Run on a small stack, where the old parse ran out of it.
TEST (StateSaveRestore, ADeeplyNestedStateIsRefusedAndChangesNothing)
{
    test::ProcessorRig source;
    buildPatch (source, 0.3f, 700.0f);
    const auto block = save (*source);
    const juce::String text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    // Puts a chain of nested elements just before the root closes, so all the real content comes
    // first and stays whole. A depth of 20 makes 21 levels with the root, below the limit of 32.
    const auto nestedInside = [&text] (int depth)
    {
        const auto inner = juce::String::repeatedString ("<Deep>", depth) + juce::String::repeatedString ("</Deep>", depth);
        return rewrapped (text.replace ("</LumivarexSynth>", inner + "</LumivarexSynth>"));
    };

    for (const auto& [depth, restores] : { std::pair { 100000, false }, std::pair { 4000, false }, std::pair { 20, true } })
    {
        test::ProcessorRig target;
        buildPatch (target);
        int told = 0;
        target->onStateRestored = [&told] { ++told; };
        const auto before = save (*target);
        const auto deep = nestedInside (depth);
        // The lambda refers to locals by reference, so this relies on the call returning only once
        // the restore is done.
        test::runOnSmallStack ([&] { restore (*target, deep); });
        // Told from the message thread when the restore ran on another.
        if (restores)
            EXPECT_TRUE (test::pumpMessagesUntil ([&told] { return told > 0; })) << depth;
        EXPECT_EQ (told, restores ? 1 : 0) << depth;
        // 700 is the source's cutoff and 3000 the target's own, so one value tells which of the
        // two states is in force.
        EXPECT_FLOAT_EQ (target->model().chains[0].nodes[1].p[0], restores ? 700.0f : 3000.0f) << depth;
        if (! restores)
            EXPECT_TRUE (save (*target) == before) << depth;
    }
}

// A host's state or a preset the restore refuses leaves the state before, and the error output
// says so once, naming why, so that nobody takes the old sound for the project.
TEST (StateSaveRestore, EveryRefusedStateSaysWhyOnceOnTheErrorOutput)
{
    test::ProcessorRig source;
    buildPatch (source, 0.3f, 700.0f);
    const auto block = save (*source);
    const juce::String text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    juce::MemoryBlock noise (4096);
    juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
    // The literal's closing zero is left out where this is used, by taking sizeof less 1.
    const char notText[] = "VC2!\x08\0\0\0\x01\x02\x03\x04\xff\xfe\x00\x7f";

    // A preset file whose payload decodes to something else.
    const auto presetOf = [] (const juce::MemoryBlock& payload)
    {
        const auto file = test::getTestHome().getChildFile ("refused.lpreset");
        file.replaceWithText ("{\"name\": \"Refused\", \"payload\": \"" + juce::Base64::toBase64 (payload.getData(), payload.getSize()) + "\"}");
        return file.getFullPathName();
    };

    struct Case
    {
        const char* what;
        std::function<void (SynthProcessor&)> restoreIt;
        juce::String why;
    };
    // Takes the block by value and keeps a copy in the returned function, which runs in the loop
    // below, long after temporaries in the table are gone.
    const auto restoring = [] (juce::MemoryBlock b) { return [b] (SynthProcessor& p) { restore (p, b); }; };
    // Each row gives a name, a way to restore and a part of the expected message. A block cut in
    // half still has its old header, so the length gives it away; the rewrapped one has to be
    // caught by its text. The last row goes through a preset file and must end in the same refusal
    // as the bare noise.
    const Case cases[] = {
        { "no block", [] (SynthProcessor& p) { p.setStateInformation (nullptr, 100); }, "no block was given" },
        { "an empty block", restoring ({}), "the block is shorter than its header (0 bytes)" },
        { "noise", restoring (noise), "the block is not a state of this synthesizer" },
        { "another plug-in's state", restoring (foreign), "its root element is <SomethingElse>, not <LumivarexSynth>" },
        { "bytes that are not text", restoring (juce::MemoryBlock (notText, sizeof (notText) - 1)), "holds what the system never writes" },
        { "a cut block", restoring (juce::MemoryBlock (block.getData(), block.getSize() / 2)), "its text is cut short (" },
        { "a cut text wrapped again", restoring (rewrapped (block, block.getSize() - 9 - 4)), "its text" },
        { "a state nested too deeply",
          restoring (rewrapped (text.replace ("</LumivarexSynth>", juce::String::repeatedString ("<Deep>", 4000)
                                                                         + juce::String::repeatedString ("</Deep>", 4000) + "</LumivarexSynth>"))),
          "nests elements deeper than 32 levels" },
        { "a preset with a damaged payload",
          [presetOf, noise] (SynthProcessor& p) { loadPresetFile (p, presetOf (noise)); }, "the block is not a state of this synthesizer" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::ProcessorRig target;
        buildPatch (target);
        const auto before = save (*target);
        juce::String said;
        {
            // Captures only while the restore runs: the scope ends before the next save, so
            // nothing written later can add to the count of lines.
            test::CapturedErrorOutput errors;
            c.restoreIt (*target);
            said = errors.text();
        }
        EXPECT_TRUE (save (*target) == before);
        // One line exactly: silence fails, and so does a refusal reported at two levels.
        EXPECT_EQ (juce::StringArray::fromLines (said.trim()).size(), 1) << said;
        EXPECT_TRUE (said.startsWith ("Lumivarex: state refused: ") && said.contains (c.why)) << said;
    }
}
} // namespace
} // namespace lumivarex
