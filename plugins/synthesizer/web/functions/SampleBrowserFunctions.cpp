/*
 * Serves the page's sample browser: its root folder, the scanned tree below it, search, previews
 * and loading a chosen file into a node. Listings and searches read the scan cache for the current
 * root and do not walk the disk themselves. Previews and node loads check the file first and then
 * queue a job, whose outcome answers the call later. Loading into a node also requires that the
 * file lies in a permitted folder and that the node is of the right kind with a slot assigned.
 */
#include "web/functions/SampleBrowserFunctions.h"

#include "engine/SynthProcessor.h"
#include "library/PresetFiles.h"
#include "model/ChainEditing.h"
#include "platform/RealPaths.h"
#include "samples/SampleBrowserSettings.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"
#include "web/functions/SampleFunctionSupport.h"

namespace lumivarex
{
namespace
{
// Used by both listing and search when the page gives no limit.
constexpr int defaultListLimit = 500;

// One tree node without what lies below it, and how many of its entries have names that cannot be
// listed.
juce::var scanTreeNodeToVar (const ScannedTreeNode& node)
{
    // childCount counts direct children only, which lets the page show a folder as expandable
    // before it asks for the contents.
    auto summary = makeJsonObject ({ { "isFolder", node.isFolder },
                                     { "path", node.path },
                                     { "name", node.name },
                                     { "sizeBytes", (juce::int64) node.sizeBytes },
                                     { "childCount", (int) node.children.size() } });
    // Only where there are such names: the page learns of entries it cannot be shown.
    if (node.namesNotListed > 0)
        summary.getDynamicObject()->setProperty ("namesNotListed", node.namesNotListed);
    return summary;
}

// The first node, depth first in tree order, whose path is exactly `path`.
const ScannedTreeNode* findScanTreeNode (const ScannedTreeNode& node, const juce::String& path)
{
    // The comparison is exact text, so a path with other letter case or a trailing separator finds
    // nothing. The page should send back paths as it received them.
    if (node.path == path)
        return &node;
    for (const auto& child : node.children)
        if (const auto* found = findScanTreeNode (child, path))
            return found;
    return nullptr;
}

// Holds the settings and the result of one search while collectScanTreeMatches recurses. Build a
// new one per search, since entries and hasMore are not reset by the walk.
struct TreeSearch
{
    juce::String query;
    size_t limit = 1;
    bool includeFolders = false;
    juce::Array<juce::var> entries;
    bool hasMore = false;

    bool isFull() const { return (size_t) entries.size() >= limit; }
    // Only the node's name is lowered here, so query must already be lower case. An empty query
    // matches every name.
    bool matches (const ScannedTreeNode& node) const { return query.isEmpty() || node.name.toLowerCase().contains (query); }

    // Stops at the limit wherever the walk stands: "hasMore" says only that it stopped.
    void collectScanTreeMatches (const ScannedTreeNode& node)
    {
        if (isFull())
        {
            hasMore = true;
            return;
        }
        // A file has no children to visit, so the walk ends here for it whether or not it matched.
        if (! node.isFolder)
        {
            if (matches (node))
                entries.add (scanTreeNodeToVar (node));
            return;
        }
        // A matching folder is added before its contents, and the walk starts at the root node, so
        // the root itself can be the first entry. A folder that does not match is still searched.
        if (includeFolders && matches (node))
        {
            entries.add (scanTreeNodeToVar (node));
            // With a limit of 1, a matching folder sets hasMore even when it is empty, because its
            // children are not looked at.
            if (isFull())
            {
                hasMore = true;
                return;
            }
        }
        for (const auto& child : node.children)
        {
            // Tested before each child. With a limit of 2 and files a and b alone, the loop ends
            // by itself and hasMore stays false; a third file c sets it, even when its name would
            // not match.
            if (isFull())
            {
                hasMore = true;
                break;
            }
            collectScanTreeMatches (child);
        }
    }
};

//==============================================================================
NativeReply getRoot (SynthProcessor& processor, const NativeArgs&)
{
    return makeOkDataReply (makeJsonObject ({ { "rootPath", processor.model().sampleBrowserRoot } }));
}

NativeReply setRoot (SynthProcessor& processor, const juce::DynamicObject& args)
{
    auto& model = processor.model();
    const auto path = readTextArg (args, "rootPath");
    // An empty path clears the root. It skips the folder check below, which concerns only a folder
    // being taken on.
    if (path.isEmpty())
    {
        model.setSampleBrowserRoot ({});
        return makeOkReply();
    }

    // The root confines what the browser loads: the page may not widen it on its own.
    const auto root = checkSampleRoot (path, [&model] (const juce::String& real)
                                       { return real == model.sampleBrowserRoot || model.chosenFolders.covers (juce::File (real)); });
    // The check answers with either an error text or the path to keep. A folder passes the test
    // above when it is the current root already or is covered by the folders chosen before.
    if (root.error.isNotEmpty())
        return makeErrorReply (root.error);
    // The root holds for the session also when "sample_browser.json" cannot be written.
    return makeResultReply (model.setSampleBrowserRoot (root.path));
}

NativeReply listTree (SynthProcessor& processor, const NativeArgs&)
{
    const auto& root = processor.model().sampleBrowserRoot;
    const auto& cache = processor.model().scanCache;
    // Sends the root node without its children; the page fetches those level by level with
    // listFolder. The tree is dereferenced untested, so getTree must return a node even for a root
    // that has no scan yet, and hasCache tells the page which case it is.
    return makeOkDataReply (makeJsonObject ({ { "root", scanTreeNodeToVar (*cache.getTree (root)) },
                                              { "hasCache", cache.hasCache (root) },
                                              { "hitEntryCap", cache.hasHitCap (root) },
                                              { "scanning", cache.getScansInFlight() > 0 } }));
}

NativeReply listFolder (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto& root = processor.model().sampleBrowserRoot;
    auto path = readTextArg (args, "path");
    if (path.isEmpty())
        path = root;
    const int offset = readIntegerArg (args, "offset");
    const int limit = readIntegerArg (args, "limit", defaultListLimit);

    // The tree stays in a local for the whole method because folder points into it.
    const auto tree = processor.model().scanCache.getTree (root);
    const auto* folder = findScanTreeNode (*tree, path);
    juce::Array<juce::var> entries;
    int count = 0, end = 0, notListed = 0;
    // A path that is not in the tree, or that names a file, gives an ok reply with no entries and
    // a total of 0.
    if (folder != nullptr && folder->isFolder)
    {
        notListed = folder->namesNotListed;
        count = (int) folder->children.size();
        // The end counts from the offset as given; a negative offset still starts at the first child.
        end = (int) juce::jlimit<juce::int64> (0, count, (juce::int64) offset + limit);
        // With 1200 children, offset 1000 and limit 500, the end is held to 1200 and hasMore is
        // false. Offset -10 with limit 500 ends at 490 and lists 490 children. An offset past the
        // last child lists none. The sum is made in 64 bits, so large values cannot overflow.
        for (int i = std::max (offset, 0); i < end; ++i)
            entries.add (scanTreeNodeToVar (folder->children[(size_t) i]));
    }
    auto data = makeJsonObject ({ { "entries", entries }, { "total", count }, { "hasMore", end < count } });
    if (notListed > 0)
        data.getDynamicObject()->setProperty ("namesNotListed", notListed);
    return makeOkDataReply (data);
}

NativeReply search (SynthProcessor& processor, const juce::DynamicObject& args)
{
    TreeSearch walk;
    // Trimmed and lowered to suit matches(): " Kick " becomes "kick" and finds "KICK_01.wav".
    walk.query = readTextArg (args, "query").trim().toLowerCase();
    walk.limit = (size_t) readIntegerArg (args, "limit", defaultListLimit, 1);
    walk.includeFolders = readFlagArg (args, "includeFolders");
    // The tree returned here lives until the end of this statement, which covers the whole walk;
    // entries hold copied values, not pointers into it.
    walk.collectScanTreeMatches (*processor.model().scanCache.getTree (processor.model().sampleBrowserRoot));
    return makeOkDataReply (makeJsonObject ({ { "entries", walk.entries }, { "hasMore", walk.hasMore } }));
}

NativeReply setPanelsJson (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // The text is kept as given and not parsed, so its format is the page's own concern.
    processor.model().graphModel.sampleBrowserPanelsJson = readTextArg (args, "json");
    return makeOkReply();
}

NativeReply getPanelsJson (SynthProcessor& processor, const NativeArgs&)
{
    return makeOkDataReply (makeJsonObject ({ { "json", processor.model().graphModel.sampleBrowserPanelsJson } }));
}

//==============================================================================
// A path that names no file to read (missing, a folder, links in a loop): the page's load status
// names the file and says why.
NativeReply refuseMissing (SynthModel& model, const juce::String& path, const juce::File& file)
{
    // When the check finds no particular reason, the plain "does not exist" text is used, so the
    // load status is never left without one.
    const auto why = sampleFileProblem (file);
    return refuseLoad (model, path, why.isNotEmpty() ? why : juce::String ("the file does not exist"), "file not found");
}

NativeReply previewPlay (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto path = readTextArg (args, "path");
    if (path.isEmpty())
        return makeErrorReply ("missing path");
    // Existence is tested before the size, so a missing file and a folder are reported as "file
    // not found", while a file that is there but cannot be taken is reported as "decode failed".
    const auto file = fileFromPath (path);
    if (! file.existsAsFile())
        return refuseMissing (processor.model(), path, file);
    // The size cap is known before anything is decoded.
    if (const auto problem = sampleFileProblem (file); problem.isNotEmpty())
        return refuseLoad (processor.model(), path, problem, "decode failed");

    // Decoded on the loader; the call is answered once the preview starts.
    return replyWhenLoaded (processor.model(), processor.model().samplePreviewPlayer.makePlayJob (path), "decode failed", true, true);
}

NativeReply previewStop (SynthProcessor& processor, const NativeArgs&)
{
    processor.model().samplePreviewPlayer.stop();
    processor.model().samplePreviewPlayer.releaseFinishedBuffers();
    return makeOkReply();
}

//==============================================================================
// The page names any path; the browser loads only files that, with every link resolved, lie
// below its root or the folders that uploads go to.
bool mayLoadBrowserFile (const SynthModel& model, const juce::File& file)
{
    // Generic because the two banks are different types. A bank without an import root falls back
    // to its folder for unsaved work.
    const auto importFolder = [] (const auto& bank)
    {
        const auto root = bank.getImportRoot();
        return root != juce::File() ? root : bank.unsavedFolder();
    };
    // One matching folder is enough. Unset folders are skipped, so an empty browser root permits
    // nothing by itself, though files in the import folders can still be loaded.
    for (const auto& folder : { fileFromPath (model.sampleBrowserRoot), importFolder (model.sampleRackBank),
                                importFolder (model.sampleInstrumentBank) })
        if (folder != juce::File() && platform::resolvesInside (folder, file))
            return true;
    return false;
}

// The kind of record a browser file loads into, and how the node refers to it.
struct LoadTarget
{
    int32_t type;
    // A pointer to a member, read as record.*target.slot, lets one function serve the rack,
    // instrument and drum fields.
    int32_t NodeRecord::*slot;
    const char* notThatNode;
    const char* unassigned;
    bool refreshesUsedSlots;   // the rack and instrument masks; drum kits have none
};

// Checks the node and the file's size, then queues the load; the call is answered when it ended.
template <typename MakeJob>
NativeReply loadIntoRecord (SynthModel& model, const NodeRecord& record, const LoadTarget& target,
                            const juce::File& file, MakeJob&& makeJob)
{
    // The type comes first, because the slot field says something only about a node of that kind.
    if (record.type != target.type)
        return makeErrorReply (target.notThatNode);
    const int slot = record.*target.slot;
    // Slot 0 is valid; only a negative value means that none was assigned.
    if (slot < 0)
        return makeErrorReply (target.unassigned);
    if (const auto problem = sampleFileProblem (file); problem.isNotEmpty())
        return refuseLoad (model, file.getFullPathName(), problem, "load failed");
    // Done after the last refusal and before the job is made, so a refused file leaves the masks
    // alone.
    if (target.refreshesUsedSlots)
        updateUsedSampleSlots (model);
    // makeJob runs here, once all checks have passed and while the caller is still active. The
    // lambdas in selectForNode may therefore capture its locals by reference.
    return replyWhenLoaded (model, makeJob (slot), "load failed", false, true);
}

NativeReply selectForNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    auto& model = processor.model();
    const auto kind = readTextArg (args, "kind");
    const int oscillator = readOscillatorArg (args);
    const int node = readIntegerArg (args, "nodeIdx");
    const auto path = readTextArg (args, "path");
    if (path.isEmpty())
        return makeErrorReply ("missing path");
    const auto file = fileFromPath (path);
    // The checks go from the file to the node: the path must name a file, then lie in a permitted
    // folder, and only then is the chain looked at.
    if (! file.existsAsFile())
        return refuseMissing (model, path, file);
    if (! mayLoadBrowserFile (model, file))
        return makeErrorReply ("path outside the sample browser root");

    const auto& chain = getChainForEdit (model, oscillator);
    // Tested before the array is indexed: with 4 nodes in use, 0 to 3 pass and 4 is refused.
    if (node < 0 || node >= chain.usedNodeCount())
        return makeErrorReply ("bad nodeIdx");
    const auto& record = chain.nodes[node];

    // Each kind supplies its record type, slot field, error texts and a lambda that builds the
    // bank's job; loadIntoRecord does the rest. A new kind needs a branch here, or it ends in
    // "unknown kind".
    if (kind == "rack")
        return loadIntoRecord (model, record, { NodeType::SampleRack, &NodeRecord::sampleRackSlot, "not a SampleRack node",
                                                "rack slot unassigned", true }, file,
                               [&] (int slot) { return model.sampleRackBank.makeChosenFileJob (slot, readIntegerArg (args, "cellIdx"), file); });
    if (kind == "instrument")
        return loadIntoRecord (model, record, { NodeType::SampleInstrument, &NodeRecord::sampleInstrumentSlot,
                                                "not a SampleInstrument node", "instrument slot unassigned", true }, file,
                               [&] (int slot)
                               { return model.sampleInstrumentBank.makeLoadJob (slot, 0, file, instrumentVoicesFollow (model)); });
    if (kind == "drums")
        return loadIntoRecord (model, record, { NodeType::Drums, &NodeRecord::drumsSlot, "not a Drums node",
                                                "drums slot unassigned", false }, file,
                               [&] (int slot)
                               {
                                   return model.drumKitBank.makeLoadJob (slot, readIntegerArg (args, "piece"),
                                                                         readIntegerArg (args, "sampleSlot"), file);
                               });
    return makeErrorReply ("unknown kind");
}
} // namespace

void addSampleBrowserFunctions (NativeFunctionRegistry& table)
{
    // Handlers that take the argument object are wrapped in makeArgumentsHandler; those that take
    // the raw NativeArgs are registered directly.
    table.add ("sampleBrowserGetRoot", NativeWrapperKind::Plain, getRoot);
    table.add ("sampleBrowserSetRoot", NativeWrapperKind::Plain, makeArgumentsHandler (setRoot));
    table.add ("sampleBrowserListTree", NativeWrapperKind::Plain, listTree);
    table.add ("sampleBrowserListFolder", NativeWrapperKind::Plain, makeArgumentsHandler (listFolder));
    table.add ("sampleBrowserSearch", NativeWrapperKind::Plain, makeArgumentsHandler (search));
    table.add ("sampleBrowserSetPanelsJson", NativeWrapperKind::Plain, makeArgumentsHandler (setPanelsJson));
    table.add ("sampleBrowserGetPanelsJson", NativeWrapperKind::Plain, getPanelsJson);
    table.add ("sampleBrowserPreviewPlay", NativeWrapperKind::Plain, makeArgumentsHandler (previewPlay));
    table.add ("sampleBrowserPreviewStop", NativeWrapperKind::Plain, previewStop);
    // The one call here that loads into a node of the chain, and the one registered through
    // addRefreshAll rather than as Plain.
    table.addRefreshAll ("sampleBrowserSelectForNode", false, makeArgumentsHandler (selectForNode));
}
} // namespace lumivarex
