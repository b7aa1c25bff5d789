#include "engine/ProcessorTestRig.h"
#include "library/StateTree.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex
{
namespace
{
juce::MemoryBlock save (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (SynthProcessor& p, const juce::ValueTree& state)
{
    const auto block = makeStateBlock (state);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// What a state may bring beside what the reader knows, in amounts a person's state never holds.
struct Widening
{
    const char* what;
    std::function<void (juce::ValueTree&)> widen;
};

std::vector<Widening> widenings()
{
    return {
        { "attributes on the root", [] (juce::ValueTree& s)
          { for (int i = 0; i < 5000; ++i) s.setProperty ("extra" + juce::String (i), i, nullptr); } },
        { "unknown PARAM children", [] (juce::ValueTree& s)
          {
              for (int i = 0; i < 5000; ++i)
              {
                  juce::ValueTree p (stateIds::param);
                  p.setProperty (stateIds::id, "unknown_" + juce::String (i), nullptr);
                  p.setProperty (stateIds::value, 0.5, nullptr);
                  s.appendChild (p, nullptr);
              }
          } },
        { "one huge attribute", [] (juce::ValueTree& s)
          { s.setProperty ("blob", juce::String::repeatedString ("x", 4 << 20), nullptr); } },
        { "attributes on a PARAM", [] (juce::ValueTree& s)
          {
              auto param = s.getChildWithName (stateIds::param);
              for (int i = 0; i < 5000; ++i)
                  param.setProperty ("extra" + juce::String (i), i, nullptr);
          } },
        { "unknown elements", [] (juce::ValueTree& s)
          {
              for (int i = 0; i < 5000; ++i)
                  s.appendChild (juce::ValueTree ("Stranger"), nullptr);
          } },
        { "second copies of written elements", [] (juce::ValueTree& s)
          {
              for (int i = 0; i < 500; ++i)
                  s.appendChild (s.getChildWithName (stateIds::graphLayout).createCopy(), nullptr);
          } },
    };
}

// What a restore keeps of a state is only what its reader knows: a state widened in any way saves
// exactly as the same state without what was added, so nothing that grows with the additions is
// carried into every later save.
TEST (StateWidth, WhatTheReaderDoesNotKnowIsNotKeptForLaterSaves)
{
    test::ProcessorRig rig;
    const auto plain = parseStateBlock (save (*rig).getData(), (int) save (*rig).getSize());
    ASSERT_TRUE (plain.isValid());
    restore (*rig, plain);
    const auto expected = save (*rig);

    for (const auto& w : widenings())
    {
        SCOPED_TRACE (w.what);
        auto wide = plain.createCopy();
        w.widen (wide);
        restore (*rig, wide);
        const auto saved = save (*rig);
        EXPECT_EQ (saved.getSize(), expected.getSize());
        EXPECT_TRUE (saved == expected);
    }
}
} // namespace
} // namespace lumivarex
