/*
 * Checks the conversion of synth state between memory, a ValueTree and a binary block wrapped
 * around XML text. The data under test lives in StateContent: makeRichContent fills one, writeAll
 * turns it into a tree and makeStateBlock into bytes, while parseStateBlock and readAll lead back.
 * Split racks are kept apart from their nodes, in one map keyed by node id that the oscillator
 * chains and the master rack share. The later tests build small trees by hand to pin down how
 * single readers treat missing, surplus and out-of-range input.
 */
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/ChainNodeElement.h"
#include "library/KnobModTree.h"
#include "library/StateTree.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

namespace lumivarex
{
namespace
{
// A bank that keeps the element it last read and writes it back.
class RetainedBankState final : public SampleBankStateSource
{
public:
    explicit RetainedBankState (const juce::Identifier& elementType) : type (elementType) {}

    juce::ValueTree writeBankState (const juce::File&) override
    {
        // A ValueTree is a shared handle whose node can have only one parent, so a copy is handed
        // out and the retained one stays unattached. With nothing retained the result is still a
        // valid element, just one without children.
        return retained.isValid() ? retained.createCopy() : juce::ValueTree (type);
    }
    // The copy keeps later edits to the caller's tree from changing what is retained.
    void readBankState (const juce::ValueTree& element, const juce::File&) override { retained = element.createCopy(); }
    void clearBankState() override { retained = {}; }

private:
    juce::Identifier type;
    juce::ValueTree retained;
};

// Everything the state tree carries that these readers fill, held apart from a processor.
struct StateContent
{
    std::array<NodeChain, numOscillators> chains;
    SplitRackMap racks;
    MasterFxSlots master;
    OscillatorGraphData osc;
    UiStateValues ui;
    // Each bank is given the element type it falls back to when it has nothing retained.
    RetainedBankState sampleRacks { stateIds::sampleRacks };
    RetainedBankState sampleInstruments { stateIds::sampleInstruments };
    RetainedBankState drums { stateIds::drums };

    // Holds pointers into this object, so the result must not outlive it. They are non-const,
    // which is why writeAll takes its content by non-const reference. The last two members stay
    // empty, as RetainedBankState ignores the file it is passed.
    SampleBankStates banks() { return { &sampleRacks, &sampleInstruments, &drums, {}, {} }; }
};

// Builds the whole tree in a fixed child order, so equal content gives equal bytes. The two
// parameter elements are constants: readAll does not read them, and they appear in each tree
// written here.
juce::ValueTree writeAll (StateContent& c)
{
    juce::ValueTree root (stateIds::root);
    for (const char* id : { "amp_level", "osc_1_level" })
    {
        juce::ValueTree p (stateIds::param);
        p.setProperty (stateIds::id, id, nullptr);
        p.setProperty (stateIds::value, 0.75, nullptr);
        root.appendChild (p, nullptr);
    }
    root.appendChild (writeOscChains (c.chains, c.racks), nullptr);
    // With no master effects the writer returns an invalid tree, which must not be appended as a
    // child.
    const auto master = writeMasterFx (c.master, c.racks);
    if (master.isValid())
        root.appendChild (master, nullptr);
    root.appendChild (writeOscParamMods (c.osc), nullptr);
    root.appendChild (writeUiState (c.ui), nullptr);
    root.appendChild (writeCustomShapes (c.osc), nullptr);
    appendSampleBankElements (root, c.banks());
    return root;
}

// Reads into content that may already hold an earlier state; the mutation test reuses one object
// this way. Each reader therefore has to replace or reset what it is responsible for, even when
// its element is absent and it gets an invalid tree.
void readAll (const juce::ValueTree& root, StateContent& c)
{
    // The chain reader and the master reader both add to this map, so it is emptied once, ahead of
    // both. Clearing it between them would lose the racks of the oscillator chains.
    c.racks.clear();
    readOscChains (findLastChildOfType (root, stateIds::oscChains), c.chains, c.racks);
    readMasterFx (findLastChildOfType (root, stateIds::masterFx), c.master, c.racks);
    readOscParamMods (findLastChildOfType (root, stateIds::oscParamMods), c.osc);
    c.ui = readUiState (findLastChildOfType (root, stateIds::uiState));
    readCustomShapes (findLastChildOfType (root, stateIds::customShapes), c.osc);
    readSampleBankElements (root, c.banks());
}

// Callers pass different values (300 in a chain, 180 in the master rack), so a mix-up between the
// two splits shows in the checks.
NodeRecord splitWith (float fc1)
{
    auto r = makeFxSplitNode();
    r.fxs_fc1 = fc1;
    r.fxs_gain[1] = 0.5f;
    return r;
}

// Fills at least one entry of each kind the readers restore, mostly at indices other than zero, so
// that a reader which ignores an index puts the value in the wrong place and is caught.
std::unique_ptr<StateContent> makeRichContent()
{
    auto c = std::make_unique<StateContent>();
    auto& chain = c->chains[1];
    chain.nodeCount = 6;
    chain.nodes[0] = makeEqualizerZNode();
    chain.nodes[0].bandCount = 6;
    chain.nodes[0].bands[4].gainDb = 3.5f;
    chain.nodes[1] = makeMaximizerZNode();
    chain.nodes[1].mz_ircIIIMode = 3;
    chain.nodes[1].mz_softClipMode = 2;
    chain.nodes[2] = splitWith (300.0f);
    chain.nodes[3] = makeTapeEchoGNode();
    chain.nodes[3].paramMods[2].enabled = true;
    chain.nodes[4] = makeHarmonizerNode();
    chain.nodes[5].type = NodeType::Drums;
    chain.nodes[5].drumsSlot = 3;

    // The rack is found through the id of the split node, so the node has to be in place before
    // this lookup. Branches 0 and 2 are filled and branch 1 stays empty, which checks that branch
    // positions survive a gap.
    auto& rack = c->racks[chain.nodes[2].id];
    rack.nodeCount[0] = 2;
    rack.branches[0][0] = makeTwinDelayGNode();
    rack.branches[0][1] = makeVintageCompressorZNode();
    rack.nodeCount[2] = 1;
    rack.branches[2][0] = makeShimmerGNode();

    c->chains[6].nodeCount = 1;
    c->chains[6].nodes[0] = makeModulatedFdnReverbGNode();

    c->master.slotCount = 2;
    c->master.slots[0] = makeVintageLimiterZNode();
    c->master.slots[1] = splitWith (180.0f);
    // Indexing the map creates the rack. The count is 1 while the node itself keeps its default
    // record, so a default node inside a branch is written as well.
    c->racks[c->master.slots[1].id].nodeCount[1] = 1;

    // This is a copy, so the edits take effect only once setOscParamMods stores it again.
    auto mods = c->osc.getOscParamMods (2);
    mods[7].enabled = true;
    mods[7].bpm = 140.0f;
    c->osc.setOscParamMods (2, mods);
    CustomShapeRecord shape {};
    shape.pointCount = 3;
    shape.pointX[1] = 0.5f;
    shape.pointY[1] = -0.25f;
    shape.pointX[2] = 1.0f;
    c->osc.setOscCustomShape (4, shape);

    c->ui.visibleOscCount = 3;
    c->ui.oscEnabled[5] = false;
    c->ui.oscExpanded[1] = true;
    c->ui.chainExpanded[1][3] = true;

    juce::ValueTree kits (stateIds::drums);
    kits.appendChild (juce::ValueTree ("Kit"), nullptr);
    c->drums.readBankState (kits, {});
    return c;
}

juce::MemoryBlock blockOf (StateContent& c) { return makeStateBlock (writeAll (c)); }

// Pins the layout: a 4-byte magic number, a 4-byte length, the XML text and one zero byte. The
// length counts the text alone, hence the block size minus 9 (8 for the header, 1 for the zero).
TEST (StateTreeTest, BlockHasMagicLengthXmlAndZeroByte)
{
    auto c = makeRichContent();
    const auto block = blockOf (*c);
    // Stops here on a short block, since the size is unsigned and subtracting 9 from less would
    // wrap to a huge number.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_TRUE (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), 5) == "<?xml");
}

TEST (StateTreeTest, WriteReadWriteGivesIdenticalBytes)
{
    auto c = makeRichContent();
    const auto first = blockOf (*c);

    auto restored = std::make_unique<StateContent>();
    const auto tree = parseStateBlock (first.getData(), static_cast<int> (first.getSize()));
    ASSERT_TRUE (tree.isValid());
    readAll (tree, *restored);
    const auto second = blockOf (*restored);
    // Equal bytes cover each written field at once, but a field that the writer leaves out would
    // be missing from both blocks and go unnoticed. The single checks below compare with the
    // values set in makeRichContent to close that gap.
    EXPECT_TRUE (first == second);

    // What the readers brought back.
    const auto& chain = restored->chains[1];
    EXPECT_EQ (chain.nodeCount, 6);
    EXPECT_EQ (chain.nodes[0].bands[4].gainDb, 3.5f);
    EXPECT_EQ (chain.nodes[1].mz_ircIIIMode, 3);
    EXPECT_EQ (chain.nodes[1].mz_softClipMode, 2);
    EXPECT_EQ (chain.nodes[5].drumsSlot, 3);
    // Looking up by the restored node's id also checks that the id in the chain and the key of the
    // rack still agree after reading; at() throws if they don't.
    const auto& rack = restored->racks.at (chain.nodes[2].id);
    EXPECT_EQ (rack.nodeCount[0], 2);
    EXPECT_EQ (rack.branches[0][1].type, NodeType::VintageCompressorZ);
    EXPECT_EQ (rack.nodeCount[2], 1);
    EXPECT_EQ (restored->master.slotCount, 2);
    EXPECT_EQ (restored->master.slots[1].fxs_fc1, 180.0f);
    EXPECT_EQ (restored->osc.getOscParamMods (2)[7].bpm, 140.0f);
    EXPECT_EQ (restored->osc.getOscCustomShape (4).pointCount, 3);
    EXPECT_EQ (restored->osc.getOscCustomShape (4).pointY[1], -0.25f);
    EXPECT_EQ (restored->ui.visibleOscCount, 3);
    EXPECT_FALSE (restored->ui.oscEnabled[5]);
    EXPECT_TRUE (restored->ui.chainExpanded[1][3]);
}

TEST (StateTreeTest, JunkTruncatedAndForeignBlocksYieldNoTree)
{
    auto c = makeRichContent();
    const auto good = blockOf (*c);
    const auto* bytes = static_cast<const char*> (good.getData());
    const int size = static_cast<int> (good.getSize());

    EXPECT_FALSE (parseStateBlock (nullptr, 100).isValid());
    EXPECT_FALSE (parseStateBlock (bytes, 0).isValid());
    // Eight bytes hold the header and nothing else.
    EXPECT_FALSE (parseStateBlock (bytes, 8).isValid());
    EXPECT_FALSE (parseStateBlock (bytes, size / 2).isValid());   // cut inside the XML

    // Works on a copy, so the good block stays intact. Flipping the lowest bit turns the first
    // byte from 0x56 into 0x57 and leaves the rest valid.
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] ^= 0x01;
    EXPECT_FALSE (parseStateBlock (wrongMagic.getData(), size).isValid());

    // The header is correct here: the right magic number and a length of 16, which is exactly the
    // size of the text that follows. Only the XML parse itself can refuse this block.
    const char junk[] = "\x56\x43\x32\x21\x10\x00\x00\x00<<<not xml>>>>>>\0";
    EXPECT_FALSE (parseStateBlock (junk, static_cast<int> (sizeof (junk))).isValid());

    // A well-formed block with real chains inside, under a root of another type, so the root type
    // has to be the reason for refusal.
    juce::ValueTree foreign ("SomeOtherPlugin");
    foreign.appendChild (writeOscChains (c->chains, c->racks), nullptr);
    const auto foreignBlock = makeStateBlock (foreign);
    EXPECT_FALSE (parseStateBlock (foreignBlock.getData(), static_cast<int> (foreignBlock.getSize())).isValid());
}

// Text nested far deeper than a state is written is refused before the parser (which recurses
// once per level) reads it; here on a small stack, which the old parse overflowed. Nesting that
// only appears once the text is decoded counts too: the parser reads an over-long UTF-8 form of
// '<' or '>', and a stray byte of either's low bits, as that character.
TEST (StateTreeTest, DeeplyNestedTextIsRefusedAsTheParserWouldReadIt)
{
    auto c = makeRichContent();
    const auto good = blockOf (*c);
    // Drops the 8 header bytes and the closing zero, leaving the bare XML.
    const std::string text (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
    // Rebuilds a block around altered text with a matching length, so that a refusal cannot come
    // from the header.
    const auto wrapped = [] (const std::string& xml)
    {
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) xml.size());
        block.write (xml.data(), xml.size());
        block.writeByte (0);
        return block.getMemoryBlock();
    };
    // Inserts the nested elements just before the closing root tag, which keeps the rest of the
    // state in place. If that tag were not found, insert would throw instead of producing a
    // harmless text.
    const auto nestedInside = [&text] (const std::string& open, const std::string& close, int depth)
    {
        std::string inner;
        for (int i = 0; i < depth; ++i)
            inner += open;
        for (int i = 0; i < depth; ++i)
            inner += close;
        auto xml = text;
        return xml.insert (xml.rfind ("</LumivarexSynth>"), inner);
    };

    // In the third case the bytes C0 BC carry the payload bits 0x3C, which is '<', and C0 BE carry
    // 0x3E, which is '>'. In the fourth, the low six bits of a lone BC or BE give the same two
    // values. A depth count that looks only for plain '<' bytes would find no nesting in either.
    const struct
    {
        const char* name;
        std::string xml;
    } cases[] = {
        { "100,000 levels", nestedInside ("<m>", "</m>", 100000) },
        { "4,000 levels", nestedInside ("<m x=\"1\">", "</m>", 4000) },
        { "over-long '<' and '>'", nestedInside ("\xC0\xBCm\xC0\xBE", "\xC0\xBC/m\xC0\xBE", 100000) },
        { "stray bytes read as '<' and '>'", nestedInside ("\xBCm\xBE", "\xBC/m\xBE", 100000) },
    };
    for (const auto& deep : cases)
    {
        const auto block = wrapped (deep.xml);
        // Starts as true, so the check also fails if the lambda never runs.
        bool parsed = true;
        test::runOnSmallStack ([&] { parsed = parseStateBlock (block.getData(), (int) block.getSize()).isValid(); });
        EXPECT_FALSE (parsed) << deep.name;
    }

    // Levels the writer never uses, within the limit, are read.
    const auto shallow = wrapped (nestedInside ("<m>", "</m>", 20));
    // Serves as the control: the same helpers give a readable block at 20 levels, so it is the
    // depth that gets the plain cases above refused.
    EXPECT_TRUE (parseStateBlock (shallow.getData(), (int) shallow.getSize()).isValid());
}

// Checks the limits that must hold after any successful read, whatever numbers the text contained.
// Counts and slots are later used as array indices, so a value beyond these limits would reach
// outside the fixed arrays.
void expectWithinCapacities (const StateContent& c)
{
    // A type outside the known ids is kept as read (it passes its input); the rest is limited.
    const auto checkRecord = [] (const NodeRecord& r)
    {
        EXPECT_GE (r.bandCount, 0);
        EXPECT_LE (r.bandCount, EqualizerZBlock::maxBands);
        // The lowest permitted value is -1 rather than 0.
        EXPECT_GE (r.sampleRackSlot, -1);
        EXPECT_LT (r.drumsSlot, 16);
        for (const auto& m : r.paramMods)
        {
            // A modulation curve needs at least two points, unlike a custom shape, which may have
            // none.
            EXPECT_GE (m.pointCount, 2);
            EXPECT_LE (m.pointCount, KnobModSettings::maxPoints);
        }
    };
    for (const auto& chain : c.chains)
    {
        EXPECT_GE (chain.nodeCount, 0);
        EXPECT_LE (chain.nodeCount, NodeChain::maxNodes);
        for (int i = 0; i < chain.usedNodeCount(); ++i)
            checkRecord (chain.nodes[i]);
    }
    EXPECT_GE (c.master.slotCount, 0);
    EXPECT_LE (c.master.slotCount, MasterFxSlots::maxSlots);
    for (int s = 0; s < c.master.slotCount; ++s)
        EXPECT_TRUE (isRackableNodeType (c.master.slots[s].type));
    // Racks belong to either the chains or the master effects, and the same limits apply to both.
    // A split inside a branch is not allowed, so nesting stops at one level.
    for (const auto& [id, rack] : c.racks)
        for (int b = 0; b < SplitRack::numBranches; ++b)
        {
            EXPECT_GE (rack.nodeCount[b], 0);
            EXPECT_LE (rack.nodeCount[b], SplitRack::maxBranchNodes);
            for (int n = 0; n < rack.nodeCount[b]; ++n)
                EXPECT_NE (rack.branches[b][n].type, NodeType::FxSplit);
        }
    EXPECT_GE (c.ui.visibleOscCount, 1);
    EXPECT_LE (c.ui.visibleOscCount, numOscillators);
    for (int o = 0; o < numOscillators; ++o)
    {
        const int pc = c.osc.getOscCustomShape (o).pointCount;
        EXPECT_GE (pc, 0);
        EXPECT_LE (pc, CustomShapeRecord::maxPoints);
    }
}

// Damages a good block at random until the time is up. Each variant must either be refused or be
// read into content that stays within the capacities.
TEST (StateTreeTest, RandomMutationsOfARealStateNeverCrashOrOverflow)
{
    auto source = makeRichContent();
    const auto good = blockOf (*source);
    const auto* original = static_cast<const char*> (good.getData());
    const int size = static_cast<int> (good.getSize());

    // Gathers the digits of the text only, skipping the header and the final zero. Editing just
    // these mostly leaves the XML well formed, so the changed numbers get past the parser and
    // reach the readers.
    std::vector<int> digitPositions;
    for (int i = 8; i < size - 1; ++i)
        if (juce::CharacterFunctions::isDigit (original[i]))
            digitPositions.push_back (i);
    ASSERT_FALSE (digitPositions.empty());

    // With a fixed seed the sequence of mutations is the same on each run; only how far it gets
    // depends on the speed of the machine.
    std::mt19937 rng (1234);
    // Reused for all rounds, so content left over from an earlier state must not break the limits
    // after a later one.
    auto target = std::make_unique<StateContent>();
    int parsed = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (1800);
    juce::MemoryBlock mutated;
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Starts again from the good block, so damage does not add up over the rounds.
        mutated = good;
        auto* bytes = static_cast<char*> (mutated.getData());
        int length = size;
        const int kind = static_cast<int> (rng() % 4);
        const int edits = 1 + static_cast<int> (rng() % 8);
        for (int e = 0; e < edits; ++e)
        {
            if (kind == 0)        // numbers replaced: parseable states with hostile values
                bytes[digitPositions[rng() % digitPositions.size()]] = "0123456789-9"[rng() % 12];
            else if (kind == 1)   // any byte
                bytes[rng() % static_cast<unsigned> (size)] = static_cast<char> (rng());
            else if (kind == 2)   // a number made huge or negative
            {
                const int p = digitPositions[rng() % digitPositions.size()];
                const char* repl[] = { "9999", "-999", "-1" };
                const char* r = repl[rng() % 3];
                // Overwrites digits in place and stops where the original number ends, so quotes
                // and tags stay whole. For example, "9999" placed on the 7 of 0.75 gives 0.99,
                // because the closing quote ends the loop after two digits.
                for (int k = 0; r[k] != 0 && p + k < size - 1 && juce::CharacterFunctions::isDigit (original[p + k]); ++k)
                    bytes[p + k] = r[k];
            }
        }
        if (kind == 3)            // truncated, length field kept or cut too
        {
            // Only the length passed to the parser shrinks; the buffer keeps its full size.
            length = static_cast<int> (rng() % static_cast<unsigned> (size));
            if (rng() % 2 == 0 && length >= 8)
            {
                // Makes the header agree with the cut: a length of 500 stores 491. At 8 bytes the
                // result would be negative, so it is held at 0. The swap keeps the field
                // little-endian on any host.
                const auto cut = juce::ByteOrder::swapIfBigEndian (static_cast<uint32_t> (juce::jmax (0, length - 9)));
                std::memcpy (bytes + 4, &cut, sizeof (cut));
            }
        }

        const auto tree = parseStateBlock (bytes, length);
        if (! tree.isValid())
        {
            ++refused;
            continue;
        }
        ++parsed;
        readAll (tree, *target);
        expectWithinCapacities (*target);
        // Ends at the first failure, as later rounds would only repeat similar messages until the
        // deadline.
        if (::testing::Test::HasFailure())
            break;
    }
    // Guards the test itself: if nearly all variants were refused, or nearly all accepted, one of
    // the two paths would hardly have been tried.
    EXPECT_GT (parsed, 20);
    EXPECT_GT (refused, 5);
}

TEST (StateTreeTest, ChainWithAMissingNodeKeepsADefaultRecordThere)
{
    NodeChain chain;
    chain.nodeCount = 3;
    chain.nodes[0] = makeTapeEchoGNode();
    chain.nodes[2] = makePsycheDelayGNode();
    auto el = writeOscChain (chain, 0);
    // Takes out the element of the middle node. The last node must still come back at index 2, so
    // its position has to come from the element's own index and not from its place among the
    // children.
    el.removeChild (1, nullptr);

    auto back = std::make_unique<NodeChain>();
    readChainNodes (el, *back);
    EXPECT_EQ (back->nodeCount, 3);
    EXPECT_EQ (back->nodes[0].type, NodeType::TapeEchoG);
    EXPECT_EQ (back->nodes[1].type, 0);
    EXPECT_EQ (back->nodes[2].type, NodeType::PsycheDelayG);

    // The count is limited at both ends: 500 becomes the capacity and -3 becomes 0. Both reads go
    // into the chain that was filled above.
    el.setProperty (stateIds::nodeCount, 500, nullptr);
    readChainNodes (el, *back);
    EXPECT_EQ (back->nodeCount, NodeChain::maxNodes);
    el.setProperty (stateIds::nodeCount, -3, nullptr);
    readChainNodes (el, *back);
    EXPECT_EQ (back->nodeCount, 0);
}

TEST (StateTreeTest, MasterRackKeepsRackableNodesPackedWithTheirBranches)
{
    auto c = std::make_unique<StateContent>();
    c->master.slotCount = 3;
    c->master.slots[0] = makeTwinDelayGNode();
    // This type may not sit in the master rack, so it has to vanish on the way. The split behind
    // it then moves from slot 2 to slot 1, and its branches must still be found through its id.
    c->master.slots[1].type = NodeType::Vst3Plugin;
    c->master.slots[2] = splitWith (123.0f);
    c->racks[c->master.slots[2].id].nodeCount[1] = 1;
    c->racks[c->master.slots[2].id].branches[1][0] = makeTapeEchoGNode();
    const auto el = writeMasterFx (c->master, c->racks);
    // An empty master rack yields no element, the case writeAll tests for.
    EXPECT_FALSE (writeMasterFx (MasterFxSlots(), {}).isValid());

    MasterFxSlots rack;
    SplitRackMap racks;
    readMasterFx (el, rack, racks);
    EXPECT_EQ (rack.slotCount, 2);
    EXPECT_EQ (rack.slots[1].type, NodeType::FxSplit);
    EXPECT_EQ (rack.slots[1].fxs_fc1, 123.0f);
    ASSERT_EQ (racks.count (rack.slots[1].id), 1u);
    EXPECT_EQ (racks.at (rack.slots[1].id).nodeCount[1], 1);
    EXPECT_EQ (racks.at (rack.slots[1].id).branches[1][0].type, NodeType::TapeEchoG);

    // Without an element the rack is emptied, rather than keeping the two slots read before.
    readMasterFx (juce::ValueTree(), rack, racks);
    EXPECT_EQ (rack.slotCount, 0);
}

TEST (StateTreeTest, BranchesAcceptAtMostEightNodesAndNoNestedSplit)
{
    juce::ValueTree chainEl (stateIds::oscChain);
    juce::ValueTree splitEl (stateIds::splitRack);
    splitEl.setProperty (stateIds::slot, 4, nullptr);
    juce::ValueTree branch (stateIds::branch);
    branch.setProperty (stateIds::idx, 7, nullptr);   // clamped to branch 2
    branch.setProperty (stateIds::nodeCount, 8, nullptr);
    for (int i = 0; i < 10; ++i)
    {
        NodeRecord r = i == 1 ? makeFxSplitNode() : makeTapeEchoGNode();
        // Tags each node with its position, so the order of the survivors can be read off
        // afterwards.
        r.p[0] = static_cast<float> (i);
        branch.appendChild (writeChainNode (r, i), nullptr);
    }
    splitEl.appendChild (branch, nullptr);
    chainEl.appendChild (splitEl, nullptr);

    SplitRack rack;
    readSplitRack (chainEl, 3, rack);
    EXPECT_EQ (rack.nodeCount[2], 0);   // no rack for slot 3
    readSplitRack (chainEl, 4, rack);
    ASSERT_EQ (rack.nodeCount[2], 8);
    // Ten nodes are offered. Number 1 is a split and is skipped, the following ones close the gap,
    // and after number 8 the branch holds its eight, so number 9 is left out.
    const float expected[] = { 0, 2, 3, 4, 5, 6, 7, 8 };
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (rack.branches[2][n].p[0], expected[n]);
}

TEST (StateTreeTest, UiStateAndShapesAreLimited)
{
    juce::ValueTree ui (stateIds::uiState);
    ui.setProperty (stateIds::visibleOscCount, 0, nullptr);
    EXPECT_EQ (readUiState (ui).visibleOscCount, 1);
    ui.setProperty (stateIds::visibleOscCount, 12, nullptr);
    EXPECT_EQ (readUiState (ui).visibleOscCount, 8);
    // Only the last pair is in range. The others must be ignored, not wrapped: 8 modulo 8
    // oscillators, or 64 modulo 64 nodes, would both end up at [0][0], which is checked to be
    // false below.
    for (const auto& [o, n] : { std::pair<int, int> { 8, 0 }, { 0, 64 }, { -1, 3 }, { 2, 63 } })
    {
        juce::ValueTree mod (stateIds::chainMod);
        mod.setProperty (stateIds::oscIdx, o, nullptr);
        mod.setProperty (stateIds::nodeIdx, n, nullptr);
        mod.setProperty (stateIds::expanded, true, nullptr);
        ui.appendChild (mod, nullptr);
    }
    const auto values = readUiState (ui);
    EXPECT_TRUE (values.chainExpanded[2][63]);
    EXPECT_FALSE (values.chainExpanded[0][0]);
    // Nothing in the element mentions oscillator 7, so this is the default.
    EXPECT_TRUE (values.oscEnabled[7]);

    auto data = std::make_unique<OscillatorGraphData>();
    juce::ValueTree shapes (stateIds::customShapes);
    // Both shapes carry 40 points and differ only in the stated count. A count of 40 is cut to 32,
    // keeping the first points (index 31 has x = 0.31), and -5 becomes 0.
    for (const auto& [osc, count] : { std::pair<int, int> { 0, 40 }, { 1, -5 } })
    {
        juce::ValueTree sh (stateIds::shape);
        sh.setProperty (stateIds::idx, osc, nullptr);
        sh.setProperty (stateIds::pointCount, count, nullptr);
        for (int i = 0; i < 40; ++i)
        {
            juce::ValueTree p (stateIds::pt);
            p.setProperty (stateIds::x, i * 0.01, nullptr);
            sh.appendChild (p, nullptr);
        }
        shapes.appendChild (sh, nullptr);
    }
    readCustomShapes (shapes, *data);
    EXPECT_EQ (data->getOscCustomShape (0).pointCount, 32);
    EXPECT_FLOAT_EQ (data->getOscCustomShape (0).pointX[31], 0.31f);
    EXPECT_EQ (data->getOscCustomShape (1).pointCount, 0);
}

TEST (StateTreeTest, HostedPluginPartRoundTripsAndDropsUnusableEntries)
{
    HostedPluginState plugin;
    plugin.identifier = "VST3-Thing-1234";
    plugin.displayName = "Thing";
    plugin.isInstrument = true;
    // The explicit size matters, since the data contains a zero byte at which a string length
    // would stop. It also checks that arbitrary bytes survive being stored as text.
    plugin.stateBlock.append ("\x01\x02\x00\xff", 4);
    plugin.exposedFlags = { { 3, false }, { 5, true }, { 20, true } };
    HostedParamModState mod;
    mod.paramIdx = 7;
    mod.baseNorm = 0.25;
    mod.settings.enabled = true;
    mod.settings.bpm = 99.0f;
    plugin.paramMods.push_back (mod);
    // Left at its defaults apart from the index. Such an entry is not written, so only the one for
    // parameter 7 returns.
    HostedParamModState idle;
    idle.paramIdx = 8;
    plugin.paramMods.push_back (idle);

    auto node = writeChainNode (NodeRecord(), 0);
    writeHostedPluginPart (node, plugin);
    // Eight children come from writeChainNode, two are the flags of 3 and 20, and one is the
    // enabled modulation.
    EXPECT_EQ (node.getNumChildren(), 8 + 2 + 1);   // the flag of 5 follows the default rule

    juce::ValueTree bad (stateIds::pluginParamExposed);
    bad.setProperty (stateIds::idx, -2, nullptr);
    node.appendChild (bad, nullptr);

    // Goes through XML text, where properties turn into strings, so the readers must convert them
    // back to numbers, flags and binary data.
    const auto back = readHostedPluginPart (juce::ValueTree::fromXml (node.toXmlString()));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->displayName, "Thing");
    EXPECT_TRUE (back->isInstrument);
    EXPECT_TRUE (back->stateBlock == plugin.stateBlock);
    // Only 3 and 20 were stored as exceptions. The answers for 0 (exposed) and 16 (not exposed)
    // come from the default rule.
    EXPECT_FALSE (back->isExposed (3));
    EXPECT_TRUE (back->isExposed (0));
    EXPECT_TRUE (back->isExposed (20));
    EXPECT_FALSE (back->isExposed (16));
    ASSERT_EQ (back->paramMods.size(), 1u);
    EXPECT_EQ (back->paramMods[0].paramIdx, 7);
    EXPECT_EQ (back->paramMods[0].baseNorm, 0.25);
    EXPECT_EQ (back->paramMods[0].settings.bpm, 99.0f);

    // A node without a hosted part gives no value at all, as opposed to an empty plugin state.
    EXPECT_FALSE (readHostedPluginPart (writeChainNode (NodeRecord(), 0)).has_value());
}

TEST (StateTreeTest, LookupsRemovalAndRetainedBanks)
{
    juce::ValueTree root (stateIds::root);
    juce::ValueTree p (stateIds::param);
    p.setProperty (stateIds::id, "osc_2_waveform", nullptr);
    root.appendChild (p, nullptr);
    juce::ValueTree extra ("Unknown");
    root.appendChild (extra, nullptr);
    juce::ValueTree drumsA (stateIds::drums), drumsB (stateIds::drums);
    drumsA.appendChild (juce::ValueTree ("A"), nullptr);
    drumsB.appendChild (juce::ValueTree ("B"), nullptr);
    root.appendChild (drumsA, nullptr);
    root.appendChild (drumsB, nullptr);
    root.appendChild (juce::ValueTree (stateIds::uiState), nullptr);

    // Comparing two ValueTrees tests whether they refer to the same node, so this expects the
    // child itself and not a copy.
    EXPECT_EQ (readParamChild (root, "osc_2_waveform"), p);
    EXPECT_FALSE (readParamChild (root, "osc_3_waveform").isValid());

    RetainedBankState racks (stateIds::sampleRacks), instruments (stateIds::sampleInstruments), drums (stateIds::drums);
    juce::ValueTree racksEl (stateIds::sampleRacks);
    racksEl.appendChild (juce::ValueTree ("Rack"), nullptr);
    // Loaded beforehand so that the clearing below has something to remove.
    racks.readBankState (racksEl, {});
    const SampleBankStates banks { &racks, &instruments, &drums, {}, {} };
    readSampleBankElements (root, banks);   // no "sampleRacks": that bank is freed; drums from the last child

    juce::ValueTree out (stateIds::root);
    appendSampleBankElements (out, banks);
    // The cleared rack bank and the never loaded instrument bank hand over childless elements, and
    // these are expected to be left out.
    ASSERT_EQ (out.getNumChildren(), 1);
    EXPECT_TRUE (out.getChild (0).hasType (stateIds::drums));
    EXPECT_TRUE (out.getChild (0).getChild (0).hasType ("B"));

    removeWrittenChildren (root);   // the first "drums" and the "UIState" go
    // Five children become three: the parameter, the unknown element and the second "drums". At
    // most one element of a type is removed, and content of unknown type is kept.
    ASSERT_EQ (root.getNumChildren(), 3);
    EXPECT_TRUE (root.getChild (1).hasType ("Unknown"));
    EXPECT_EQ (root.getChild (2), drumsB);
}
} // namespace
} // namespace lumivarex
