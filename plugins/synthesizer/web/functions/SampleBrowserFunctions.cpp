#include "web/functions/SampleBrowserFunctions.h"

#include "engine/SynthProcessor.h"
#include "library/PresetFiles.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
NativeReply previewPlay (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto path = readTextArg (args, "path");
    if (path.isEmpty())
        return makeErrorReply ("missing path");
    if (! fileFromPath (path).existsAsFile())
        return makeErrorReply ("file not found");

    auto& preview = processor.samplePreviewPlayer;
    if (! preview.play (path))
        return makeErrorReply ("decode failed");
    auto* data = new juce::DynamicObject();
    data->setProperty ("durationSec", preview.getDurationSeconds());
    return makeOkDataReply (juce::var (data));
}

NativeReply previewStop (SynthProcessor& processor, const NativeArgs&)
{
    processor.samplePreviewPlayer.stop();
    return makeOkReply();
}
} // namespace

void addSampleBrowserFunctions (NativeFunctionRegistry& table)
{
    table.add ("sampleBrowserPreviewPlay", NativeWrapperKind::Plain, makeArgumentsHandler (previewPlay));
    table.add ("sampleBrowserPreviewStop", NativeWrapperKind::Plain, previewStop);
}
} // namespace lumivarex
