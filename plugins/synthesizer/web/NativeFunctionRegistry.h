#pragma once

#include "web/NativeFunctionTypes.h"

#include <vector>

namespace lumivarex
{
/** One native function: its name, how it is wrapped and what answers it. */
struct NativeFunctionEntry
{
    juce::String name;
    NativeWrapperKind kind = NativeWrapperKind::Plain;
    NativeHandler handler;          // every kind but Custom
    CustomNativeFunction custom;    // Custom only
    bool includeGraph = false;      // RefreshAll only: the refresh also sends "state/graph"
    NativeTypesItMayAdd typesItMayAdd; // besides a "typeId" it names; none when empty
    EditHistoryRole history = EditHistoryRole::Records;
    std::vector<RowIdArgument> rowIds;   // the arguments that name database rows
};

/** The table of native functions the page may call, filled by each family of functions. Names
    are exact and case-sensitive; adding a name again replaces its entry. */
class NativeFunctionRegistry
{
public:
    void add (const juce::String& name, NativeWrapperKind kind, NativeHandler handler);
    void addRefreshAll (const juce::String& name, bool includeGraph, NativeHandler handler);
    void addCustom (const juce::String& name, CustomNativeFunction function);
    /** Gives the function added under `name` what tells the types its calls may add. */
    void setTypesItMayAdd (const juce::String& name, NativeTypesItMayAdd types);
    /** What the function added under `name` is to the undo history. */
    void setEditHistoryRole (const juce::String& name, EditHistoryRole role);
    /** The arguments of the function added under `name` that name database rows: every one it
        reads with readRowIdArg or readRowIdListArg (scripts/check-row-ids.py holds it to that). */
    void setRowIds (const juce::String& name, std::vector<RowIdArgument> rowIds);

    const std::vector<NativeFunctionEntry>& getEntries() const noexcept { return entries; }
    const NativeFunctionEntry* find (const juce::String& name) const;

private:
    std::vector<NativeFunctionEntry> entries;

    void put (NativeFunctionEntry entry);
    NativeFunctionEntry* findEntry (const juce::String& name);
};
} // namespace lumivarex
