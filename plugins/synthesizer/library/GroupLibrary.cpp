#include "library/GroupLibrary.h"

#include "graph/NodeUuid.h"
#include "library/NodeGroupTree.h"
#include "library/PresetFiles.h"
#include "library/StateTree.h"
#include "platform/TextReading.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"

#include <cstring>
#include <set>
#include <sys/stat.h>

namespace lumivarex
{
namespace
{
const juce::Identifier groupsRootType ("Groups");
const juce::Identifier idName ("id");

juce::XmlElement::TextFormat libraryFormat()
{
    // The default format: UTF-8 declaration, CRLF, attributes wrapped past 60 characters.
    return {};
}

juce::String libraryText (const juce::ValueTree& root)
{
    const auto xml = root.createXml();
    return xml != nullptr ? withCrlfLineEnds (xml->toString (libraryFormat())) : juce::String();
}

// The bytes one group adds to the library's file.
juce::int64 writtenSize (const GroupDefinition& group)
{
    juce::ValueTree root (groupsRootType);
    root.appendChild (writeGroupDef (group), nullptr);
    return (juce::int64) libraryText (root).getNumBytesAsUTF8();
}

platform::UserFile libraryFile (const juce::File& path)
{
    // Restores keep the library within stateBounds::libraryBytes, but one grown beyond it (by an
    // older version, or by hand) still holds the person's groups and is read; only one far larger
    // than any library is taken for damaged, and set aside whole before anything is written.
    return { path, platform::WhenDamaged::setAside, (std::size_t) stateBounds::libraryReadBytes };
}

// The library's tree in the file's bytes: an empty one for no bytes; nothing, with the reason, for
// bytes that are no library.
juce::ValueTree libraryTree (const juce::MemoryBlock& bytes, juce::String& whyNot)
{
    if (bytes.isEmpty())
        return juce::ValueTree (groupsRootType);

    // A byte-order mark in front (an editor may add one) is not part of the text.
    const auto* text = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    const auto xml = parseStateXml (text, size);
    if (xml == nullptr || ! xml->hasTagName (groupsRootType.toString()))
    {
        whyNot = "not a group library, or damaged";
        return {};
    }
    return juce::ValueTree::fromXml (*xml);
}

// The groups of the tree as the library lists them: within the bounds of a reading, with an id.
std::vector<GroupDefinition> listedGroups (const juce::ValueTree& root)
{
    std::vector<GroupDefinition> listed;
    forEachBoundedChild (root, stateBounds::libraryGroup, [&listed] (const juce::ValueTree& child)
    {
        auto group = readGroupDef (child);
        if (group.id.isEmpty())
            return false;
        listed.push_back (std::move (group));
        return true;
    });
    return listed;
}

bool holdsGroup (const juce::ValueTree& root, const juce::String& id)
{
    return root.getChildWithProperty (idName, id).isValid();
}

// The file's identity as it is now: a change by anyone replaces it, so its inode, size or time moves.
juce::String identityOf (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "none";
    return juce::String ((juce::int64) info.st_ino) + ":" + juce::String ((juce::int64) info.st_size) + ":"
           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec);
}
} // namespace

GroupLibrary::GroupLibrary() : GroupLibrary (groupLibraryPath()) {}

GroupLibrary::GroupLibrary (const juce::File& libraryFile) : file (libraryFile) {}

juce::File GroupLibrary::groupLibraryPath()
{
    const auto folder = platform::getApplicationDataFolder();
    // Without a user folder the path falls back to the file-system root; the library then
    // lives in memory only.
    if (folder.getParentDirectory().isRoot())
        return {};
    return folder.getChildFile ("groups.json");
}

juce::String GroupLibrary::makeGroupDefinitionId()
{
    return "groupdef-" + NodeUuid::generate().toHexString();
}

void GroupLibrary::loadGroupLibrary()
{
    const std::lock_guard<std::mutex> guard (lock);
    refreshLocked (true);
}

void GroupLibrary::refreshLocked (bool always) const
{
    const auto identity = identityOf (file);
    if (read && ! always && identity == seen)
        return;
    read = true;
    seen = identity;

    juce::ValueTree root (groupsRootType);
    if (file != juce::File() && file.exists())
    {
        const auto userFile = libraryFile (file);
        juce::MemoryBlock bytes;
        juce::String whyNot;
        if (const auto got = platform::readFileBytes (file, bytes, userFile.maxBytes); got.failed())
            whyNot = got.getErrorMessage();
        else
            root = libraryTree (bytes, whyNot);
        if (whyNot.isNotEmpty())
        {
            platform::reportDamagedUserFile (userFile, whyNot);
            root = juce::ValueTree (groupsRootType);
        }
        else if (const auto excess = describeBoundExcess (root); excess.isNotEmpty())
        {
            platform::logOnce ("cut " + file.getFullPathName(), file.getFullPathName() + " holds more than the library lists ("
                                                                    + excess + "): what lies beyond is not listed, and the file keeps it whole");
        }
    }
    for (const auto& change : unwritten)
        apply (root, change);
    definitions = listedGroups (root);
}

GroupLibrary::Made GroupLibrary::changeLocked (const NewChange& change, juce::Result& written)
{
    Made made;
    bool decided = false;
    juce::ValueTree root;
    written = platform::changeUserFile (libraryFile (file), [&] (const platform::UserFileContent& content)
    {
        juce::String whyNot;
        root = libraryTree (content.bytes, whyNot);
        if (whyNot.isNotEmpty())
            return platform::UserFileChange::damaged (whyNot);
        auto bytes = (juce::int64) content.bytes.getSize();
        for (const auto& c : unwritten)
        {
            apply (root, c);
            bytes += c.kind == Change::Kind::add ? writtenSize (c.group) : 0;
        }
        made = change (root, bytes);
        decided = true;
        if (made.refusal.isNotEmpty())
            return platform::UserFileChange::refuse (made.refusal);
        for (const auto& c : made.changes)
            apply (root, c);
        return platform::UserFileChange::write (libraryText (root));
    });

    if (! decided)
    {
        // No file to change (no folder, no lock): the change is made on the library as listed.
        root = juce::ValueTree (groupsRootType);
        for (const auto& group : definitions)
            root.appendChild (writeGroupDef (group), nullptr);
        juce::int64 bytes = 0;
        for (const auto& group : definitions)
            bytes += writtenSize (group);
        made = change (root, bytes);
        if (made.refusal.isEmpty())
            for (const auto& c : made.changes)
                apply (root, c);
    }
    if (made.refusal.isEmpty() && written.wasOk())
        unwritten.clear();
    else if (made.refusal.isEmpty())
        unwritten.insert (unwritten.end(), made.changes.begin(), made.changes.end());
    // The list is the file as this change found it, with what it made; the next listing reads the
    // file again, which others may have changed since.
    definitions = listedGroups (root);
    seen.clear();
    read = true;
    return made;
}

void GroupLibrary::apply (juce::ValueTree& root, const Change& change)
{
    using Kind = Change::Kind;
    if (change.kind == Kind::clear)
        root.removeAllChildren (nullptr);
    else if (change.kind == Kind::remove)
        for (auto g = root.getChildWithProperty (idName, change.id); g.isValid(); g = root.getChildWithProperty (idName, change.id))
            root.removeChild (g, nullptr);
    else if (! holdsGroup (root, change.group.id))
        root.appendChild (writeGroupDef (change.group), nullptr);
}

//==============================================================================
juce::Result GroupLibrary::saveGroupLibrary()
{
    const std::lock_guard<std::mutex> guard (lock);
    auto written = juce::Result::ok();
    changeLocked ([] (const juce::ValueTree&, juce::int64) { return Made {}; }, written);
    return written;
}

juce::String GroupLibrary::createGroupDefinition (const juce::String& name, float boundsW, float boundsH,
                                                  std::vector<GroupMemberDef> members, std::vector<GroupEdgeDef> edges,
                                                  juce::Result* saved)
{
    Change add;
    add.group.id = makeGroupDefinitionId();
    add.group.name = name;
    add.group.boundsW = boundsW;
    add.group.boundsH = boundsH;
    add.group.members = std::move (members);
    add.group.edges = std::move (edges);
    const auto size = writtenSize (add.group);

    const std::lock_guard<std::mutex> guard (lock);
    auto written = juce::Result::ok();
    const auto made = changeLocked ([&] (const juce::ValueTree& root, juce::int64 bytes)
    {
        // The library stays within what it reads back at the next start.
        if (root.getNumChildren() >= stateBounds::libraryGroup.most || bytes + size > stateBounds::libraryBytes)
            return Made { {}, "group library full" };
        return Made { { add }, {} };
    }, written);

    if (saved != nullptr)
        *saved = made.refusal.isNotEmpty() ? juce::Result::fail (made.refusal) : written;
    return made.refusal.isNotEmpty() ? juce::String() : add.group.id;
}

juce::Result GroupLibrary::deleteGroupDefinition (const juce::String& id)
{
    Change remove;
    remove.kind = Change::Kind::remove;
    remove.id = id;
    const std::lock_guard<std::mutex> guard (lock);
    auto written = juce::Result::ok();
    changeLocked ([&] (const juce::ValueTree&, juce::int64) { return Made { { remove }, {} }; }, written);
    return written;
}

juce::Result GroupLibrary::clearGroupLibrary()
{
    Change clear;
    clear.kind = Change::Kind::clear;
    const std::lock_guard<std::mutex> guard (lock);
    auto written = juce::Result::ok();
    changeLocked ([&] (const juce::ValueTree&, juce::int64) { return Made { { clear }, {} }; }, written);
    return written;
}

int GroupLibrary::addRestoredGroupDefinitions (const std::vector<GroupDefinition>& restored)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto written = juce::Result::ok();
    const auto made = changeLocked ([&] (const juce::ValueTree& root, juce::int64 bytes)
    {
        // The groups a state carries never take the file past what the library reads back: each is
        // added only while the written library stays within its bounds.
        Made m;
        std::set<juce::String> added;
        for (const auto& group : restored)
        {
            if ((int) m.changes.size() >= maxGroupsAddedByRestore
                || root.getNumChildren() + (int) m.changes.size() >= stateBounds::libraryGroup.most)
                break;
            if (group.id.isEmpty() || holdsGroup (root, group.id) || added.count (group.id) > 0)
                continue;
            const auto size = writtenSize (group);
            if (bytes + size > stateBounds::libraryBytes)
                continue;
            bytes += size;
            added.insert (group.id);
            Change add;
            add.group = group;
            m.changes.push_back (std::move (add));
        }
        // Nothing new: the file stays as it is.
        if (m.changes.empty())
            m.refusal = "nothing to add";
        return m;
    }, written);
    return made.refusal.isNotEmpty() ? 0 : (int) made.changes.size();
}

//==============================================================================
std::vector<GroupDefinition> GroupLibrary::getDefinitions() const
{
    const std::lock_guard<std::mutex> guard (lock);
    refreshLocked (false);
    return definitions;
}

std::optional<GroupDefinition> GroupLibrary::findGroupDefinition (const juce::String& id) const
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! read)
        refreshLocked (true);
    for (const auto& group : definitions)
        if (group.id == id)
            return group;
    return std::nullopt;
}

size_t GroupLibrary::size() const
{
    const std::lock_guard<std::mutex> guard (lock);
    refreshLocked (false);
    return definitions.size();
}
} // namespace lumivarex
