#include "platform/NumberText.h"

namespace lumivarex::platform
{
namespace
{
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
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
    if (digits == 0)
    {
        scan.end = at;
        return scan;
    }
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
        for (; e < text.size() && isDigit (text[e]); ++e)
            if (significant > 0 || text[e] != '0')
                ++significant;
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
