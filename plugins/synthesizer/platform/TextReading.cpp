/*
 * Reads files, JSON, XML and numbers from outside under limits, and gives a reason in words when
 * it refuses. A file passes through ReadableFile, which accepts only regular files, then a bounded
 * read, then a check of the encoding, nesting and numbers; the framework's parsers see only text
 * that passed. Stored values that are no number are collected by the innermost StoredNumberNotes
 * open on the thread, or logged once when none is open.
 */
#include "platform/TextReading.h"

#include "platform/JsonText.h"
#include "platform/NumberText.h"
#include "platform/XmlText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
// Nothing means a regular file. It serves both the look at the path and the look at the opened
// descriptor.
std::optional<juce::String> whyNotRegular (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return std::nullopt;
    if (S_ISDIR (info.st_mode))
        return juce::String ("a folder, not a file");
    if (S_ISFIFO (info.st_mode))
        return juce::String ("a named pipe, not a file");
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return juce::String ("a device, not a file");
    if (S_ISSOCK (info.st_mode))
        return juce::String ("a socket, not a file");
    return juce::String ("not a file");
}

juce::String errorText (int error)
{
    return juce::String (std::strerror (error));
}

juce::String largerThan (std::size_t maxBytes)
{
    return "larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
}

// The text with the pieces left out (in order, apart).
juce::String textWithout (const char* utf8, std::size_t size, const std::vector<XmlSkip>& skips)
{
    std::string kept;
    std::size_t left = size;
    // The skips must lie inside the text, in order and without overlap, or these sizes wrap. For
    // "abcdef" with a skip from 2 to 4, 4 bytes are reserved and "ab" and "ef" are kept.
    for (const auto& s : skips)
        left -= s.to - s.from;
    kept.reserve (left);
    std::size_t from = 0;
    for (const auto& s : skips)
    {
        kept.append (utf8 + from, s.from - from);
        from = s.to;
    }
    kept.append (utf8 + from, size - from);
    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}

bool startsWith (const juce::MemoryBlock& bytes, const char* mark, std::size_t length)
{
    return bytes.getSize() >= length && std::memcmp (bytes.getData(), mark, length) == 0;
}
} // namespace

//==============================================================================
ReadableFile::ReadableFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        status = juce::Result::fail ("no file named");
        return;
    }
    // Looked at before opening: opening a named pipe waits for a writer, whatever the flags say
    // for reading (O_NONBLOCK below keeps that from waiting should one appear in between).
    if (const auto why = whyNotAFile (file))
    {
        status = juce::Result::fail (*why);
        return;
    }
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        status = juce::Result::fail ("cannot be opened: " + errorText (errno));
        return;
    }
    // Asked of the descriptor, since the path may have come to name something else after the first
    // look.
    struct stat info {};
    if (::fstat (fd, &info) != 0)
        status = juce::Result::fail ("cannot be opened: " + errorText (errno));
    else if (const auto why = whyNotRegular (info))
        status = juce::Result::fail (*why);
    if (status.failed())
    {
        ::close (fd);
        // Marks the object as closed, so that read and readAll refuse and the destructor does not
        // close the descriptor again.
        fd = -1;
    }
}

ReadableFile::~ReadableFile()
{
    if (fd >= 0)
        ::close (fd);
}

// Returns the bytes read, which may be fewer than asked, 0 at the end of the file, or -1 with the
// reason in status. An interrupted call is repeated.
std::ptrdiff_t ReadableFile::read (void* destination, std::size_t size)
{
    if (fd < 0)
        return -1;
    for (;;)
    {
        const auto n = ::read (fd, destination, size);
        if (n >= 0)
            return n;
        if (errno != EINTR)
        {
            status = juce::Result::fail ("cannot be read: " + errorText (errno));
            return -1;
        }
    }
}

juce::Result ReadableFile::readAll (juce::MemoryBlock& bytes, std::size_t maxBytes)
{
    bytes.reset();
    if (fd < 0)
        return status;
    // With a limit of 10, the first request is for 11 bytes. A file of 10 gives 10, and the next
    // request, for 1 byte, returns 0 and ends the loop; a file of 11 is refused.
    constexpr std::size_t piece = 1 << 16;
    std::size_t size = 0;
    for (;;)
    {
        // One byte beyond the limit tells a file of exactly the limit from a larger one.
        const auto wanted = std::min (piece, maxBytes + 1 - size);
        // Growing may move the block, so getData is asked again for each piece.
        bytes.ensureSize (size + wanted);
        const auto n = read (static_cast<char*> (bytes.getData()) + size, wanted);
        if (n < 0)
        {
            bytes.reset();
            return status;
        }
        if (n == 0)
            break;
        size += (std::size_t) n;
        if (size > maxBytes)
        {
            bytes.reset();
            return juce::Result::fail (largerThan (maxBytes));
        }
    }
    // The block was grown for the last request, so it is cut back to the bytes that were really
    // read.
    bytes.setSize (size);
    return juce::Result::ok();
}

std::optional<juce::String> whyNotAFile (const juce::File& file)
{
    struct stat info {};
    // stat follows links, so a link whose target is gone also counts as not existing.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String ("does not exist") : "cannot be looked at: " + errorText (errno);
    return whyNotRegular (info);
}

juce::Result readFileBytes (const juce::File& file, juce::MemoryBlock& bytes, std::size_t maxBytes)
{
    ReadableFile in (file);
    // Needs no check that the file opened: readAll empties the bytes and returns the constructor's
    // failure.
    return in.readAll (bytes, maxBytes);
}

juce::Result readTextFile (const juce::File& file, juce::String& text, std::size_t maxBytes)
{
    text.clear();
    juce::MemoryBlock bytes;
    if (const auto read = readFileBytes (file, bytes, maxBytes); read.failed())
        return read;
    return readText (bytes, text);
}

juce::Result readText (const juce::MemoryBlock& bytes, juce::String& text)
{
    text.clear();
    // A UTF-16 byte order mark, of either order, sends the bytes to the framework's decoder; the
    // UTF-8 check below does not apply to them.
    if (startsWith (bytes, "\xFF\xFE", 2) || startsWith (bytes, "\xFE\xFF", 2))
    {
        text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
        return juce::Result::ok();
    }
    // The UTF-8 mark is stepped over so that it does not become the text's first character.
    const auto skip = startsWith (bytes, "\xEF\xBB\xBF", 3) ? 3 : 0;
    const auto* data = static_cast<const char*> (bytes.getData()) + skip;
    const auto size = bytes.getSize() - (std::size_t) skip;
    if (! isWellFormedUtf8 ({ data, size }))
        return juce::Result::fail ("not UTF-8 text");
    text = juce::String::fromUTF8 (data, (int) size);
    return juce::Result::ok();
}

//==============================================================================
juce::Result parseJsonWithin (const juce::String& text, juce::var& result, JsonLimits limits)
{
    result = juce::var();
    const std::string_view utf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // A file within the limit can still fail here: a character of two bytes in UTF-16 may take
    // three in UTF-8.
    if (utf8.size() > limits.maxBytes)
        return juce::Result::fail (largerThan (limits.maxBytes));
    // Nesting and numbers are checked on the raw text, before the parser builds anything from it.
    // On each of these refusals the result stays void.
    if (! jsonNestsWithin (utf8, limits.maxDepth))
        return juce::Result::fail ("nested deeper than " + juce::String (limits.maxDepth) + " levels");
    if (const auto fault = jsonNumbersFault (utf8); fault == NumberFault::longWhole)
        return juce::Result::fail ("an integer too long to read");
    else if (fault != NumberFault::none)
        return juce::Result::fail (juce::String ("a number with ") + describeNumberFault (fault));
    return juce::JSON::parse (text, result);
}

juce::Result readJsonFile (const juce::File& file, juce::var& result, JsonLimits limits)
{
    result = juce::var();
    juce::String text;
    if (const auto read = readTextFile (file, text, limits.maxBytes); read.failed())
        return read;
    return parseJsonWithin (text, result, limits);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> parseXmlWithin (const char* utf8, std::size_t size, juce::String& whyNot, XmlLimits limits)
{
    const auto refuse = [&whyNot] (const juce::String& reason)
    {
        whyNot = reason;
        return std::unique_ptr<juce::XmlElement>();
    };
    // The int bound keeps the length casts below from overflowing, whatever limit the caller sets.
    if (utf8 == nullptr || size > limits.maxBytes || size > (std::size_t) std::numeric_limits<int>::max())
        return refuse (largerThan (limits.maxBytes));
    std::vector<XmlSkip> skips;
    if (! xmlNestsWithin ({ utf8, size }, limits.maxDepth, limits.bounds, skips))
        return refuse ("its text nests elements deeper than " + juce::String (limits.maxDepth)
                       + " levels or holds what the system never writes (bytes that are not UTF-8, a document type, an entity, a stray tag)");
    // The text is rebuilt only when the check listed pieces to leave out; otherwise it is taken as
    // it stands.
    juce::XmlDocument document (skips.empty() ? juce::String::fromUTF8 (utf8, (int) size) : textWithout (utf8, size, skips));
    auto xml = document.getDocumentElement();
    // Asked before the null check, so the parser's own reason, cut to 200 characters, reaches the
    // caller.
    if (const auto error = document.getLastParseError(); error.isNotEmpty())
        return refuse ("its text does not parse: " + error.substring (0, 200));
    if (xml == nullptr)
        return refuse ("its text holds no document");
    return xml;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& whyNot, XmlLimits limits)
{
    juce::MemoryBlock bytes;
    if (const auto read = readFileBytes (file, bytes, limits.maxBytes); read.failed())
    {
        whyNot = read.getErrorMessage();
        return {};
    }
    // Only the UTF-8 mark is handled here; unlike readText, this path does not decode UTF-16.
    const auto skip = startsWith (bytes, "\xEF\xBB\xBF", 3) ? 3u : 0u;
    return parseXmlWithin (static_cast<const char*> (bytes.getData()) + skip, bytes.getSize() - skip, whyNot, limits);
}

//==============================================================================
std::optional<double> readNumber (const juce::String& text)
{
    // The framework's own white space (it skips more than ASCII's), then the number as it reads one.
    auto start = text.getCharPointer().findEndOfWhitespace();
    // The check and the conversion start at the same character, so the number checked is the one
    // converted.
    const auto* utf8 = start.getAddress();
    if (leadingNumberFault ({ utf8, std::strlen (utf8) }) != NumberFault::none)
        return std::nullopt;
    return juce::CharacterFunctions::readDoubleValue (start);
}

std::optional<double> readNumber (const juce::var& value)
{
    if (value.isString())
        return readNumber (value.toString());
    // A bool counts as 1 or 0; void, arrays and objects give nothing.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return static_cast<double> (value);
    return std::nullopt;
}

// Reads an optional sign and the digits after it, and ignores whatever follows: "-12 dB" gives -12
// and "7.9" gives 7, while "+" or "dB" gives nothing.
std::optional<juce::int64> readWholeNumber (const juce::String& text)
{
    auto start = text.getCharPointer().findEndOfWhitespace();
    const std::string_view utf8 (start.getAddress());
    std::size_t i = 0;
    const bool negative = ! utf8.empty() && utf8[0] == '-';
    if (! utf8.empty() && (utf8[0] == '-' || utf8[0] == '+'))
        ++i;
    juce::int64 magnitude = 0;
    int digits = 0;
    for (; i < utf8.size() && utf8[i] >= '0' && utf8[i] <= '9'; ++i)
    {
        // Counted before the digit is added, and leading zeros count too, so "007" uses three of
        // the allowed digits.
        if (++digits > mostWholeDigits)
            return std::nullopt;
        magnitude = magnitude * 10 + (utf8[i] - '0');
    }
    if (digits == 0)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// The complete text must pass, where readNumber alone looks only at its start. What passes can
// still be refused by readNumber.
std::optional<double> readWholeTextNumber (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const std::string_view view (utf8, text.getNumBytesAsUTF8());
    if (! isWholeNumberText (view))
        return std::nullopt;
    return readNumber (text);
}

std::optional<double> readStoredValue (const juce::var& value, const juce::String& what)
{
    // Only strings are ever noted; a value of another kind that is no number gives nothing
    // silently.
    if (! value.isString())
        return readNumber (value);
    const auto text = value.toString();
    const auto number = readWholeTextNumber (text);
    // Digits too long to read are a number, which no parameter takes; anything else is text.
    if (! number.has_value() && leadingNumberFault (text.trimStart().toRawUTF8()) == NumberFault::none)
        StoredNumberNotes::note (what, text);
    return number;
}

namespace
{
// The innermost open object on this thread, so that readStoredValue can report to it without being
// handed it. Null when none is open.
thread_local StoredNumberNotes* openNotes = nullptr;
constexpr int shownChars = 40;
constexpr int shownNotes = 3;
} // namespace

// Open objects form a chain through outer, so they must be destroyed on the thread that made them,
// in reverse order. An inner object's notes are not passed to the outer one.
StoredNumberNotes::StoredNumberNotes() : outer (openNotes)
{
    openNotes = this;
}

StoredNumberNotes::~StoredNumberNotes()
{
    openNotes = outer;
}

void StoredNumberNotes::note (const juce::String& what, const juce::String& text)
{
    // A text of 50 characters is shown as its first 40 and "...", so long texts that differ only
    // after that count as the same note.
    const auto shown = what + " " + (text.length() > shownChars ? text.substring (0, shownChars) + "..." : text).quoted();
    if (openNotes != nullptr)
        openNotes->found.addIfNotAlreadyThere (shown);
    else
        logOnce ("stored number " + shown, "a stored value " + shown + " is no number; the default is used");
}

// Empty when nothing was noted. With five notes it lists the first three and ends in " and 2
// more".
juce::String StoredNumberNotes::describe() const
{
    if (found.isEmpty())
        return {};
    juce::StringArray shown;
    for (int i = 0; i < juce::jmin (shownNotes, found.size()); ++i)
        shown.add (found[i]);
    auto text = shown.joinIntoString (", ");
    if (found.size() > shownNotes)
        text << " and " << (found.size() - shownNotes) << " more";
    return text;
}

//==============================================================================
void reportUnreadableFile (const juce::File& file, const juce::String& reason)
{
    // The path alone is the key, so a later failure of the same file is not logged, even for
    // another reason.
    logOnce (file.getFullPathName(), file.getFullPathName() + " was not read (" + reason
                                         + "); defaults are used and the file is left as it is");
}

// Only the key decides: the first line given for it is written, and later ones are dropped until
// the process ends.
void logOnce (const juce::String& key, const juce::String& line)
{
    static std::mutex lock;
    static std::set<juce::String> reported;
    {
        // Held just for the lookup, so the logger runs outside the lock and a slow one does not
        // hold up other threads here.
        const std::lock_guard<std::mutex> hold (lock);
        if (! reported.insert (key).second)
            return;
    }
    juce::Logger::writeToLog ("Lumivarex: " + line);
}
} // namespace lumivarex::platform
