#pragma once

#include "graph/KnobModSettings.h"
#include "graph/StateBounds.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <vector>

namespace lumivarex
{
/** One node of a saved group. Which fields carry meaning depends on `kind`. */
struct GroupMemberDef
{
    static constexpr int kindOscillator = 0;
    static constexpr int kindChainNode = 1;
    static constexpr int kindModulation = 2;

    int kind = kindChainNode;
    juce::String localId;
    juce::String name;
    float dx = 0.0f;
    float dy = 0.0f;
    juce::String type;      // chain nodes: the node type's web name
    float p[8] {};          // chain nodes: the generic parameters
    float op[7] {};         // oscillators: level, pitch, fine, shape position, unison, unused, shape table
    KnobModSettings knobMod; // modulation sources
    bool modEnabled = true;  // modulation sources
};

/** One connection between members, named by their local ids. */
struct GroupEdgeDef
{
    juce::String from;
    int fromPort = 0;
    juce::String to;
    int toPort = 0;
    int toParamIdx = -1;   // -1: audio connection; else the target parameter
};

/** A saved group of nodes with the edges between them. */
/** The most members and edges a group holds: more nodes than a graph holds (every oscillator,
    every chain node, modulation and MIDI nodes), and the edges among them. A file or a state
    bringing more has them dropped; a save of more is refused. */
constexpr int maxGroupMembers = stateBounds::groupMembers;
constexpr int maxGroupEdges = stateBounds::groupEdges;

/** The most groups one restore adds to the person's library: a project's state carries the few
    its graph uses. */
constexpr int maxGroupsAddedByRestore = stateBounds::groupsCarried;

struct GroupDefinition
{
    juce::String id;
    juce::String name;
    float boundsW = 0.0f;
    float boundsH = 0.0f;
    std::vector<GroupMemberDef> members;
    std::vector<GroupEdgeDef> edges;
};

/** The saved node groups, kept in insertion order and written whole to "groups.json" (XML
    text, root "Groups") after every change. The message thread and the host's state-restore
    thread both use it, so every operation, file work included, runs under one lock. Never
    touched by the audio thread.

    The file is only ever replaced whole, through a temporary file beside it: a write that fails
    (a full disk) leaves the old file, and the change holds in memory until the next write that
    succeeds takes it into the file, or the library goes. A file that
    exists but cannot be read as a library (unreadable, corrupt, truncated, foreign root) is
    moved aside to "groups-unreadable.json" (or a numbered sibling) before the first write, so
    a failed read never turns into the loss of the user's groups. */
class GroupLibrary
{
public:
    /** A library stored at groupLibraryPath(). */
    GroupLibrary();

    /** A library stored at `file`; an empty file keeps the library in memory only. */
    explicit GroupLibrary (const juce::File& file);

    /** "groups.json" in the application-data folder "Lumivarex"; empty when that folder
        cannot be obtained. */
    static juce::File groupLibraryPath();

    juce::File getFile() const { return file; }

    /** Empties the library, then reads the file; a missing, empty or unreadable file and a
        foreign root give an empty library, and definitions without an id are dropped. */
    void loadGroupLibrary();

    /** Writes the whole library; on failure the file is as it was and the result says why. The
        library in memory is unchanged either way. */
    juce::Result saveGroupLibrary();

    /** Appends a definition under a new id, saves, and returns the id; `saved` tells whether the
        file was written. A library that would grow past its bounds (stateBounds::libraryGroups
        groups, stateBounds::libraryBytes written) takes nothing: the id is empty and `saved` says
        "group library full". */
    juce::String createGroupDefinition (const juce::String& name, float boundsW, float boundsH,
                                        std::vector<GroupMemberDef> members, std::vector<GroupEdgeDef> edges,
                                        juce::Result* saved = nullptr);

    /** Removes every definition with this id and saves, also when none matched. */
    juce::Result deleteGroupDefinition (const juce::String& id);

    /** Empties the library and saves it. */
    juce::Result clearGroupLibrary();

    /** Appends each definition whose id is not empty and not yet in the library (nor earlier
        in `restored`) and, when any was appended, saves. Returns the number appended. */
    int addRestoredGroupDefinitions (const std::vector<GroupDefinition>& restored);

    /** Copies, since another thread may change the library right after. */
    std::vector<GroupDefinition> getDefinitions() const;
    std::optional<GroupDefinition> findGroupDefinition (const juce::String& id) const;
    size_t size() const;

    /** "groupdef-" and the 32 lower-case hexadecimal digits of a new random UUID. */
    static juce::String makeGroupDefinitionId();

private:
    enum class FileState
    {
        notRead,     // nothing read yet: a change reads the file first
        readable,    // missing, empty or a library we may replace
        unreadable   // present but not readable as a library: kept aside before writing
    };

    mutable std::mutex lock;
    juce::File file;
    std::vector<GroupDefinition> definitions;
    FileState fileState = FileState::notRead;
    juce::int64 writtenBytes = 0;   // the library's text as last read or written


    void loadLocked();
    juce::Result saveLocked();
    void ensureReadLocked();
    bool setUnreadableFileAside();

    JUCE_DECLARE_NON_COPYABLE (GroupLibrary)
};
} // namespace lumivarex
