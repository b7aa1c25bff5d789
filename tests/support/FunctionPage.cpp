#include "support/FunctionPage.h"

#include "web/functions/NativeFunctionTable.h"

namespace lumivarex::test
{
FunctionPage::FunctionPage()
{
    // Tests run the bridge's ticks themselves.
    editor = openRecordingEditor (*processor, page, addNativeFunctions, addTestModeNativeFunctions);
}

FunctionPage::~FunctionPage()
{
    editor.reset();
}

juce::var FunctionPage::call (const juce::String& name, const NativeArgs& args)
{
    const int id = page.call (name, args);
    page.pump();
    for (const auto& message : page.messages())
        if (message.kind == PageMessage::Kind::reply && message.callId == id)
            return message.payload;
    return {};
}

juce::var FunctionPage::call (const juce::String& name, const juce::String& argumentObjectJson)
{
    return call (name, NativeArgs { juce::JSON::parse (argumentObjectJson) });
}

juce::var FunctionPage::lastGraphEvent() const
{
    const auto events = page.events ("state/graph");
    return events.empty() ? juce::var() : events.back().payload.getProperty ("graph", {});
}

bool isOkReply (const juce::var& reply)
{
    return reply.getProperty ("ok", false).equals (true) && ! reply.hasProperty ("error");
}

juce::String replyError (const juce::var& reply)
{
    return reply.getProperty ("error", {}).toString();
}
} // namespace lumivarex::test
