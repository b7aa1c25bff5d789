#pragma once

// A prepared processor (oscillator 0 routed to "master-out") with the web editor open on it and
// the real table of native functions, for calling functions as the page does and reading what
// they changed and what the page was sent.

#include "engine/ProcessorTestRig.h"
#include "support/WebPageRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivarex::test
{
struct FunctionPage : ProcessorRig
{
    FakeWebPage page;
    std::unique_ptr<SynthEditor> editor;

    FunctionPage();
    ~FunctionPage();

    /** Calls a function, runs the messages it posted and answers its reply (void when none came).
        The page's record keeps what the call sent until clear(). */
    juce::var call (const juce::String& name, const NativeArgs& args);
    /** The same with one argument object given as JSON text. Both wait for the sample loads the
        call started (and any before it) to end. */
    juce::var call (const juce::String& name, const juce::String& argumentObjectJson = "{}");

    /** Waits until the processor's sample loader is idle. */
    void waitForSampleLoads();

    /** The payload of the last finished "state/sampleLoad" event about this file, as the page
        received it after the loads ended and the bridge ticked: {id, path, target, finished, ok,
        progress, error, data}; void when there was none. */
    juce::var loadResult (const juce::File& file);

    /** Replaces a chain (0..7 an oscillator, 8 the master rack, a branch index) with these nodes
        through the editing protocol. */
    void setChain (int chainIndex, const std::vector<NodeRecord>& nodes);

    /** The "graph" object of the last "state/graph" event; void when none was sent. */
    juce::var lastGraphEvent() const;

    /** The bridge of the open editor; its ticks are the tests' to run. */
    WebBridge& bridge() const { return editor->getBridge(); }
    /** Closes the editor, as the host does; the page's record stays. */
    void close() { editor.reset(); }
};

/** A test fixture of one function page. */
class FunctionPageTest : public ::testing::Test
{
protected:
    FunctionPage rig;

    SynthProcessor& synth() const { return *rig.processor; }

    juce::var call (const char* name, const juce::String& json = "{}") { return rig.call (name, json); }
    void setChain (int chainIndex, const std::vector<NodeRecord>& nodes) { rig.setChain (chainIndex, nodes); }
};

/** Test mode switched on for the object's lifetime. A base placed before FunctionPage, so the
    page's table is built with the test-mode functions. */
struct TestModeOn
{
    ScopedEnvironment testMode { "LUMIVAREX_TEST_MODE", "1" };
};

bool isOkReply (const juce::var& reply);
/** The reply's "error" text ("" for none). */
juce::String replyError (const juce::var& reply);
} // namespace lumivarex::test
