#pragma once

// Number text looked at before the framework converts it. The framework's real-number reader
// gathers exponent digits in an int without bound (and counts each digit past the 18th of the whole
// part into the same int), its JSON parser gathers a whole part in a 64-bit integer, and its
// integer reader negates what it gathered: text from outside must be measured before any of them
// sees it. Plain C++: the web view helper, which links no framework, uses it too.

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumivarex::platform
{
// Digits the JSON parser gathers in a signed 64-bit integer before it looks for a fraction.
constexpr int mostWholeDigits = 18;
// Digits before the exponent: more than any double needs (the longest exact one has 767).
constexpr int mostNumberDigits = 800;
// Exponent digits after its leading zeros: past 1e±99999 every double is 0 or infinite.
constexpr int mostExponentDigits = 5;

enum class NumberFault
{
    none,
    longWhole,      // more than mostWholeDigits before the point (only where that matters)
    longDigits,     // more than mostNumberDigits before the exponent
    longExponent    // more than mostExponentDigits in the exponent
};

struct NumberScan
{
    std::size_t end = 0;   // just past the number's last character (`at` when there is none)
    NumberFault fault = NumberFault::none;
};

/** The number at `at`, read as the framework's readers take one: a sign, digits with at most one
    point, then "e" or "E", a sign and digits. `wholeDigitsMatter` also bounds the digits before the
    point (for the JSON parser). */
NumberScan scanNumber (std::string_view text, std::size_t at, bool wholeDigitsMatter);

/** Why the text's leading number (white space before it already skipped) is too long to convert
    safely; none when it is not. */
inline NumberFault leadingNumberFault (std::string_view text)
{
    return scanNumber (text, 0, false).fault;
}

/** A few words for the fault, to follow "holds a number with". */
const char* describeNumberFault (NumberFault fault);

/** Whether the text is one number and nothing else: ASCII white space around it, then what
    scanNumber reads, or "nan", "inf" or "infinity" (any letter case, with a sign), as the
    framework's reader takes them. Text after the number ("2x", "0.5 dB") or none makes it no number. */
bool isWholeNumberText (std::string_view text);

/** The text as one whole number within lo..hi: ASCII white space around it, a sign, then decimal
    digits only (at most 18 after leading zeros). Nothing for any other text (a fraction, an
    exponent, letters after the digits, nothing) or a number outside the range. */
std::optional<long long> wholeNumberWithin (std::string_view text, long long lo, long long hi);
} // namespace lumivarex::platform
