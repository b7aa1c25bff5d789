#pragma once

// The one way the plug-in reads a file, and parses text or numbers from outside (its own files,
// the database, the host, the page).
//
// A file is read only when it is a regular file: a named pipe, a device, a socket or a folder in
// its place is refused before anything opens it (opening a pipe waits for a writer; a device never
// ends). It is opened without waiting, checked again once open, and read no further than a limit
// on the bytes actually read (a device's size reads as 0). JSON and XML are measured before the
// framework's parsers see them, so that no text can exhaust a parser's stack, overflow its number
// readers or hold the thread that reads it for long; numbers in text are measured before the
// framework converts them (see NumberText.h).

#include "platform/XmlText.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace lumivarex::platform
{
//==============================================================================
/** A regular file open for reading, or nothing (then `status` says why). */
class ReadableFile
{
public:
    explicit ReadableFile (const juce::File& file);
    ~ReadableFile();

    ReadableFile (const ReadableFile&) = delete;
    ReadableFile& operator= (const ReadableFile&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }
    const juce::Result& getStatus() const noexcept { return status; }

    /** Up to `size` bytes at the current position; 0 at the end, -1 on an error (status then says it). */
    std::ptrdiff_t read (void* destination, std::size_t size);

    /** Everything from the current position, failing once more than `maxBytes` would be needed. */
    juce::Result readAll (juce::MemoryBlock& bytes, std::size_t maxBytes);

private:
    int fd = -1;
    juce::Result status = juce::Result::ok();
};

/** Why the path cannot be read as a file ("does not exist", "a named pipe, not a file", ...),
    looked at without opening it; nothing when it is a regular file (links followed). */
std::optional<juce::String> whyNotAFile (const juce::File& file);

/** The file's bytes, at most `maxBytes` of them (a larger file fails, read no further). */
juce::Result readFileBytes (const juce::File& file, juce::MemoryBlock& bytes, std::size_t maxBytes);

/** The file's text: UTF-8 (a byte-order mark in front dropped), or UTF-16 after its byte-order
    mark (the framework writes some files so). Fails for other bytes, and as readFileBytes does. */
juce::Result readTextFile (const juce::File& file, juce::String& text, std::size_t maxBytes);

/** The text of a file's bytes, as readTextFile takes it. */
juce::Result readText (const juce::MemoryBlock& bytes, juce::String& text);

//==============================================================================
struct JsonLimits
{
    std::size_t maxBytes = 1 << 20;
    int maxDepth = 64;
};

/** Parses `text` into `result` (void on failure). Fails, parsing nothing, when the text is
    larger than the limit, nests objects and lists deeper, or holds a number the parser's readers
    would overflow on (NumberText.h); fails as the parser does on text that is not JSON. */
juce::Result parseJsonWithin (const juce::String& text, juce::var& result, JsonLimits limits = {});

/** The JSON value of a file, as parseJsonWithin reads it, read as readTextFile reads it. */
juce::Result readJsonFile (const juce::File& file, juce::var& result, JsonLimits limits = {});

//==============================================================================
struct XmlLimits
{
    std::size_t maxBytes = 16 << 20;
    int maxDepth = 32;
    /** What the tree's reader takes at most (XmlText.h); what it would not take is left out of
        the tree as the text is read, so that its cost follows what is kept, not what was sent. */
    XmlReaderBounds bounds {};
};

/** The document element of the UTF-8 text; nothing, with `whyNot` set, when the text is larger
    than the limit, nests deeper, holds what the system never writes (see xmlNestsWithin) or does
    not parse. Attribute values stay text: read numbers from them with readNumber. Children and
    texts beyond the limits' bounds are not in the tree. */
std::unique_ptr<juce::XmlElement> parseXmlWithin (const char* utf8, std::size_t size, juce::String& whyNot,
                                                  XmlLimits limits = {});

/** The document element of a file, as parseXmlWithin reads it (a byte-order mark in front dropped). */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& whyNot, XmlLimits limits = {});

//==============================================================================
/** The leading number of the text, read as the framework reads one (white space skipped, text with
    no number at its start reads as 0, what follows the number ignored), or nothing when its digits
    or exponent are too long to convert safely. May be NaN or infinite, as "nan" and "inf" read. */
std::optional<double> readNumber (const juce::String& text);

/** A value's number: text as readNumber reads it, a number as it is, a flag as 0 or 1, anything
    else (an object, a list, nothing) as nothing. */
std::optional<double> readNumber (const juce::var& value);

/** The leading whole number of the text (white space and a sign before it), or nothing when it has
    none or more than 18 digits. What follows the digits is ignored, as the framework does. */
std::optional<juce::int64> readWholeNumber (const juce::String& text);

/** The number the text is and nothing else (white space around it allowed; see isWholeNumberText
    in NumberText.h), as the framework reads one; nothing when anything else is in the text ("2x",
    "abc", "") or its digits or exponent are too long. NaN or infinite for "nan" and "inf". */
std::optional<double> readWholeTextNumber (const juce::String& text);

/** A stored value's number (an attribute of a state, a preset or a group file): a number as it
    is, a flag as 0 or 1, text only when it is a number and nothing else (readWholeTextNumber).
    Text that is no number gives nothing and is noted as `what` holding it (StoredNumberNotes);
    an object, a list or nothing gives nothing. Every number taken from a stored value comes here. */
std::optional<double> readStoredValue (const juce::var& value, const juce::String& what);

/** While one is open on a thread, the stored texts readStoredValue found to be no number are
    gathered in it, for its owner to say in one line (a restore does, once); with none open, each
    is said once per process. Open ones nest: the innermost gathers. */
class StoredNumberNotes
{
public:
    StoredNumberNotes();
    ~StoredNumberNotes();
    StoredNumberNotes (const StoredNumberNotes&) = delete;
    StoredNumberNotes& operator= (const StoredNumberNotes&) = delete;

    /** How many stored values (by what holds them) were text but no number. */
    int count() const noexcept { return (int) found.size(); }
    /** The first few, as `name "text"`, and how many more; empty when none. */
    juce::String describe() const;

    /** Called by readStoredValue. */
    static void note (const juce::String& what, const juce::String& text);

private:
    StoredNumberNotes* outer;
    juce::StringArray found;   // `name "text"`, each once, in the order found
};

//==============================================================================
/** Says once per path and process, in the log, that the file could not be read and why; the
    caller goes on with its defaults and leaves the file as it is. */
void reportUnreadableFile (const juce::File& file, const juce::String& reason);

/** Writes the line to the log once per key and process: a host that makes several instances (one
    for its scan, one to play) hears of a damaged file once. */
void logOnce (const juce::String& key, const juce::String& line);
} // namespace lumivarex::platform
