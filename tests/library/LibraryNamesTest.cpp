// The name rule swept with seeded random text: names made of characters that show nothing (white
// space beyond ASCII's, format characters, Hangul fillers), with or without a character that shows
// and with or without a lone half of a UTF-16 pair; and a copy's offered name made from long names
// of characters one to four bytes long, letters with a separate accent and joined emoji.
// LUMIVAREX_NAME_SWEEP_CASES and LUMIVAREX_NAME_SWEEP_SEED set a tool's longer run; a failure names
// the seed and the case.

#include "library/LibraryNames.h"
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <vector>

namespace lumivarex
{
namespace
{
juce::String textOf (std::initializer_list<juce::juce_wchar> characters)
{
    juce::String text;
    for (const auto c : characters)
        text += juce::String::charToString (c);
    return text;
}

TEST (LibraryNames, ASeededSweepRefusesWhatShowsNothingOrIsNoUnicodeAndFitsEveryOfferedName)
{
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_NAME_SWEEP_CASES", 3000, 1, 1 << 24);
    const auto seed = (uint32_t) platform::readEnvironmentNumber ("LUMIVAREX_NAME_SWEEP_SEED", 9507, 0, 0xffffffffLL);
    std::mt19937 random (seed);
    const auto below = [&random] (size_t n) { return (size_t) (random() % n); };

    // Characters that show nothing: spaces, zero-width and direction marks, joiners, the soft
    // hyphen, the byte order mark, Hangul fillers.
    const std::vector<juce::juce_wchar> invisible { 0x20,   0xa0,   0x2000, 0x2002, 0x2007, 0x2009, 0x200a, 0x202f, 0x205f,
                                                    0x3000, 0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x2060, 0x2061, 0x2063,
                                                    0xfeff, 0xad,   0x180e, 0x202a, 0x202e, 0x2066, 0x2069, 0x3164, 0x115f,
                                                    0x1160, 0xffa0 };
    const std::vector<juce::juce_wchar> visible { 'a', 'Z', '7', '-', '(', 0xe9, 0x3b1, 0x4e2d, 0x1f3b9 };
    const std::vector<juce::juce_wchar> halves { 0xd83c, 0xdfb9, 0xd800, 0xdfff };
    const juce::String notUnicode = "name is not allowed: it is not Unicode text (it holds half of a character pair)";

    // Whole characters of one to four bytes, a letter with its accent apart (q has no composed
    // form), an emoji joined by U+200D and one with a skin tone.
    const std::vector<juce::String> characters { "a", textOf ({ 0xe9 }), textOf ({ 0x4e2d }), textOf ({ 0x1d11e }),
                                                 textOf ({ 'q', 0x301 }), textOf ({ 0x1f469, 0x200d, 0x1f4bb }),
                                                 textOf ({ 0x1f44d, 0x1f3fd }) };
    const char* const suffixes[] { " (Copy)", " Copy", " 2" };

    int blank = 0, broken = 0, named = 0, offered = 0, shortened = 0;
    for (int i = 0; i < cases; ++i)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + " case " + std::to_string (i));

        std::vector<juce::juce_wchar> typed;
        for (size_t n = 1 + below (12); n > 0; --n)
            typed.push_back (invisible[below (invisible.size())]);
        std::vector<juce::juce_wchar> shown;
        if (below (2) == 0)
            for (size_t n = 1 + below (3); n > 0; --n)
            {
                shown.push_back (visible[below (visible.size())]);
                typed.insert (typed.begin() + (std::ptrdiff_t) below (typed.size() + 1), shown.back());
            }
        const bool half = below (7) == 0;
        if (half)
            typed.insert (typed.begin() + (std::ptrdiff_t) below (typed.size() + 1), halves[below (halves.size())]);
        juce::String text;
        for (const auto c : typed)
            text += juce::String::charToString (c);

        const auto check = checkLibraryName (text);
        if (half)
        {
            EXPECT_EQ (check.problem, notUnicode);
            EXPECT_FALSE (check.name.isValid());
            ++broken;
        }
        else if (shown.empty())
        {
            EXPECT_TRUE (check.problem.isNotEmpty()) << "a name that shows nothing was taken";
            EXPECT_FALSE (check.name.isValid());
            ++blank;
        }
        else
        {
            EXPECT_TRUE (check.name.isValid()) << check.problem;
            for (const auto c : shown)
                EXPECT_TRUE (check.name.toString().containsChar (c)) << "lost " << (int) c;
            ++named;
        }

        // A copy's name from a base near the bound: whole characters of it, as many as fit.
        std::vector<juce::String> base;
        juce::String baseText;
        for (const auto bytes = 180 + below (140); baseText.getNumBytesAsUTF8() < bytes;)
        {
            base.push_back (characters[below (characters.size())]);
            baseText += base.back();
        }
        const juce::String suffix (suffixes[below (std::size (suffixes))]);
        const auto name = LibraryName::withSuffix (baseText, suffix);
        ASSERT_TRUE (name.isValid()) << baseText;
        const auto& made = name.toString();
        EXPECT_LE (made.getNumBytesAsUTF8(), (size_t) maxLibraryNameBytes);
        ASSERT_TRUE (made.endsWith (suffix)) << made;
        const auto kept = made.dropLastCharacters (suffix.length());
        juce::String prefix;
        size_t whole = 0;
        while (whole < base.size() && prefix.length() < kept.length())
            prefix += base[whole++];
        EXPECT_EQ (prefix, kept) << "the base was not cut where a character ends";
        if (whole < base.size())
        {
            EXPECT_GT ((prefix + base[whole] + suffix).getNumBytesAsUTF8(), (size_t) maxLibraryNameBytes)
                << "the base was cut shorter than the bound asks";
            ++shortened;
        }
        ++offered;
    }
    std::cout << "name sweep from seed " << seed << ": " << cases << " cases; " << blank << " blank refused, " << broken
              << " broken refused, " << named << " named; " << offered << " offered names, " << shortened << " shortened\n";
    EXPECT_GT (shortened, cases / 4);
}
} // namespace
} // namespace lumivarex
