/*
 * Drives the editor's native functions through the recorded page and lets a test read the outcome
 * once sample loading has settled.
 */
#include "support/FunctionPage.h"

#include "model/ChainEditing.h"
#include "web/functions/NativeFunctionTable.h"

#include <algorithm>

namespace lumivarex::test
{
FunctionPage::FunctionPage()
{
    // Tests run the bridge's ticks themselves.
    editor = openRecordingEditor (*processor, page, addNativeFunctions, addTestModeNativeFunctions);
}

FunctionPage::~FunctionPage()
{
    // The editor goes while the page and the processor still exist; after close() this does
    // nothing.
    editor.reset();
}

juce::var FunctionPage::call (const juce::String& name, const NativeArgs& args)
{
    auto reply = page.callAndWait (name, args);
    waitForSampleLoads();
    return reply;
}

juce::var FunctionPage::call (const juce::String& name, const juce::String& argumentObjectJson)
{
    auto reply = page.callAndWait (name, argumentObjectJson);
    waitForSampleLoads();
    return reply;
}

void FunctionPage::waitForSampleLoads()
{
    // A wait that runs out is recorded as a test failure, but the caller still continues.
    EXPECT_TRUE (processor->model().sampleLoader.waitUntilIdle (60000)) << "sample loads still running";
}

juce::var FunctionPage::loadResult (const juce::File& file)
{
    waitForSampleLoads();
    bridge().timerCallback();
    juce::var last;
    // Later matches overwrite earlier ones, so the newest finished event for the file wins;
    // progress events are passed over.
    for (const auto& event : page.events ("state/sampleLoad"))
        if ((bool) event.payload["finished"] && event.payload["path"].toString() == file.getFullPathName())
            last = event.payload;
    return last;
}

void FunctionPage::setChain (int chainIndex, const std::vector<NodeRecord>& nodes)
{
    auto& chain = getChainForEdit (processor->model(), chainIndex);
    // Starting from the empty chain leaves none of the old nodes behind. The copy takes its length
    // from the chain's own usedNodeCount(), and commitChainEdit closes the edit that
    // getChainForEdit began.
    chain = getEmptyNodeChain();
    chain.setNodeCount ((int) nodes.size());
    std::copy_n (nodes.begin(), chain.usedNodeCount(), chain.nodes);
    commitChainEdit (processor->model(), chainIndex, chain);
}

juce::var FunctionPage::lastGraphEvent() const
{
    const auto events = page.events ("state/graph");
    return events.empty() ? juce::var() : events.back().payload.getProperty ("graph", {});
}

bool isOkReply (const juce::var& reply)
{
    // A void reply or one without "ok" counts as not ok, and so does one with "ok" true that also
    // carries an "error".
    return reply.getProperty ("ok", false).equals (true) && ! reply.hasProperty ("error");
}

juce::String replyError (const juce::var& reply)
{
    return reply.getProperty ("error", {}).toString();
}
} // namespace lumivarex::test
