#include "web/ArgumentChecks.h"

#include "web/JsonValues.h"
#include "web/NativeReplies.h"

#include <algorithm>
#include <string_view>

namespace lumivarex
{
namespace
{
using Limits = TextArgumentLimits;

struct TextRule
{
    std::string_view key;
    int maxChars;
    bool list = false;   // a list whose elements are texts of this kind
};

// Every key that some function reads as text, wherever it stands in the argument object.
constexpr TextRule textRules[] = {
    { "name", Limits::name },         { "newName", Limits::name },       { "displayName", Limits::name },
    { "author", Limits::name },       { "category", Limits::name },      { "deviceName", Limits::name },
    { "filename", Limits::name },     { "tags", Limits::name, true },

    { "id", Limits::id },             { "nodeUuid", Limits::id },        { "groupId", Limits::id },
    { "fromId", Limits::id },         { "toId", Limits::id },            { "toHandle", Limits::id },
    { "fromLocalId", Limits::id },    { "toLocalId", Limits::id },       { "localId", Limits::id },
    { "nodeId", Limits::id },         { "paramId", Limits::id },         { "parameterId", Limits::id },
    { "identifier", Limits::id },     { "kind", Limits::id },            { "flag", Limits::id },
    { "noteMode", Limits::id },       { "edgeId", Limits::id },          { "memberNodeIds", Limits::id, true },

    { "path", Limits::path },         { "rootPath", Limits::path },      { "wavPath", Limits::path },
    { "paths", Limits::path, true },

    { "query", Limits::query },
    { "json", Limits::document },     { "payload", Limits::document },
};

// Documents handed on whole (a preset file, a stored login): their insides are the reader's.
constexpr std::string_view opaqueKeys[] = { "lpreset", "token" };

// Objects within objects deeper than this hold no text that a function reads.
constexpr int maxDepth = 8;

// The rule of the table that names the key; null when none does.
template <typename Rule, size_t count>
const Rule* ruleFor (const Rule (&rules)[count], const juce::Identifier& key)
{
    const std::string_view name (key.getCharPointer().getAddress());
    for (const auto& rule : rules)
        if (rule.key == name)
            return &rule;
    return nullptr;
}

bool isOpaque (const juce::Identifier& key)
{
    const std::string_view name (key.getCharPointer().getAddress());
    for (const auto opaque : opaqueKeys)
        if (opaque == name)
            return true;
    return false;
}

bool isText (const juce::var& value)
{
    return ! (value.isObject() || value.isArray() || value.isBinaryData() || value.isMethod());
}

bool fits (const juce::var& value, int maxChars)
{
    if (! value.isString())
        return true;
    const auto& text = value.toString();
    // Bytes count at least the characters: only a long text is counted character by character.
    return text.getNumBytesAsUTF8() <= (size_t) maxChars || text.length() <= maxChars;
}

juce::String tooLong (const juce::Identifier& key, int maxChars)
{
    return key.toString() + " is too long: at most " + juce::String (maxChars) + " characters";
}

std::optional<juce::String> checkValue (const juce::var& value, int depth);

bool isRowIdOf (const std::vector<RowIdArgument>& rowIds, const juce::Identifier& key)
{
    return std::any_of (rowIds.begin(), rowIds.end(), [&key] (const RowIdArgument& r) { return key == juce::StringRef (r.key); });
}

// `rowIds`: keys of the object that hold the function's row ids, numbers whatever their names are
// elsewhere.
std::optional<juce::String> checkObject (juce::DynamicObject& object, int depth, const std::vector<RowIdArgument>& rowIds = {})
{
    for (const auto& property : object.getProperties())
    {
        const auto& key = property.name;
        const auto& value = property.value;
        if (isRowIdOf (rowIds, key))
            continue;
        if (const auto* rule = ruleFor (textRules, key))
        {
            if (! rule->list)
            {
                if (! isText (value))
                    return key.toString() + " must be text";
                if (! fits (value, rule->maxChars))
                    return tooLong (key, rule->maxChars);
                continue;
            }
            // A list that is no list is the function's own error to answer.
            if (const auto* elements = value.getArray())
                for (const auto& element : *elements)
                {
                    if (! isText (element))
                        return key.toString() + " must hold only texts";
                    if (! fits (element, rule->maxChars))
                        return tooLong (key, rule->maxChars);
                }
            continue;
        }
        if (! isOpaque (key))
            if (auto error = checkValue (value, depth + 1))
                return error;
    }
    return std::nullopt;
}

std::optional<juce::String> checkValue (const juce::var& value, int depth)
{
    if (depth > maxDepth)
        return std::nullopt;
    if (auto* object = value.getDynamicObject(); object != nullptr && ! value.isArray())
        return checkObject (*object, depth);
    if (const auto* elements = value.getArray())
        for (const auto& element : *elements)
            if (auto error = checkValue (element, depth + 1))
                return error;
    return std::nullopt;
}
} // namespace

std::optional<juce::String> checkTextArguments (const NativeArgs& args, const std::vector<RowIdArgument>& rowIds)
{
    if (auto* object = firstArgObject (args))
        return checkObject (*object, 0, rowIds);
    return std::nullopt;
}

std::optional<juce::String> checkRowIdArguments (const std::vector<RowIdArgument>& rowIds, const NativeArgs& args)
{
    const auto* object = firstArgObject (args);
    if (object == nullptr)
        return std::nullopt;
    for (const auto& rowId : rowIds)
    {
        // An absent key is the function's own to answer; null is no row.
        if (! object->hasProperty (rowId.key))
            continue;
        const auto& value = object->getProperty (rowId.key);
        const juce::String key (rowId.key);
        if (! rowId.list)
        {
            if (! rowIdOf (value).has_value())
                return key + " must be a whole number";
            continue;
        }
        if (const auto* elements = value.getArray())
            for (const auto& element : *elements)
                if (! rowIdOf (element).has_value())
                    return key + " must hold only whole numbers";
    }
    return std::nullopt;
}
} // namespace lumivarex
