/*
 * Walks number text by index and hands positions from one step to the next; an end equal to the
 * start means that nothing was found. scanNumber finds where a number ends and its first fault,
 * and isWholeNumberText uses that end alone. wholeNumberWithin has a digit loop of its own, since
 * it also gathers the value.
 */
#include "platform/NumberText.h"

namespace lumivarex::platform
{
namespace
{
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t skipSpaces (std::string_view text, std::size_t i)
{
    while (i < text.size() && isSpace (text[i]))
        ++i;
    return i;
}

// Whether `word` (lower case) stands at `at`, in any letter case.
bool wordAt (std::string_view text, std::size_t at, std::string_view word)
{
    // Callers pass a position no greater than the text's size, so the subtraction cannot wrap.
    if (text.size() - at < word.size())
        return false;
    // Setting bit 0x20 makes an ASCII capital lower case: 'N' (0x4E) becomes 'n' (0x6E).
    for (std::size_t k = 0; k < word.size(); ++k)
        if ((text[at + k] | 0x20) != word[k])
            return false;
    return true;
}

// Just past the "nan", "inf" or "infinity" (after a sign) at `at`; `at` when there is none.
std::size_t endOfNumberWord (std::string_view text, std::size_t at)
{
    auto i = at;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // The longest word comes first because the first match wins: with "inf" ahead, "infinity"
    // would end after three letters and isWholeNumberText would refuse the rest.
    for (const std::string_view word : { "infinity", "inf", "nan" })
        if (wordAt (text, i, word))
            return i + word.size();
    return at;
}
} // namespace

NumberScan scanNumber (std::string_view text, std::size_t at, bool wholeDigitsMatter)
{
    NumberScan scan;
    auto i = at;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    int whole = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i)
    {
        if (isDigit (text[i]))
        {
            ++digits;
            if (! point)
                ++whole;
        }
        else if (text[i] == '.' && ! point)
            point = true;
        else
            break;
    }
    // A lone sign or point is no number, so the end goes back to the start.
    if (digits == 0)
    {
        scan.end = at;
        return scan;
    }
    // A fault does not stop the scan, so the end still lies past the whole number. Leading zeros
    // count here, unlike in the exponent.
    if (wholeDigitsMatter && whole > mostWholeDigits)
        scan.fault = NumberFault::longWhole;
    else if (digits > mostNumberDigits)
        scan.fault = NumberFault::longDigits;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        auto e = i + 1;
        if (e < text.size() && (text[e] == '-' || text[e] == '+'))
            ++e;
        const auto firstDigit = e;
        int significant = 0;
        // Leading zeros are passed over: "1e00012" has two significant exponent digits.
        for (; e < text.size() && isDigit (text[e]); ++e)
            if (significant > 0 || text[e] != '0')
                ++significant;
        // Without digits the "e" is not part of the number: for "2e+" the end stays at 1.
        if (e > firstDigit)
        {
            i = e;
            if (significant > mostExponentDigits && scan.fault == NumberFault::none)
                scan.fault = NumberFault::longExponent;
        }
    }
    scan.end = i;
    return scan;
}

bool isWholeNumberText (std::string_view text)
{
    const auto start = skipSpaces (text, 0);
    // Only the end is used, so a number too long to convert still counts as number text.
    auto end = scanNumber (text, start, false).end;
    if (end == start)
        end = endOfNumberWord (text, start);
    return end > start && skipSpaces (text, end) == text.size();
}

std::optional<long long> wholeNumberWithin (std::string_view text, long long lo, long long hi)
{
    auto i = skipSpaces (text, 0);
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long magnitude = 0;
    int digits = 0, significant = 0;
    for (; i < text.size() && isDigit (text[i]); ++i, ++digits)
    {
        if (significant > 0 || text[i] != '0')
            ++significant;
        // Tested before the digit is added: magnitude stays below 10^18, so neither the
        // multiplication nor the negation further down can overflow.
        if (significant > mostWholeDigits)
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    // "12.5" stops at its point and is refused here for the text left over, as is a sign without
    // digits.
    if (digits == 0 || skipSpaces (text, i) != text.size())
        return std::nullopt;
    const auto value = negative ? -magnitude : magnitude;
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

const char* describeNumberFault (NumberFault fault)
{
    switch (fault)
    {
        case NumberFault::longWhole:    return "more than 18 digits before its point";
        case NumberFault::longDigits:   return "more than 800 digits";
        case NumberFault::longExponent: return "more than 5 digits in its exponent";
        case NumberFault::none:         break;
    }
    return "no fault";
}
} // namespace lumivarex::platform
