#include "platform/XmlText.h"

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
class XmlScanner
{
public:
    explicit XmlScanner (std::string_view textToScan) : text (textToScan) {}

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
                    return true;   // unterminated: the parser runs out of text there too
                continue;
            }
            if (startsWith ("<!"))
                return false;
            if (startsWith ("</"))
            {
                if (--depth < 0)
                    return false;
                if (! skipPast ('>'))
                    return true;
                continue;
            }

            bool opens = false;
            if (! readTag (opens))
                return false;
            if (opens && ++depth > maxDepth)
                return false;
        }
        return true;
    }

private:
    std::string_view text;
    std::size_t at = 0;

    bool startsWith (std::string_view s) const { return text.compare (at, s.size(), s) == 0; }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.' || (static_cast<unsigned char> (c) & 0x80) != 0;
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
    bool skipReference()
    {
        ++at;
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
        for (; at < text.size() && text[at] != ';'; ++at, ++digits)
        {
            const char c = text[at];
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
            if (! digit || digits >= 8)
                return false;
        }
        if (at >= text.size() || digits == 0)
            return false;
        ++at;
        return true;
    }

    // A start tag at `at`, up to and with its ">" or "/>"; `opens` tells which. False for anything
    // the parser would not read as a tag.
    bool readTag (bool& opens)
    {
        ++at;
        if (! skipSpace() || ! isNameChar (text[at]))
            return false;
        while (at < text.size() && isNameChar (text[at]))
            ++at;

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
            while (at < text.size() && isNameChar (text[at]))
                ++at;
            if (! skipSpace() || text[at] != '=')
                return false;
            ++at;
            if (! skipSpace() || (text[at] != '"' && text[at] != '\''))
                return false;
            if (! readQuotedValue())
                return false;
        }
    }

    bool readQuotedValue()
    {
        const char quote = text[at++];
        while (at < text.size() && text[at] != quote)
        {
            if (text[at] == '&')
            {
                if (! skipReference())
                    return false;
            }
            else
            {
                ++at;
            }
        }
        if (at >= text.size())
            return false;
        ++at;
        return true;
    }
};
} // namespace

bool xmlNestsWithin (std::string_view utf8, int maxDepth)
{
    return isWellFormedUtf8 (utf8) && XmlScanner (utf8).nestsWithin (maxDepth);
}
} // namespace lumivarex::platform
