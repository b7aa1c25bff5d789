#pragma once

// Tests of the page's native functions and of the bridge's events on a blank processor: the web
// editor opened with the whole native-function table and the recording page.

#include "graph/NodeRecord.h"
#include "support/WebPageRecorder.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace lumivarex::test
{
class PageFunctionsTest : public ::testing::Test
{
protected:
    WebEditorRig rig;

    void SetUp() override;

    SynthProcessor& synth() const { return *rig.processor; }

    /** Calls a function with an argument object given as JSON text and answers its reply. */
    juce::var call (const char* name, const juce::String& json = "{}") { return rig.page.callAndWait (name, json); }
};

/** Replaces a chain (0..7 an oscillator, 8 the master rack, a branch index) with these nodes
    through the editing protocol. */
void setChainNodes (SynthProcessor& processor, int chainIndex, std::initializer_list<NodeRecord> nodes);
} // namespace lumivarex::test
