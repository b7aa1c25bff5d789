/*
 * Lets the page list, edit and reopen stored progressions. Each call has a small handler that
 * takes the store and the argument object and returns one reply. The wrapper onStoreThread turns
 * such a handler into the asynchronous form the registry takes, so the handlers themselves contain
 * no thread or page logic. They share no state but the store, whose ids and success flags decide
 * between an ok reply and an error text.
 */
#include "web/functions/ProgressionFunctions.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/WebBridge.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
using StoreHandler = NativeReply (*) (ProgressionStore& store, const juce::DynamicObject& args);

// The handler runs on the progression store's own thread, so a database held by another
// connection never keeps the message thread waiting; the reply comes back to the message thread
// and reaches the page when it is still there.
CustomNativeFunction onStoreThread (StoreHandler handler, bool readsArguments = true)
{
    // The handler is a plain function pointer and is copied into the closure with the flag, so the
    // returned function depends on nothing from this call.
    return [handler, readsArguments] (SynthProcessor& processor, WebBridge& bridge, const NativeArgs& args,
                                      NativeCompletion completion)
    {
        // Missing arguments are refused here on the calling thread, before anything is posted. A
        // handler registered with readsArguments false goes on without them.
        auto* object = firstArgObject (args);
        if (readsArguments && object == nullptr)
            return completion (makeErrorReply ("missing args"));
        // The var counts a reference to the object, which keeps the arguments alive until the
        // store thread reads them. The empty stand-by object means the dereference in the posted
        // job has an object even for a call without arguments.
        juce::var argument (object != nullptr ? object : new juce::DynamicObject());
        progressionStoreOf (processor.getPresetLibrary())
            .post ([handler, argument, completion = std::move (completion),
                    safe = juce::Component::SafePointer<WebBridge> (&bridge)] (ProgressionStore& store)
                   {
                       auto reply = handler (store, *argument.getDynamicObject());
                       // The bridge is tested inside the message thread callback and not before
                       // it: components are deleted on that thread, so the bridge cannot vanish
                       // between the test and the completion.
                       juce::MessageManager::callAsync ([safe, completion, reply]
                                                        {
                                                            if (safe != nullptr)
                                                                completion (reply);
                                                        });
                   });
    };
}

NativeReply idReply (int64_t id)
{
    // juce::var has a constructor for juce::int64 but none for every type int64_t may stand for,
    // so the cast keeps the choice of constructor unambiguous on each platform.
    return makeOkDataReply (makeJsonObject ({ { "id", static_cast<juce::int64> (id) } }));
}

NativeReply progressionsList (ProgressionStore& store, const juce::DynamicObject&)
{
    // An empty store gives an ok reply with an empty array, not an error.
    juce::Array<juce::var> rows;
    for (const auto& row : store.list())
        rows.add (makeJsonObject ({ { "id", static_cast<juce::int64> (row.id) },
                                    { "name", row.name },
                                    { "updatedUnix", static_cast<juce::int64> (row.updated) } }));
    return makeOkDataReply (makeJsonObject ({ { "progressions", std::move (rows) } }));
}

NativeReply progressionsCreate (ProgressionStore& store, const juce::DynamicObject& a)
{
    // Names are kept as given, spaces and all; only the empty name is refused.
    const auto name = readTextArg (a, "name");
    // A name of one space therefore passes, while "" is refused before the store is touched.
    if (name.isEmpty())
        return makeErrorReply ("missing name");
    // The payload is measured before the row is created, so a text over the limit leaves no row
    // behind.
    if (! ProgressionStore::isPayloadWithinLimit (readTextArg (a, "payload")))
        return makeErrorReply ("payload too large");

    const auto id = store.create (name, readTextArg (a, "payload"));
    // Only a negative id means failure; 0 would be passed on to the page as a valid id.
    if (id < 0)
        return makeErrorReply ("create failed");
    return idReply (id);
}

NativeReply progressionsUpdate (ProgressionStore& store, const juce::DynamicObject& a)
{
    // Refusing before savePayload leaves the stored payload as it was.
    if (! ProgressionStore::isPayloadWithinLimit (readTextArg (a, "payload")))
        return makeErrorReply ("payload too large");
    if (! store.savePayload (readRowIdArg (a, "id"), readTextArg (a, "payload")))
        return makeErrorReply ("update failed");
    return makeOkReply();
}

NativeReply progressionsLoad (ProgressionStore& store, const juce::DynamicObject& a)
{
    // An id without a row reads as the empty payload.
    const auto payload = store.loadPayload (readRowIdArg (a, "id"));
    // The reply is ok in both cases, so the page cannot tell a missing row from a progression
    // saved with an empty payload.
    return makeOkDataReply (makeJsonObject ({ { "payload", payload } }));
}

NativeReply progressionsRename (ProgressionStore& store, const juce::DynamicObject& a)
{
    const auto name = readTextArg (a, "name");
    // Same rule as on creation: the name is not trimmed, and only the empty one is refused.
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    if (! store.rename (readRowIdArg (a, "id"), name))
        return makeErrorReply ("rename failed");
    return makeOkReply();
}

NativeReply progressionsDelete (ProgressionStore& store, const juce::DynamicObject& a)
{
    // The last-opened id stays, even when it named this row.
    if (! store.remove (readRowIdArg (a, "id")))
        return makeErrorReply ("delete failed");
    return makeOkReply();
}

NativeReply progressionsDuplicate (ProgressionStore& store, const juce::DynamicObject& a)
{
    const auto name = readTextArg (a, "name");
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    // A row whose payload is empty, or no row, has nothing to copy.
    const auto id = store.duplicate (readRowIdArg (a, "id"), name);
    // As with create, a negative id is the failure sign; otherwise the page receives the id of the
    // copy.
    if (id < 0)
        return makeErrorReply ("duplicate failed");
    return idReply (id);
}

NativeReply progressionsGetLastOpen (ProgressionStore& store, const juce::DynamicObject&)
{
    // The id may belong to a progression deleted since, because deletion leaves it in place.
    // Loading it then yields the empty payload.
    return idReply (store.getLastOpenId());
}

NativeReply progressionsSetLastOpen (ProgressionStore& store, const juce::DynamicObject& a)
{
    // The id need not name a progression; a statement that fails is told, like every other write.
    if (! store.setLastOpenId (readRowIdArg (a, "id")))
        return makeErrorReply ("set last open failed");
    return makeOkReply();
}
} // namespace

void addProgressionFunctions (NativeFunctionRegistry& table)
{
    // Passing false marks a call that takes no arguments; without it the wrapper would answer
    // "missing args" to a bare call.
    table.addCustom ("progressionsList", onStoreThread (progressionsList, false));
    table.addCustom ("progressionsCreate", onStoreThread (progressionsCreate));
    table.addCustom ("progressionsUpdate", onStoreThread (progressionsUpdate));
    // Handlers that read an "id" have a setRowIds entry under the same function name. Keep the two
    // lines in step when a call is added or renamed.
    table.setRowIds ("progressionsUpdate", { "id" });
    table.addCustom ("progressionsLoad", onStoreThread (progressionsLoad));
    table.setRowIds ("progressionsLoad", { "id" });
    table.addCustom ("progressionsRename", onStoreThread (progressionsRename));
    table.setRowIds ("progressionsRename", { "id" });
    table.addCustom ("progressionsDelete", onStoreThread (progressionsDelete));
    table.setRowIds ("progressionsDelete", { "id" });
    table.addCustom ("progressionsDuplicate", onStoreThread (progressionsDuplicate));
    table.setRowIds ("progressionsDuplicate", { "id" });
    table.addCustom ("progressionsGetLastOpen", onStoreThread (progressionsGetLastOpen, false));
    table.addCustom ("progressionsSetLastOpen", onStoreThread (progressionsSetLastOpen));
    table.setRowIds ("progressionsSetLastOpen", { "id" });
}
} // namespace lumivarex
