#include "platform/XmlText.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace lumivarex::platform
{
bool isWellFormedUtf8 (std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char> (text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;   // the range of the byte after the lead
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (text.size() - i <= (std::size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + (std::size_t) k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }
        i += (std::size_t) extra + 1;
    }
    return true;
}

namespace
{
// The bounds by tag and attribute name, made once per document.
class BoundsIndex
{
public:
    explicit BoundsIndex (const XmlReaderBounds& bounds)
    {
        for (std::size_t i = 0; i < bounds.numChildren; ++i)
        {
            const auto& b = *bounds.children[i];
            const auto lookedAt = (int) std::min<long long> ((long long) std::max (0, b.most) * std::max (1, bounds.lookedAtPerTaken),
                                                             std::numeric_limits<int>::max());
            auto& list = childrenOf[b.parent];
            auto same = std::find_if (list.begin(), list.end(), [&b] (const ChildEntry& e) { return e.child == b.child; });
            if (same == list.end())
                list.push_back ({ b.child, lookedAt });
            else
                same->lookedAt = std::max (same->lookedAt, lookedAt);   // two readers of one child: the wider bound
        }
        for (std::size_t i = 0; i < bounds.numTexts; ++i)
        {
            const auto& b = *bounds.texts[i];
            auto& list = std::string_view (b.element) == "*" ? anyElement : textsOf[b.element];
            list.push_back (&b);
        }
    }

    struct ChildEntry
    {
        std::string_view child;
        int lookedAt;
    };

    const std::vector<ChildEntry>* childBoundsOf (std::string_view parent) const
    {
        const auto found = childrenOf.find (parent);
        return found != childrenOf.end() ? &found->second : nullptr;
    }

    // The bounds of texts on elements of the type ("*" ones apart), or null.
    const std::vector<const XmlTextBound*>* textBoundsOf (std::string_view element) const
    {
        const auto found = textsOf.find (element);
        return found != textsOf.end() ? &found->second : nullptr;
    }

    // The one bound of an attribute of an element whose own text bounds are `ofElement`, or null
    // (none, or several that might disagree).
    const XmlTextBound* textOf (const std::vector<const XmlTextBound*>* ofElement, std::string_view attribute) const
    {
        const XmlTextBound* only = nullptr;
        int found = 0;
        const auto look = [&] (const std::vector<const XmlTextBound*>& list)
        {
            for (const auto* b : list)
                if (attribute == b->attribute && ++found == 1)
                    only = b;
        };
        look (anyElement);
        if (ofElement != nullptr)
            look (*ofElement);
        return found == 1 ? only : nullptr;
    }

    bool hasTexts() const { return ! anyElement.empty() || ! textsOf.empty(); }

private:
    std::unordered_map<std::string_view, std::vector<ChildEntry>> childrenOf;
    std::unordered_map<std::string_view, std::vector<const XmlTextBound*>> textsOf;
    std::vector<const XmlTextBound*> anyElement;
};

class XmlScanner
{
public:
    explicit XmlScanner (std::string_view textToScan) : text (textToScan) {}

    XmlScanner (std::string_view textToScan, const BoundsIndex& boundsIndex, std::vector<XmlSkip>& skipsFound)
        : text (textToScan), bounds (&boundsIndex), skips (&skipsFound)
    {
    }

    bool nestsWithin (int maxDepth)
    {
        int depth = 0;
        while (at < text.size())
        {
            if (text[at] == '&')
            {
                if (! skipReference())
                    return false;
                continue;
            }
            if (text[at] != '<')
            {
                ++at;
                continue;
            }
            if (startsWith ("<!--") || startsWith ("<?") || startsWith ("<![CDATA["))
            {
                if (! skipMarkup())
                    return endText();   // unterminated: the parser runs out of text there too
                continue;
            }
            if (startsWith ("<!"))
                return false;
            if (startsWith ("</"))
            {
                if (--depth < 0)
                    return false;
                const bool closed = skipPast ('>');
                closeElement (depth);
                if (! closed)
                    return endText();
                continue;
            }

            const auto tagStart = at;
            bool opens = false;
            if (! readTag (opens))
                return false;
            if (opens && ++depth > maxDepth)
                return false;
            if (opens)
                openElement (tagStart, depth);
            else if (leftOut)
                skip (tagStart, at);
        }
        return endText();
    }

private:
    std::string_view text;
    std::size_t at = 0;

    // With bounds: the elements open, each with its count of every bounded child type so far.
    struct Open
    {
        const std::vector<BoundsIndex::ChildEntry>* children;
        std::size_t firstCount;
    };
    const BoundsIndex* bounds = nullptr;
    std::vector<XmlSkip>* skips = nullptr;
    std::vector<Open> open;
    std::vector<int> counts;
    std::string_view tagName;
    bool leftOut = false;           // the tag just read is a child beyond its bound
    int leftOutDepth = 0;           // while > 0: the depth of the open element left out
    std::size_t leftOutFrom = 0;

    bool startsWith (std::string_view s) const { return text.compare (at, s.size(), s) == 0; }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.' || (static_cast<unsigned char> (c) & 0x80) != 0;
    }

    void skip (std::size_t from, std::size_t to)
    {
        if (to > from)
            skips->push_back ({ from, to });
    }

    bool endText()
    {
        // An element left out and never closed goes to the end (the document is then not whole).
        if (leftOutDepth > 0)
            skip (leftOutFrom, text.size());
        leftOutDepth = 0;
        return true;
    }

    // Whether a start tag named `name` in the innermost open element is one child too many; counts it.
    bool isBeyondBound (std::string_view name)
    {
        if (bounds == nullptr || leftOutDepth > 0 || open.empty() || open.back().children == nullptr)
            return false;
        const auto& parent = open.back();
        for (std::size_t i = 0; i < parent.children->size(); ++i)
        {
            const auto& entry = (*parent.children)[i];
            if (entry.child != name)
                continue;
            auto& count = counts[parent.firstCount + i];
            if (count >= entry.lookedAt)
                return true;
            ++count;
            return false;
        }
        return false;
    }

    void openElement (std::size_t tagStart, int depth)
    {
        if (bounds == nullptr)
            return;
        const auto* children = leftOutDepth > 0 || leftOut ? nullptr : bounds->childBoundsOf (tagName);
        open.push_back ({ children, counts.size() });
        if (children != nullptr)
            counts.resize (counts.size() + children->size(), 0);
        if (leftOut)
        {
            leftOutDepth = depth;
            leftOutFrom = tagStart;
        }
    }

    // After the closing tag of the element that was at depth + 1.
    void closeElement (int depth)
    {
        if (bounds == nullptr || open.empty())
            return;
        counts.resize (open.back().firstCount);
        open.pop_back();
        if (leftOutDepth == depth + 1)
        {
            skip (leftOutFrom, at);
            leftOutDepth = 0;
        }
    }

    bool skipPast (std::string_view end)
    {
        const auto found = text.find (end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
        return found != std::string_view::npos;
    }

    bool skipPast (char end) { return skipPast (std::string_view (&end, 1)); }

    // A comment, processing instruction or CDATA section starting at `at`; false when unclosed.
    bool skipMarkup()
    {
        if (startsWith ("<!--"))
        {
            at += 4;
            return skipPast ("-->");
        }
        if (startsWith ("<?"))
        {
            at += 2;
            return skipPast ("?>");
        }
        at += 9;
        return skipPast ("]]>");
    }

    // White space, comments and processing instructions, as the parser skips them between the
    // parts of a tag; false when the text ends first.
    bool skipSpace()
    {
        for (;;)
        {
            while (at < text.size() && isSpace (text[at]))
                ++at;
            if (at >= text.size())
                return false;
            if (! startsWith ("<!--") && ! startsWith ("<?"))
                return true;
            if (! skipMarkup())
                return false;
        }
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" (any letter case), "&#" digits ";" or "&#x" hex
    // digits ";". The parser takes any other name up to the next ";", wherever that is.
    // `oneCharacter` tells whether the parser makes one character of it (a character reference to
    // 0, a surrogate or beyond U+10FFFF it makes into something else).
    bool skipReference (bool* oneCharacter = nullptr)
    {
        ++at;
        if (oneCharacter != nullptr)
            *oneCharacter = true;
        for (std::string_view name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            bool same = at + name.size() <= text.size();
            for (std::size_t i = 0; same && i < name.size(); ++i)
                same = name[i] == ';' ? text[at + i] == ';' : (text[at + i] | 0x20) == name[i];
            if (same)
            {
                at += name.size();
                return true;
            }
        }
        if (at >= text.size() || text[at] != '#')
            return false;
        ++at;
        const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
        if (hex)
            ++at;
        int digits = 0;
        unsigned long code = 0;
        for (; at < text.size() && text[at] != ';'; ++at, ++digits)
        {
            const char c = text[at];
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
            if (! digit || digits >= 8)
                return false;
            code = code * (hex ? 16u : 10u) + (unsigned long) (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (at >= text.size() || digits == 0)
            return false;
        ++at;
        if (oneCharacter != nullptr)
            *oneCharacter = code != 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        return true;
    }

    // A start tag at `at`, up to and with its ">" or "/>"; `opens` tells which. False for anything
    // the parser would not read as a tag.
    bool readTag (bool& opens)
    {
        ++at;
        if (! skipSpace() || ! isNameChar (text[at]))
            return false;
        const auto nameStart = at;
        while (at < text.size() && isNameChar (text[at]))
            ++at;
        tagName = text.substr (nameStart, at - nameStart);
        leftOut = isBeyondBound (tagName);
        const bool measureTexts = bounds != nullptr && ! leftOut && leftOutDepth == 0 && bounds->hasTexts();
        const auto* elementTexts = measureTexts ? bounds->textBoundsOf (tagName) : nullptr;

        for (;;)
        {
            if (! skipSpace())
                return false;
            if (startsWith ("/>") || text[at] == '>')
            {
                opens = text[at] == '>';
                at += opens ? 1 : 2;
                return true;
            }
            if (! isNameChar (text[at]))
                return false;
            const auto attributeStart = at;
            while (at < text.size() && isNameChar (text[at]))
                ++at;
            const auto* textBound = measureTexts ? bounds->textOf (elementTexts, text.substr (attributeStart, at - attributeStart)) : nullptr;
            if (! skipSpace() || text[at] != '=')
                return false;
            ++at;
            if (! skipSpace() || (text[at] != '"' && text[at] != '\''))
                return false;
            if (! readQuotedValue (textBound))
                return false;
        }
    }

    // With a bound, the part of the value beyond it is left out (all of it, for a text that is not cut).
    bool readQuotedValue (const XmlTextBound* bound)
    {
        const char quote = text[at++];
        const auto valueStart = at;
        const auto most = bound != nullptr ? (std::size_t) std::max (0, bound->mostChars) : 0;
        std::size_t characters = 0, cutAt = 0;
        bool countable = true;
        while (at < text.size() && text[at] != quote)
        {
            const auto byte = static_cast<unsigned char> (text[at]);
            if (bound != nullptr && (byte & 0xc0) != 0x80 && characters++ == most)
                cutAt = at;
            if (text[at] == '&')
            {
                bool one = true;
                if (! skipReference (&one))
                    return false;
                countable = countable && one;
            }
            else
            {
                ++at;
            }
        }
        if (at >= text.size())
            return false;
        if (bound != nullptr && countable && characters > most)
            skip (bound->cut ? cutAt : valueStart, at);
        ++at;
        return true;
    }
};
} // namespace

bool xmlNestsWithin (std::string_view utf8, int maxDepth)
{
    return isWellFormedUtf8 (utf8) && XmlScanner (utf8).nestsWithin (maxDepth);
}

bool xmlNestsWithin (std::string_view utf8, int maxDepth, const XmlReaderBounds& bounds, std::vector<XmlSkip>& skips)
{
    skips.clear();
    if (! isWellFormedUtf8 (utf8))
        return false;
    if (utf8.find ('\0') != std::string_view::npos)
        return XmlScanner (utf8).nestsWithin (maxDepth);
    const BoundsIndex index (bounds);
    if (! XmlScanner (utf8, index, skips).nestsWithin (maxDepth))
    {
        skips.clear();
        return false;
    }
    return true;
}
} // namespace lumivarex::platform
