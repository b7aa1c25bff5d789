/*
 * Turns a scanned folder tree into JSON and back by recursion, one object per node with its child
 * nodes nested in an array. Reading mends odd values field by field instead of rejecting the tree,
 * while the text entry point bounds the input before any node is built.
 */
#include "samples/ScanTreeJson.h"

#include "platform/TextReading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivarex
{
juce::var scanTreeToJson (const ScannedTreeNode& node)
{
    juce::Array<juce::var> children;
    children.ensureStorageAllocated ((int) node.children.size());
    for (const auto& child : node.children)
        children.add (scanTreeToJson (child));

    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("isFolder", node.isFolder);
    object->setProperty ("path", node.path);
    object->setProperty ("name", node.name);
    object->setProperty ("sizeBytes", (juce::int64) node.sizeBytes);
    // Left out when zero, which reads back as 0, so the round trip loses nothing.
    if (node.namesNotListed > 0)
        object->setProperty ("namesNotListed", node.namesNotListed);
    object->setProperty ("children", std::move (children));
    // The returned var takes its own reference, so the object outlives the local Ptr.
    return object.get();
}

juce::String scanTreeToJsonText (const ScannedTreeNode& node)
{
    return juce::JSON::toString (scanTreeToJson (node), false, 15);
}

ScannedTreeNode scanTreeFromJson (const juce::var& json)
{
    ScannedTreeNode node;
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return node;

    // Numbers through the checked reader: the row's text may have been changed outside.
    const auto number = [object] (const char* key)
    {
        // NaN would pass through std::clamp unchanged, and casting it to an integer is undefined,
        // so anything not finite becomes 0.
        const auto v = platform::readStoredValue (object->getProperty (key), key).value_or (0.0);
        return std::isfinite (v) ? v : 0.0;
    };
    const auto& folder = object->getProperty ("isFolder");
    // A number also counts: 1 reads as true, 0 or a missing member as false.
    node.isFolder = folder.isBool() ? (bool) folder : number ("isFolder") != 0.0;
    node.path = object->getProperty ("path").toString();
    node.name = object->getProperty ("name").toString();
    // The upper bound stays below the int64 maximum of about 9.22e18, so the cast cannot overflow;
    // -5 becomes 0.
    node.sizeBytes = (juce::int64) std::clamp (number ("sizeBytes"), 0.0, 9.0e18);
    node.namesNotListed = (int) std::clamp (number ("namesNotListed"), 0.0, (double) std::numeric_limits<int>::max());

    if (const auto* children = object->getProperty ("children").getArray())
    {
        node.children.reserve ((size_t) children->size());
        for (const auto& child : *children)
            node.children.push_back (scanTreeFromJson (child));
    }

    return node;
}

ScannedTreeNode scanTreeFromJsonText (const juce::String& text)
{
    // Each tree level nests an object and an array, so a node 6 levels down ends at depth 14.
    juce::var parsed;
    // A folder scan goes 6 levels down; the text comes from the database, which anything may write.
    if (platform::parseJsonWithin (text, parsed, { std::size_t { 64 } << 20, 64 }).failed())
        return {};

    return scanTreeFromJson (parsed);
}
} // namespace lumivarex
