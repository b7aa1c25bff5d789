#pragma once

#include "graph/KnobModSettings.h"
#include "graph/StateBounds.h"

#include <juce_core/juce_core.h>

#include <functional>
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

/** The saved node groups, kept in insertion order in "groups.json" (XML text, root "Groups"). The
    file is the library: every instance of the plug-in, in this host or another, changes the same
    one, so each change is made on the file as it is on disk at that moment, under its lock
    (platform/UserFiles.h), by id: a save adds its group, a delete removes groups of that id, a
    restore adds the groups not yet there. Groups it does not touch are written back as the file
    held them, so what the bounds of a reading leave out of the list (groups past the most a library
    lists, members, edges or texts past a group's bounds) is never cut from the file. What an
    instance lists is the file as it last saw it (read again when the file changed) with its own
    changes. The message thread and the host's state-restore thread both use it, so every operation
    runs under one lock. Never touched by the audio thread.

    A write that fails (a full disk) leaves the file as it was; the change holds in memory and is
    made again on top of the file at the next change, until a write takes it in or the library
    goes. A file that exists but cannot be read as a library (unreadable, corrupt, truncated,
    foreign root) is moved aside whole to "groups-unreadable.json" (or a numbered sibling) before
    the first write, so a failed read never turns into the loss of the user's groups. */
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

    /** Reads the file again; a missing, empty or unreadable file and a foreign root give an empty
        library (but for changes not yet written), and definitions without an id are not listed. */
    void loadGroupLibrary();

    /** Writes the library: the file as it is with the changes not yet in it. On failure the file is
        as it was and the result says why. */
    juce::Result saveGroupLibrary();

    /** Adds a definition under a new id to the library and returns the id; `saved` tells whether
        the file was written. A library that would grow past its bounds (stateBounds::libraryGroups
        groups, stateBounds::libraryBytes written) takes nothing: the id is empty and `saved` says
        "group library full". */
    juce::String createGroupDefinition (const juce::String& name, float boundsW, float boundsH,
                                        std::vector<GroupMemberDef> members, std::vector<GroupEdgeDef> edges,
                                        juce::Result* saved = nullptr);

    /** Removes every definition with this id and writes the library, also when none matched. */
    juce::Result deleteGroupDefinition (const juce::String& id);

    /** Empties the library and writes it. */
    juce::Result clearGroupLibrary();

    /** Adds each definition whose id is not empty and not yet in the library (nor earlier in
        `restored`) and, when any was added, writes the library. Returns the number added. */
    int addRestoredGroupDefinitions (const std::vector<GroupDefinition>& restored);

    /** Copies, since another thread may change the library right after. The list is read again
        first when another instance changed the file. */
    std::vector<GroupDefinition> getDefinitions() const;
    std::optional<GroupDefinition> findGroupDefinition (const juce::String& id) const;
    size_t size() const;

    /** "groupdef-" and the 32 lower-case hexadecimal digits of a new random UUID. */
    static juce::String makeGroupDefinitionId();

private:
    /** A change of the library's groups, made on the file's tree (root "Groups"). */
    struct Change
    {
        enum class Kind { add, remove, clear };
        Kind kind = Kind::add;
        GroupDefinition group;   // add: added unless a group of its id is there
        juce::String id;         // remove
    };

    /** What a new change made of the tree, or why it was refused. */
    struct Made
    {
        std::vector<Change> changes;
        juce::String refusal;
    };
    using NewChange = std::function<Made (const juce::ValueTree& root, juce::int64 bytes)>;

    mutable std::mutex lock;
    juce::File file;
    std::vector<Change> unwritten;                      // made, but not yet in the file
    mutable std::vector<GroupDefinition> definitions;   // the file as last seen, with `unwritten`
    mutable juce::String seen;                          // that file's identity (inode, size, time)
    mutable bool read = false;

    Made changeLocked (const NewChange& change, juce::Result& written);
    static void apply (juce::ValueTree& root, const Change& change);
    void refreshLocked (bool always) const;

    JUCE_DECLARE_NON_COPYABLE (GroupLibrary)
};
} // namespace lumivarex
