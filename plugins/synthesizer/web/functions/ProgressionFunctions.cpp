#include "web/functions/ProgressionFunctions.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
ProgressionStore& progressionStore (SynthProcessor& processor)
{
    return progressionStoreOf (processor.getPresetLibrary());
}

NativeReply idReply (int64_t id)
{
    return makeOkDataReply (makeJsonObject ({ { "id", static_cast<juce::int64> (id) } }));
}

NativeReply progressionsList (SynthProcessor& processor, const NativeArgs&)
{
    juce::Array<juce::var> rows;
    for (const auto& row : progressionStore (processor).list())
        rows.add (makeJsonObject ({ { "id", static_cast<juce::int64> (row.id) },
                                    { "name", row.name },
                                    { "updatedUnix", static_cast<juce::int64> (row.updated) } }));
    return makeOkDataReply (makeJsonObject ({ { "progressions", std::move (rows) } }));
}

NativeReply progressionsCreate (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // Names are kept as given, spaces and all; only the empty name is refused.
    const auto name = readTextArg (a, "name");
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    const auto id = progressionStore (processor).create (name, readTextArg (a, "payload"));
    if (id < 0)
        return makeErrorReply ("create failed");
    return idReply (id);
}

NativeReply progressionsUpdate (SynthProcessor& processor, const juce::DynamicObject& a)
{
    if (! progressionStore (processor).savePayload (readIdArg (a, "id"), readTextArg (a, "payload")))
        return makeErrorReply ("update failed");
    return makeOkReply();
}

NativeReply progressionsLoad (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // An id without a row reads as the empty payload.
    const auto payload = progressionStore (processor).loadPayload (readIdArg (a, "id"));
    return makeOkDataReply (makeJsonObject ({ { "payload", payload } }));
}

NativeReply progressionsRename (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto name = readTextArg (a, "name");
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    if (! progressionStore (processor).rename (readIdArg (a, "id"), name))
        return makeErrorReply ("rename failed");
    return makeOkReply();
}

NativeReply progressionsDelete (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // The last-opened id stays, even when it named this row.
    if (! progressionStore (processor).remove (readIdArg (a, "id")))
        return makeErrorReply ("delete failed");
    return makeOkReply();
}

NativeReply progressionsDuplicate (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto name = readTextArg (a, "name");
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    // A row whose payload is empty, or no row, has nothing to copy.
    const auto id = progressionStore (processor).duplicate (readIdArg (a, "id"), name);
    if (id < 0)
        return makeErrorReply ("duplicate failed");
    return idReply (id);
}

NativeReply progressionsGetLastOpen (SynthProcessor& processor, const NativeArgs&)
{
    return idReply (progressionStore (processor).getLastOpenId());
}

NativeReply progressionsSetLastOpen (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // The id need not name a progression; a statement that fails is told, like every other write.
    if (! progressionStore (processor).setLastOpenId (readIdArg (a, "id")))
        return makeErrorReply ("set last open failed");
    return makeOkReply();
}
} // namespace

void addProgressionFunctions (NativeFunctionRegistry& table)
{
    table.add ("progressionsList", NativeWrapperKind::Plain, progressionsList);
    table.add ("progressionsCreate", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsCreate));
    table.add ("progressionsUpdate", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsUpdate));
    table.add ("progressionsLoad", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsLoad));
    table.add ("progressionsRename", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsRename));
    table.add ("progressionsDelete", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsDelete));
    table.add ("progressionsDuplicate", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsDuplicate));
    table.add ("progressionsGetLastOpen", NativeWrapperKind::Plain, progressionsGetLastOpen);
    table.add ("progressionsSetLastOpen", NativeWrapperKind::Plain, makeArgumentsHandler (progressionsSetLastOpen));
}
} // namespace lumivarex
