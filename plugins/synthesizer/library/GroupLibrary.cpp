#include "library/GroupLibrary.h"

#include "graph/NodeUuid.h"
#include "library/NodeGroupTree.h"
#include "library/PresetFiles.h"
#include "library/StateTree.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace lumivarex
{
namespace
{
const char* const groupsRootTag = "Groups";

juce::XmlElement::TextFormat libraryFormat()
{
    // The default format: UTF-8 declaration, CRLF, attributes wrapped past 60 characters.
    return {};
}

std::unique_ptr<juce::XmlElement> makeLibraryXml (const std::vector<GroupDefinition>& definitions)
{
    juce::ValueTree root (groupsRootTag);
    for (const auto& group : definitions)
        root.appendChild (writeGroupDef (group), nullptr);
    return root.createXml();
}

// The bytes the library's file takes for these groups.
juce::int64 writtenSize (const std::vector<GroupDefinition>& definitions)
{
    const auto xml = makeLibraryXml (definitions);
    return xml != nullptr ? (juce::int64) xml->toString (libraryFormat()).getNumBytesAsUTF8() : 0;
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

//==============================================================================
void GroupLibrary::loadGroupLibrary()
{
    const std::lock_guard<std::mutex> guard (lock);
    loadLocked();
}

void GroupLibrary::loadLocked()
{
    definitions.clear();
    fileState = FileState::readable;
    writtenBytes = 0;

    if (file == juce::File() || ! file.exists())
        return;

    // Restores keep the library within stateBounds::libraryBytes, but one grown beyond it (by an
    // older version, or by hand) still holds the person's groups and is read; only one far larger
    // than any library is left as it is, like a damaged one.
    constexpr std::size_t largestLibraryBytes = (std::size_t) stateBounds::libraryReadBytes;
    juce::MemoryBlock bytes;
    if (const auto read = platform::readFileBytes (file, bytes, largestLibraryBytes); read.failed())
    {
        platform::reportUnreadableFile (file, read.getErrorMessage());
        fileState = FileState::unreadable;
        return;
    }
    if (bytes.isEmpty())
        return;
    writtenBytes = (juce::int64) bytes.getSize();

    // A byte-order mark in front (an editor may add one) is not part of the text.
    const auto* text = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    const auto xml = parseStateXml (text, size);
    if (xml == nullptr || ! xml->hasTagName (groupsRootTag))
    {
        platform::reportUnreadableFile (file, "not a group library, or damaged");
        fileState = FileState::unreadable;
        return;
    }

    const auto root = juce::ValueTree::fromXml (*xml);
    forEachBoundedChild (root, stateBounds::libraryGroup, [this] (const juce::ValueTree& child)
    {
        auto group = readGroupDef (child);
        if (group.id.isEmpty())
            return false;
        definitions.push_back (std::move (group));
        return true;
    });
}

void GroupLibrary::ensureReadLocked()
{
    // A change before the first load must not replace groups it has never seen.
    if (fileState == FileState::notRead)
        loadLocked();
}

//==============================================================================
juce::Result GroupLibrary::saveGroupLibrary()
{
    const std::lock_guard<std::mutex> guard (lock);
    ensureReadLocked();
    return saveLocked();
}

bool GroupLibrary::setUnreadableFileAside()
{
    if (! file.existsAsFile())
        return true;

    const auto aside = file.getSiblingFile (file.getFileNameWithoutExtension() + "-unreadable" + file.getFileExtension())
                           .getNonexistentSibling (false);
    return file.moveFileTo (aside);
}

juce::Result GroupLibrary::saveLocked()
{
    if (file == juce::File() || ! platform::createParentFolders (file))
        return juce::Result::fail ("cannot make the folder of " + file.getFullPathName());

    if (fileState == FileState::unreadable)
    {
        if (! setUnreadableFileAside())
            return juce::Result::fail ("cannot set aside the unreadable " + file.getFullPathName());
        fileState = FileState::readable;
    }

    const auto xml = makeLibraryXml (definitions);
    if (xml == nullptr)
        return juce::Result::fail ("the group library has no XML form");

    // The file is always either the old library or the new one, never something in between.
    const auto text = xml->toString (libraryFormat());
    writtenBytes = (juce::int64) text.getNumBytesAsUTF8();
    return replaceFileWithText (file, text);
}

//==============================================================================
juce::String GroupLibrary::createGroupDefinition (const juce::String& name, float boundsW, float boundsH,
                                                  std::vector<GroupMemberDef> members, std::vector<GroupEdgeDef> edges,
                                                  juce::Result* saved)
{
    GroupDefinition group;
    group.id = makeGroupDefinitionId();
    group.name = name;
    group.boundsW = boundsW;
    group.boundsH = boundsH;
    group.members = std::move (members);
    group.edges = std::move (edges);

    const std::lock_guard<std::mutex> guard (lock);
    ensureReadLocked();
    // The library stays within what it reads back at the next start.
    if (definitions.size() >= (size_t) stateBounds::libraryGroup.most
        || writtenBytes + writtenSize ({ group }) > stateBounds::libraryBytes)
    {
        if (saved != nullptr)
            *saved = juce::Result::fail ("group library full");
        return {};
    }
    definitions.push_back (group);
    const auto result = saveLocked();
    if (saved != nullptr)
        *saved = result;
    return group.id;
}

juce::Result GroupLibrary::deleteGroupDefinition (const juce::String& id)
{
    const std::lock_guard<std::mutex> guard (lock);
    ensureReadLocked();
    definitions.erase (std::remove_if (definitions.begin(), definitions.end(),
                                       [&id] (const GroupDefinition& g) { return g.id == id; }),
                       definitions.end());
    return saveLocked();
}

juce::Result GroupLibrary::clearGroupLibrary()
{
    const std::lock_guard<std::mutex> guard (lock);
    ensureReadLocked();
    definitions.clear();
    return saveLocked();
}

int GroupLibrary::addRestoredGroupDefinitions (const std::vector<GroupDefinition>& restored)
{
    const std::lock_guard<std::mutex> guard (lock);
    ensureReadLocked();

    std::unordered_set<juce::String> known;
    for (const auto& group : definitions)
        known.insert (group.id);

    // The groups a state carries never take the file past what the library reads back: each is
    // added only while the written library stays within its bytes.
    auto libraryBytes = writtenBytes;
    int added = 0;
    for (const auto& group : restored)
    {
        if (added >= maxGroupsAddedByRestore || definitions.size() >= (size_t) stateBounds::libraryGroup.most)
            break;
        if (group.id.isEmpty() || known.count (group.id) > 0)
            continue;
        const auto bytes = writtenSize ({ group });
        if (libraryBytes + bytes > stateBounds::libraryBytes)
            continue;
        known.insert (group.id);
        libraryBytes += bytes;
        definitions.push_back (group);
        ++added;
    }

    if (added > 0)
        saveLocked();
    return added;
}

//==============================================================================
std::vector<GroupDefinition> GroupLibrary::getDefinitions() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return definitions;
}

std::optional<GroupDefinition> GroupLibrary::findGroupDefinition (const juce::String& id) const
{
    const std::lock_guard<std::mutex> guard (lock);
    for (const auto& group : definitions)
        if (group.id == id)
            return group;
    return std::nullopt;
}

size_t GroupLibrary::size() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return definitions.size();
}
} // namespace lumivarex
