// Every edit the page makes is taken back by Undo and made again by Redo, compared as the saved
// state a host stores: a sweep over every host parameter set as the page's sliders set it, and
// seeded random sequences of edits with Undo and Redo between them.

#include "platform/Environment.h"
#include "support/FunctionPage.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::FunctionPage;
using test::isOkReply;

juce::MemoryBlock savedState (SynthProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String idOf (juce::AudioProcessorParameter& parameter)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    return ranged != nullptr ? ranged->getParameterID() : juce::String();
}

juce::String setNormalisedArgs (const juce::String& id, float value)
{
    return "{\"paramId\": \"" + id + "\", \"norm01\": " + juce::String (value, 4) + "}";
}

// A normalised value that moves the parameter, as a slider dragged away from it leaves it.
float valueAwayFrom (juce::AudioProcessorParameter& parameter, float wanted)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    const float current = ranged->convertFrom0to1 (parameter.getValue());
    for (float candidate : { wanted, 0.81f, 0.07f, 1.0f, 0.0f })
        if (ranged->convertFrom0to1 (candidate) != current)
            return candidate;
    return wanted;
}

// Each parameter from where the one before left the patch: set, undone, redone.
TEST (UndoRedoSweep, EveryHostParameterSetFromThePageIsUndoneAndRedone)
{
    FunctionPage page;
    juce::StringArray notUndone, notRedone;
    int swept = 0;
    for (auto* parameter : page->getParameters())
    {
        const auto id = idOf (*parameter);
        ASSERT_TRUE (id.isNotEmpty());
        page->undoHistory.endTransaction();   // a pause before the edit
        const auto before = savedState (*page);
        ASSERT_TRUE (isOkReply (page.call ("paramSetNormalized", setNormalisedArgs (id, valueAwayFrom (*parameter, 0.37f))))) << id;
        const auto edited = savedState (*page);
        if (edited == before)
        {
            ADD_FAILURE() << id << " did not move";
            continue;
        }
        ++swept;
        ASSERT_TRUE (isOkReply (page.call ("undo")));
        if (savedState (*page) != before)
            notUndone.add (id);
        ASSERT_TRUE (isOkReply (page.call ("redo")));
        if (savedState (*page) != edited)
            notRedone.add (id);
    }
    EXPECT_EQ (swept, 179);
    EXPECT_EQ (notUndone.joinIntoString (" "), "");
    EXPECT_EQ (notRedone.joinIntoString (" "), "");
}

// What one random edit of the patch does, through the page's functions.
void randomEdit (FunctionPage& page, juce::Random& random)
{
    auto& parameters = page->getParameters();
    const int nodes = page->model().chains[0].usedNodeCount();
    switch (random.nextInt (6))
    {
        case 0:
        case 1:
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];
            const float value = valueAwayFrom (*parameter, random.nextFloat());
            ASSERT_TRUE (isOkReply (page.call ("paramSetNormalized", setNormalisedArgs (idOf (*parameter), value))));
            break;
        }
        case 2:
        {
            // Classic effects: none holds samples or plug-ins, which the history cannot take back.
            static constexpr int types[] = { 0, 1, 2, 3, 6, 7, 8, 9 };
            if (nodes < 12)
            {
                const auto type = types[random.nextInt ((int) std::size (types))];
                ASSERT_TRUE (isOkReply (page.call ("chainAddNode", "{\"oscIdx\": 0, \"typeId\": " + juce::String (type) + "}")));
                break;
            }
            [[fallthrough]];
        }
        case 3:
            if (nodes > 0)
            {
                const auto args = "{\"oscIdx\": 0, \"nodeIdx\": " + juce::String (random.nextInt (nodes)) + ", \"paramIdx\": "
                                  + juce::String (random.nextInt (4)) + ", \"value\": " + juce::String (random.nextFloat(), 3) + "}";
                ASSERT_TRUE (isOkReply (page.call (random.nextBool() ? "chainSetNodeParam" : "chainRemoveNode", args)));
                break;
            }
            [[fallthrough]];
        case 4:
            ASSERT_TRUE (isOkReply (page.call ("graphSetNodePosition", "{\"nodeId\": \"osc-0\", \"x\": " + juce::String (random.nextInt (900))
                                                                            + ", \"y\": " + juce::String (random.nextInt (500)) + "}")));
            break;
        default:
            ASSERT_TRUE (isOkReply (page.call ("modulationCreate")));
            break;
    }
}

// Random sequences of 30 edits, with Undo and Redo between them: each Undo gives back the state
// before the step it takes back, each Redo the state after it, and an edit after an Undo drops
// the steps that were undone. 40 seeds in the suite (seed 10 redoes a Release change made from its
// default); LUMIVAREX_UNDO_SEQUENCES sweeps more from a tool.
TEST (UndoRedoSweep, RandomEditSequencesUndoAndRedoToTheStatesTheyPassed)
{
    const int sequences = (int) platform::readEnvironmentNumber ("LUMIVAREX_UNDO_SEQUENCES", 40, 40, 1 << 20);
    for (int seed = 1; seed <= sequences; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        FunctionPage page;
        juce::Random random (seed);
        page->undoHistory.endTransaction();
        std::vector<juce::MemoryBlock> states { savedState (*page) };
        size_t at = 0;
        for (int edits = 0; edits < 30;)
        {
            const int choice = random.nextInt (10);
            if (choice < 2 && at > 0)
            {
                ASSERT_TRUE (isOkReply (page.call ("undo")));
                --at;
                ASSERT_TRUE (savedState (*page) == states[at]) << "undo to step " << at << " after " << edits << " edits";
            }
            else if (choice < 4 && at + 1 < states.size())
            {
                ASSERT_TRUE (isOkReply (page.call ("redo")));
                ++at;
                ASSERT_TRUE (savedState (*page) == states[at]) << "redo to step " << at << " after " << edits << " edits";
            }
            else
            {
                randomEdit (page, random);
                ++edits;
                auto state = savedState (*page);
                page->undoHistory.endTransaction();   // the pause after an edit, so each is a step
                if (state == states[at])
                    continue;   // an edit that changed nothing is no step
                states.resize (at + 1);
                states.push_back (std::move (state));
                ++at;
            }
        }
        // Every step back to the start, and forward again to the end.
        for (; at > 0; --at)
        {
            ASSERT_TRUE (isOkReply (page.call ("undo")));
            ASSERT_TRUE (savedState (*page) == states[at - 1]) << "undo of all, at step " << at;
        }
        for (; at + 1 < states.size(); ++at)
        {
            ASSERT_TRUE (isOkReply (page.call ("redo")));
            ASSERT_TRUE (savedState (*page) == states[at + 1]) << "redo of all, at step " << at;
        }
    }
}
} // namespace
} // namespace lumivarex
