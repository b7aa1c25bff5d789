#pragma once

// The one rule for the names of presets and banks, which both editors, the page's functions and
// the import keep. A name is the text the person typed in Unicode's composed form (NFC), white
// space trimmed from both ends; it is refused when it is not Unicode text (a lone half of a UTF-16
// pair), is then empty or shows nothing (only spaces such as U+00A0 and format characters such as
// U+200B: it would list as an empty row), is dots alone ("." and ".." name folders), holds a
// control character (a tab or line break; no file name should), or is longer than 230 bytes of
// UTF-8 (a preset's files must keep within 255 bytes a file name with the number that makes a
// taken name unique and the longest sidecar suffix). A name the synthesizer offers (a copy's
// "... Copy") is made by the rule too, its base shortened to fit.
//
// The library's operations that store a name take a LibraryName, which only this rule makes, so
// no text reaches the database or a file name without it (scripts/check-library-names.py fails
// on a storing operation that takes a name as plain text).

#include <juce_core/juce_core.h>

#include <cstddef>

namespace lumivarex
{
/** The most UTF-8 bytes a preset or bank name holds: 255 bytes a file name, less " 10000" and
    ".sample-instruments". */
constexpr int maxLibraryNameBytes = 255 - 6 - 19;

class LibraryName;

/** What the rule made of a typed text: the name, or why it is refused. */
struct LibraryNameCheck;

/** The rule: the name `typed` gives, or why it gives none. */
LibraryNameCheck checkLibraryName (const juce::String& typed);

class LibraryName
{
public:
    /** No name: what a refused text gives; the library stores nothing under it. */
    LibraryName() = default;

    /** A name written in the code ("Simple Sine", "User"): the rule makes it, as for any text. */
    template <std::size_t N>
    LibraryName (const char (&literal)[N]) : LibraryName (of (juce::String::fromUTF8 (literal)))
    {
    }

    /** The name the rule makes of the text; no name (isValid false) when it refuses it. */
    static LibraryName of (const juce::String& typed);

    /** A name offered for the person's (a copy's "Lead Copy"): `base` followed by `suffix`, the
        base shortened at the end of a whole character so that the name fits the bound. No name
        when the rule refuses what is left. */
    static LibraryName withSuffix (const juce::String& base, const juce::String& suffix);

    bool isValid() const noexcept { return text.isNotEmpty(); }
    const juce::String& toString() const noexcept { return text; }
    operator const juce::String&() const noexcept { return text; }

    bool operator== (const LibraryName& other) const noexcept { return text == other.text; }
    bool operator!= (const LibraryName& other) const noexcept { return text != other.text; }

    /** This name with " " and the number appended: the free name after a taken one. Whole and
        composed, it needs no second check; it may be up to 6 bytes past the bound, which the file
        names leave room for. */
    LibraryName numbered (int number) const;

private:
    friend LibraryNameCheck checkLibraryName (const juce::String&);
    explicit LibraryName (juce::String checked) : text (std::move (checked)) {}

    juce::String text;
};

struct LibraryNameCheck
{
    LibraryName name;       // no name when refused
    juce::String problem;   // empty when accepted
};

/** Whether two names are the same name: compared in the composed form, so "Café" typed with one
    accented letter and with a combining accent is one name. */
bool sameLibraryName (const juce::String& a, const juce::String& b);

/** C0 and C1 controls, delete, and the Unicode line and paragraph separators: characters that
    break a line or show as nothing, in a list or in a file name. */
bool isControlCharacter (juce::juce_wchar c) noexcept;

/** The refusals' texts, which the page matches to ask for the name again. */
constexpr const char* emptyNameRefusal = "empty name";
} // namespace lumivarex
