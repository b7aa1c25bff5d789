#include "web/ArgumentChecks.h"

#include "web/NativeReplies.h"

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

// Keys that name a database row: a whole number, never a flag (true would name row 1), a text or
// a fraction, which the framework's conversions would turn into some row's id.
struct RowIdRule
{
    std::string_view key;
    bool list = false;   // a list whose elements are row ids
};
constexpr RowIdRule rowIdRules[] = { { "presetId" }, { "bankId" }, { "presetIds", true } };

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

bool isRowId (const juce::var& value)
{
    // Nothing there is the function's own "missing" to answer.
    return value.isInt() || value.isInt64() || value.isVoid() || value.isUndefined();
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

std::optional<juce::String> checkObject (juce::DynamicObject& object, int depth)
{
    for (const auto& property : object.getProperties())
    {
        const auto& key = property.name;
        const auto& value = property.value;
        if (const auto* rule = ruleFor (rowIdRules, key))
        {
            if (! rule->list && ! isRowId (value))
                return key.toString() + " must be a whole number";
            // A list that is no list is the function's own error to answer.
            if (const auto* elements = value.getArray(); rule->list && elements != nullptr)
                for (const auto& element : *elements)
                    if (! isRowId (element))
                        return key.toString() + " must hold only whole numbers";
            continue;
        }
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

std::optional<juce::String> checkTextArguments (const NativeArgs& args)
{
    if (auto* object = firstArgObject (args))
        return checkObject (*object, 0);
    return std::nullopt;
}
} // namespace lumivarex
