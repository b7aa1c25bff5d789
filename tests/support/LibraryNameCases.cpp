/*
 * Builds the rows that name tests run through: a typed name with either the name and file name it
 * should end up as, or the exact refusal text. Two small lambdas shape the rows, so an accepted
 * row has no refusal and a refused one has no stored or file name. Long names come from the repeat
 * helper, which puts rows right at the byte bound. The table is made on the first call and shared
 * by later callers.
 */
#include "support/LibraryNameCases.h"

namespace lumivarex::test
{
// The bytes are decoded on each round, so one "character" may be several code points, such as a
// letter with its combining accent. Zero or fewer times gives an empty string.
juce::String repeated (const char* character, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << juce::String::fromUTF8 (character);
    return text;
}

const std::vector<LibraryNameCase>& libraryNameCases()
{
    // A static local is built once, on the first call, so the reference handed out stays valid and
    // later calls cost nothing.
    static const std::vector<LibraryNameCase> cases = []
    {
        // The bound is written out in this text and again in the row lengths below; a change to it
        // has to reach both.
        const juce::String tooLong = "name is too long for a file name: at most 230 bytes in UTF-8";
        const juce::String dots = "name is not allowed: dots alone, like \".\" and \"..\", name no file";
        const juce::String control = "name is not allowed: it holds a control character (a tab or line break, say)";
        const juce::String showsNothing = "name is not allowed: it shows nothing (only spaces and invisible characters)";
        // Adds the extension, so rows give the bare file name. A name of 230 bytes thus makes a
        // file name of 238.
        const auto accepted = [] (const char* label, const juce::String& typed, const juce::String& stored, const juce::String& file)
        { return LibraryNameCase { label, typed, stored, file + ".lpreset", {} }; };
        // Only the rows whose reason is "empty name" pass true for blank. A lone no-break space is
        // refused as showing nothing instead, and its blank stays false.
        const auto refused = [] (const char* label, const juce::String& typed, const juce::String& why, bool blank = false)
        { return LibraryNameCase { label, typed, {}, {}, why, blank }; };

        // These are plain UTF-8 bytes and must pass through fromUTF8, as repeated does, because
        // juce::String's constructor from a char pointer takes ASCII only.
        const auto e = "\xc3\xa9";                 // e acute, 2 bytes
        const auto eDecomposed = "e\xcc\x81";      // e and a combining acute, 3 bytes
        const auto clef = "\xf0\x9d\x84\x9e";      // G clef, 4 bytes
        // The rows come in pairs around the bound to show that bytes count, not characters: 115
        // two-byte characters make 230 and pass, 116 make 232 and fail; 57 four-byte ones and "ab"
        // make 228 + 2 = 230. The 116 decomposed letters are 348 bytes typed and still 232
        // composed. White space is trimmed at the ends but refused inside: "  Pad \t" is kept as
        // "Pad", "a\tb" is not.
        return std::vector<LibraryNameCase> {
            accepted ("plain", "Pad", "Pad", "Pad"),
            accepted ("trimmed", "  Pad \t", "Pad", "Pad"),
            accepted ("file-name characters", "a/b:c?", "a/b:c?", "a_b_c_"),
            accepted ("230 one-byte characters", repeated ("a", 230), repeated ("a", 230), repeated ("a", 230)),
            refused ("231 one-byte characters", repeated ("a", 231), tooLong),
            accepted ("115 two-byte characters, 230 bytes", repeated (e, 115), repeated (e, 115), repeated (e, 115)),
            refused ("116 two-byte characters, 232 bytes", repeated (e, 116), tooLong),
            accepted ("57 four-byte characters and 2, 230 bytes", repeated (clef, 57) + "ab", repeated (clef, 57) + "ab",
                      repeated (clef, 57) + "ab"),
            refused ("58 four-byte characters, 232 bytes", repeated (clef, 58), tooLong),
            // 100 decomposed letters are 300 bytes as typed and 200 once composed, as names are kept.
            accepted ("decomposed, within the bound once composed", repeated (eDecomposed, 100), repeated (e, 100), repeated (e, 100)),
            refused ("decomposed, beyond the bound composed too", repeated (eDecomposed, 116), tooLong),
            accepted ("decomposed", juce::String ("Caf") + juce::String::fromUTF8 (eDecomposed), juce::String ("Caf") + juce::String::fromUTF8 (e),
                      juce::String ("Caf") + juce::String::fromUTF8 (e)),
            refused ("a dot", ".", dots),
            refused ("two dots", "..", dots),
            refused ("three dots, spaces around", " ... ", dots),
            accepted ("a leading dot", ".hidden", ".hidden", "_hidden"),
            refused ("a tab inside", "a\tb", control),
            refused ("a line break inside", "a\nb", control),
            refused ("U+0001", juce::String ("a") + juce::String::charToString (1) + "b", control),
            refused ("U+0085, a C1 line break", juce::String ("a") + juce::String::charToString (0x85) + "b", control),
            refused ("U+2028, a line separator", juce::String ("a") + juce::String::charToString (0x2028) + "b", control),
            // Names that show nothing list as an empty row: white space beyond ASCII's, format
            // characters, fillers, on their own or together.
            refused ("U+00A0, a no-break space", juce::String::charToString (0xa0), showsNothing),
            refused ("U+200B, a zero-width space", juce::String::charToString (0x200b), showsNothing),
            refused ("U+2060, U+FEFF and U+00AD together", juce::String::charToString (0x2060) + juce::String::charToString (0xfeff)
                                                               + juce::String::charToString (0xad), showsNothing),
            refused ("U+3164, a Hangul filler, between no-break spaces", juce::String::charToString (0xa0) + juce::String::charToString (0x3164)
                                                                           + juce::String::charToString (0xa0), showsNothing),
            refused ("U+3000 and U+200B", juce::String::charToString (0x3000) + juce::String::charToString (0x200b), showsNothing),
            accepted ("a zero-width space between letters", juce::String ("a") + juce::String::charToString (0x200b) + "b",
                      juce::String ("a") + juce::String::charToString (0x200b) + "b", juce::String ("a") + juce::String::charToString (0x200b) + "b"),
            refused ("empty", "", "empty name", true),
            refused ("spaces", "   ", "empty name", true),
            refused ("tab and line break", "\t\n", "empty name", true),
        };
    }();
    return cases;
}
} // namespace lumivarex::test
