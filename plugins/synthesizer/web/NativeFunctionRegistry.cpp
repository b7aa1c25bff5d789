/*
 * Keeps the table of functions the page may call, searched by comparing names one after another.
 * Each way of adding builds a whole entry and passes it to put, which replaces or appends. The
 * setters fill in further fields of an entry already present, so they must come after the add for
 * that name.
 */
#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
void NativeFunctionRegistry::add (const juce::String& name, NativeWrapperKind kind, NativeHandler handler)
{
    // The two kinds with data of their own have their own entry points.
    jassert (kind != NativeWrapperKind::Custom && kind != NativeWrapperKind::RefreshAll);
    put ({ name, kind, std::move (handler), {}, false, {} });
}

void NativeFunctionRegistry::addRefreshAll (const juce::String& name, bool includeGraph, NativeHandler handler)
{
    put ({ name, NativeWrapperKind::RefreshAll, std::move (handler), {}, includeGraph, {} });
}

void NativeFunctionRegistry::addCustom (const juce::String& name, CustomNativeFunction function)
{
    put ({ name, NativeWrapperKind::Custom, {}, std::move (function), false, {} });
}

void NativeFunctionRegistry::setTypesItMayAdd (const juce::String& name, NativeTypesItMayAdd types)
{
    if (auto* entry = findEntry (name))
        entry->typesItMayAdd = std::move (types);
}

void NativeFunctionRegistry::setEditHistoryRole (const juce::String& name, EditHistoryRole role)
{
    // A debug build stops on an unknown name; a release build ignores the call.
    jassert (findEntry (name) != nullptr);
    if (auto* entry = findEntry (name))
        entry->history = role;
}

void NativeFunctionRegistry::setRowIds (const juce::String& name, std::vector<RowIdArgument> rowIds)
{
    jassert (findEntry (name) != nullptr);
    if (auto* entry = findEntry (name))
        entry->rowIds = std::move (rowIds);
}

// The pointer leads into the vector's storage, so adding a new name may invalidate it.
NativeFunctionEntry* NativeFunctionRegistry::findEntry (const juce::String& name)
{
    for (auto& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const NativeFunctionEntry* NativeFunctionRegistry::find (const juce::String& name) const
{
    for (const auto& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void NativeFunctionRegistry::put (NativeFunctionEntry entry)
{
    for (auto& existing : entries)
    {
        if (existing.name == entry.name)
        {
            // The whole entry is replaced in its old position: a role, row ids or types set
            // earlier are lost and must be set again.
            existing = std::move (entry);
            return;
        }
    }
    entries.push_back (std::move (entry));
}
} // namespace lumivarex
