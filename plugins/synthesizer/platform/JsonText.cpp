/*
 * Scans JSON text in simple forward loops that track depth and skip strings, without building any
 * values. The three checks share skipString, so brackets, digits and colons inside strings never
 * count.
 */
#include "platform/JsonText.h"

namespace lumivarex::platform
{
namespace
{
bool isQuote (char c)
{
    return c == '"' || c == '\'';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position just past the string that starts on the quote at `at`; the end when unclosed.
std::size_t skipString (std::string_view json, std::size_t at)
{
    const char quote = json[at];
    for (auto i = at + 1; i < json.size(); ++i)
    {
        // Steps over the escaped character too, so an escaped quote does not end the string. A
        // backslash at the very end moves past the size, which ends the loop.
        if (json[i] == '\\')
            ++i;
        else if (json[i] == quote)
            return i + 1;
    }
    return json.size();
}
} // namespace

bool jsonNestsWithin (std::string_view json, int maxDepth)
{
    int depth = 0;
    for (std::size_t i = 0; i < json.size();)
    {
        const char c = json[i];
        if (isQuote (c))
        {
            i = skipString (json, i);
            continue;
        }
        if (c == '[' || c == '{')
        {
            // With a maxDepth of 2, "[[1]]" passes and the third bracket of "[[[1]]]" fails. Only
            // the count matters: the kinds of brackets are not matched, and unclosed ones pass.
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && --depth < 0)
        {
            return false;
        }
        ++i;
    }
    return true;
}

NumberFault jsonNumbersFault (std::string_view json)
{
    for (std::size_t i = 0; i < json.size();)
    {
        const char c = json[i];
        if (isQuote (c))
        {
            i = skipString (json, i);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
        {
            const auto scan = scanNumber (json, i, true);
            if (scan.fault != NumberFault::none)
                return scan.fault;
            // Moves at least one character on, so the loop ends even if the scan did not advance.
            i = scan.end > i ? scan.end : i + 1;
            continue;
        }
        ++i;
    }
    return NumberFault::none;
}

std::optional<std::string_view> jsonTopLevelString (std::string_view json, std::string_view key)
{
    int depth = 0;
    bool expectingKey = false, afterColon = false;
    std::string_view lastKey;
    for (std::size_t i = 0; i < json.size();)
    {
        const char c = json[i];
        if (isQuote (c))
        {
            const auto end = skipString (json, i);
            // The text between the quotes: in {"id":"7"} the key starts at 1 and ends before 5,
            // which gives 5 - 1 - 2 = 2 characters. The test keeps the subtraction from wrapping
            // when a quote is the last character.
            const auto text = json.substr (i + 1, end >= i + 2 ? end - i - 2 : 0);
            if (depth == 1)
            {
                // A string is a key right after the object's opening brace or a comma, and a value
                // only after a colon. Keys are compared as raw text, and the first match wins.
                if (expectingKey)
                    lastKey = text;
                else if (afterColon && lastKey == key)
                    return text;
                expectingKey = afterColon = false;
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[')
        {
            ++depth;
            // Strings deeper down are ignored, so in {"a":{"id":"x"},"id":"y"} the key "id" yields
            // "y".
            expectingKey = depth == 1 && c == '{';
            afterColon = false;
        }
        else if (c == '}' || c == ']')
            --depth;
        else if (depth == 1 && c == ':')
            afterColon = true;
        else if (depth == 1 && c == ',')
            expectingKey = true;
        else if (depth == 1 && ! isSpace (c))
            afterColon = false;
        ++i;
    }
    return std::nullopt;
}
} // namespace lumivarex::platform
