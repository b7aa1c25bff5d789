/*
 * Creates, parses, prints, compares and hashes 16-byte ids. Both public parsers check the length
 * and then hand the text to parseDigits, which fills a local id and copies it out only on success.
 * The printers write the bytes in the order the parser reads them, so either text form parses back
 * to the same id.
 */
#include "graph/NodeUuid.h"

#include <cstring>

namespace lumivarex
{

namespace
{
const char hexDigits[] = "0123456789abcdef";

int hexValue (juce::juce_wchar c, bool allowUpper) noexcept
{
    if (c >= '0' && c <= '9')
        return static_cast<int> (c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int> (c - 'a') + 10;
    if (allowUpper && c >= 'A' && c <= 'F')
        return static_cast<int> (c - 'A') + 10;
    return -1;
}

// Reads exactly 32 digits, skipping '-' only at the dashed form's positions.
bool parseDigits (juce::StringRef text, bool dashed, bool allowUpper, NodeUuid& result)
{
    NodeUuid parsed;
    auto p = text.text;
    int digit = 0;
    // Counts characters, dashes included, whereas digit counts hexadecimal digits only: the dash
    // places depend on the former, the target byte on the latter.
    int position = 0;

    for (;; ++position)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            break;

        if (dashed && (position == 8 || position == 13 || position == 18 || position == 23))
        {
            if (c != '-')
                return false;
            continue;
        }

        const int v = hexValue (c, allowUpper);
        // The digit limit also keeps digit / 2 inside the 16 bytes written below.
        if (v < 0 || digit >= NodeUuid::numHexDigits)
            return false;

        auto& b = parsed.bytes[digit / 2];
        // The first digit of a pair sets the high half and the second fills the low half: for "a3"
        // the byte is 0xa0, then 0xa3.
        b = static_cast<uint8_t> ((digit % 2 == 0) ? (v << 4) : (b | v));
        ++digit;
    }

    if (digit != NodeUuid::numHexDigits || position != (dashed ? 36 : 32))
        return false;

    result = parsed;
    return true;
}
} // namespace

NodeUuid NodeUuid::generate()
{
    return fromJuceUuid (juce::Uuid());
}

bool NodeUuid::isNull() const noexcept
{
    for (auto b : bytes)
        if (b != 0)
            return false;
    return true;
}

juce::String NodeUuid::toHexString() const
{
    char text[numHexDigits + 1];
    for (int i = 0; i < numBytes; ++i)
    {
        text[2 * i] = hexDigits[bytes[i] >> 4];
        text[2 * i + 1] = hexDigits[bytes[i] & 15];
    }
    text[numHexDigits] = 0;
    return juce::String (text);
}

juce::String NodeUuid::toDashedString() const
{
    char text[37];
    int out = 0;
    for (int i = 0; i < numBytes; ++i)
    {
        // Dashes before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, the places
        // parseDigits expects.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[out++] = '-';
        text[out++] = hexDigits[bytes[i] >> 4];
        text[out++] = hexDigits[bytes[i] & 15];
    }
    text[out] = 0;
    return juce::String (text);
}

bool NodeUuid::tryParse (juce::StringRef text, NodeUuid& result)
{
    const int length = text.length();
    if (length == numHexDigits)
        return parseDigits (text, false, true, result);
    if (length == 36)
        return parseDigits (text, true, true, result);
    return false;
}

bool NodeUuid::tryParseLowerHex (juce::StringRef text, NodeUuid& result)
{
    return text.length() == numHexDigits && parseDigits (text, false, false, result);
}

NodeUuid NodeUuid::fromJuceUuid (const juce::Uuid& uuid) noexcept
{
    NodeUuid id;
    std::memcpy (id.bytes, uuid.getRawData(), numBytes);
    return id;
}

juce::Uuid NodeUuid::toJuceUuid() const
{
    return juce::Uuid (bytes);
}

size_t NodeUuid::hash() const noexcept
{
    // FNV-1a over the bytes: ids are random, so any spread-out mix will do.
    uint64_t h = 1469598103934665603ull;
    for (auto b : bytes)
    {
        h ^= b;
        h *= 1099511628211ull;
    }
    return static_cast<size_t> (h);
}

int NodeUuid::compare (const NodeUuid& other) const noexcept
{
    // Bytes compare as unsigned values from the first on, so the order equals that of the
    // toHexString texts.
    return std::memcmp (bytes, other.bytes, numBytes);
}

} // namespace lumivarex
