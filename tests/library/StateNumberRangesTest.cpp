#include "engine/ProcessorTestRig.h"
#include "library/RichState.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>

namespace lumivarex
{
namespace
{
bool isNumberText (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.-+e") && text.containsAnyOf ("0123456789");
}

// Numbers that say where a record belongs rather than how it sounds: one that is not finite leaves
// its record out, which may well silence the state.
bool placesARecord (const juce::Identifier& name)
{
    static const std::set<juce::String> places { "idx", "nodeCount", "slot", "slotCount", "oscIdx", "nodeIdx", "pointCount" };
    return places.count (name.toString()) > 0;
}

bool carriesText (const juce::Identifier& name)
{
    static const std::set<juce::String> texts { "id", "uuid", "name", "fromId", "toId", "nodeId", "localId", "from", "to",
                                                "filePath", "displayName", "type" };
    return texts.count (name.toString()) > 0;
}

// Elements of one kind: the element's type, and for chain nodes their node type too.
juce::String kindOf (const juce::ValueTree& t)
{
    if (t.hasType (stateIds::oscChainNode))
        return "OscChainNode:" + t.getProperty ("type").toString();
    return t.getType().toString();
}

void collectKinds (const juce::ValueTree& t, std::set<juce::String>& kinds)
{
    for (int i = 0; i < t.getNumProperties(); ++i)
        if (isNumberText (t.getProperty (t.getPropertyName (i)).toString()) && ! carriesText (t.getPropertyName (i)))
        {
            kinds.insert (kindOf (t));
            break;
        }
    for (const auto& child : t)
        collectKinds (child, kinds);
}

// Sets every number attribute of every element of the kind, of the places or of the settings, to
// `value`; answers how many.
int mutateKind (juce::ValueTree t, const juce::String& kind, bool places, const juce::String& value)
{
    int n = 0;
    if (kindOf (t) == kind)
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto name = t.getPropertyName (i);
            if (isNumberText (t.getProperty (name).toString()) && ! carriesText (name) && placesARecord (name) == places)
            {
                t.setProperty (name, value, nullptr);
                ++n;
            }
        }
    for (auto child : t)
        n += mutateKind (child, kind, places, value);
    return n;
}

// The number attributes of the saved state that are not finite or lie beyond any editor's range
// (the largest a 32-bit integer field holds), as "element.attribute=value".
void collectOutOfRange (const juce::ValueTree& t, juce::StringArray& found)
{
    for (int i = 0; i < t.getNumProperties(); ++i)
    {
        const auto name = t.getPropertyName (i);
        const auto text = t.getProperty (name).toString();
        const bool numeric = isNumberText (text) || text.containsIgnoreCase ("inf") || text.containsIgnoreCase ("nan");
        if (! numeric || carriesText (name))
            continue;
        const double v = text.getDoubleValue();
        if (! std::isfinite (v) || std::abs (v) > 2147483648.0)
            found.add (kindOf (t) + "." + name.toString() + "=" + text);
    }
    for (const auto& child : t)
        collectOutOfRange (child, found);
}

struct Played
{
    double peak = 0.0;
    double rms = 0.0;
    bool finite = true;
};

Played play (test::ProcessorRig& rig)
{
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f), &out);
    for (int i = 0; i < 11; ++i)
        rig.render (&out);
    Played p;
    for (float s : out)
        p.finite = p.finite && std::isfinite (s);
    p.peak = test::peak (out);
    p.rms = test::rms (out);
    return p;
}

TEST (StateNumberRanges, EveryNumberOfARichStateIsReadWithinItsRange)
{
    const auto state = test::richState();
    std::set<juce::String> kinds;
    collectKinds (state, kinds);
    juce::StringArray names;
    for (const auto& k : kinds)
        names.add (k);
    std::cout << kinds.size() << " kinds: " << names.joinIntoString (" ") << "\n";
    for (const auto* expected : { "OscChainNode:37", "OscChainNode:39", "OscChainNode:24", "EqZBand", "KnobMod", "GraphLayout",
                                  "Pos", "Size", "ActiveGroup", "GroupDef", "Member", "Conn", "Pt", "instrument", "cell",
                                  "kit", "piece", "sample", "note", "PARAM" })
        EXPECT_EQ (kinds.count (expected), 1u) << expected;

    Played unchanged;
    {
        test::ProcessorRig rig;
        const auto block = makeStateBlock (state);
        rig->setStateInformation (block.getData(), (int) block.getSize());
        unchanged = play (rig);
    }
    ASSERT_TRUE (unchanged.finite);
    ASSERT_GT (unchanged.rms, 0.001);

    // Values that are not finite as a float take the reader's default, so the instance still plays;
    // finite ones beyond the editors' ranges are held to them, which may be silent (a gain of 0).
    const std::map<juce::String, bool> values { { "nan", false }, { "inf", false }, { "-inf", false }, { "1e39", false },
                                                { "1e30", true }, { "-1e30", true } };
    test::ProcessorRig rig;
    for (const auto& kind : kinds)
        for (bool places : { false, true })
            for (const auto& [value, finiteAsFloat] : values)
        {
            SCOPED_TRACE ((kind + (places ? " places" : " settings") + " = " + value).toStdString());
            auto mutated = state.createCopy();
            if (mutateKind (mutated, kind, places, value) == 0)
                continue;
            const auto block = makeStateBlock (mutated);
            rig->setStateInformation (block.getData(), (int) block.getSize());
            // The case before may have run into the output's ceiling; its rest is over by now.
            for (int i = 0; i < 40; ++i)
                rig.render();
            const auto p = play (rig);
            EXPECT_TRUE (p.finite);
            // Every setting at its editor's highest (gains, trims, drives together) is loud, but
            // nowhere near what an unlimited value makes.
            EXPECT_LT (p.peak, 1000.0);
            if (! finiteAsFloat && ! places)
                EXPECT_GT (p.rms, 0.001);

            juce::MemoryBlock saved;
            rig->getStateInformation (saved);
            juce::StringArray outOfRange;
            collectOutOfRange (parseStateBlock (saved.getData(), (int) saved.getSize()), outOfRange);
            EXPECT_TRUE (outOfRange.isEmpty()) << outOfRange.joinIntoString (", ");
        }
}
} // namespace
} // namespace lumivarex
