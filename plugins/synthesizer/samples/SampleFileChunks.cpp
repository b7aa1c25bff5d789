/*
 * Cuts a WAV or AIFF source down to its format chunk and audio. isolateContainerAudio tells the
 * container from the first 12 bytes; walkWav or walkAiff then sets byte order, chunk names and
 * list end, lets walkChunks locate the two chunks and passes the find to rebuilt. That writes a
 * fresh header in memory, which SplicedStream joins to audio still read from the source on demand.
 * The walk and the stream move the same source's position, so each read after those 12 bytes seeks
 * first.
 */
#include "samples/SampleFileChunks.h"

#include <algorithm>
#include <cstring>

namespace lumivarex
{
namespace
{
// The header built here, then a stretch of the source: the file as the framework's reader sees it.
class SplicedStream final : public juce::InputStream
{
public:
    SplicedStream (juce::MemoryBlock headBytes, juce::InputStream& s, juce::int64 from, juce::int64 length)
        : head (std::move (headBytes)), source (s), bodyStart (from), bodyLength (length)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) head.getSize() + bodyLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64> (newPosition, 0, getTotalLength());
        return true;
    }

    // One call may cross the seam: with a 44-byte head, 100 bytes asked for at position 40 take 4
    // from the head and, on the next turn, 96 from the source at bodyStart.
    int read (void* destination, int bytes) override
    {
        auto* out = static_cast<char*> (destination);
        const auto headBytes = (juce::int64) head.getSize();
        int done = 0;
        while (done < bytes && position < getTotalLength())
        {
            if (position < headBytes)
            {
                const int n = (int) std::min<juce::int64> (bytes - done, headBytes - position);
                std::memcpy (out + done, static_cast<const char*> (head.getData()) + position, (size_t) n);
                done += n;
                position += n;
                continue;
            }
            const auto offset = position - headBytes;
            const int wanted = (int) std::min<juce::int64> (bytes - done, bodyLength - offset);
            if (! source.setPosition (bodyStart + offset))
                break;
            const int got = source.read (out + done, wanted);
            // A failed or empty read ends the call with the bytes gathered so far; position counts
            // just those, so the next call resumes at the right byte.
            if (got <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }

private:
    const juce::MemoryBlock head;
    juce::InputStream& source;
    const juce::int64 bodyStart, bodyLength;
    juce::int64 position = 0;
};

struct ChunkHeader
{
    char id[4];
    juce::uint32 length;
};

class ChunkWalk
{
public:
    ChunkWalk (juce::InputStream& s, juce::int64 first, juce::int64 last, bool bigEndian)
        : source (s), start (first), end (last), big (bigEndian)
    {
    }

    bool readAt (juce::int64 at, void* destination, int bytes) const
    {
        // A short read counts as a failure, so a caller may use the whole destination once this
        // returns true.
        return at >= start && at + bytes <= end && source.setPosition (at) && source.read (destination, bytes) == bytes;
    }

    bool headerAt (juce::int64 at, ChunkHeader& header) const
    {
        uint8_t b[8];
        if (! readAt (at, b, 8))
            return false;
        std::memcpy (header.id, b, 4);
        header.length = big ? juce::ByteOrder::bigEndianInt (b + 4) : juce::ByteOrder::littleEndianInt (b + 4);
        return true;
    }

    // The size the file's first header gives its chunk list; the list ends there when that lies
    // within the file, else at the file's end (a cut-off copy still claims its whole length).
    juce::int64 listEnd (juce::uint32 declared) const
    {
        const auto claimed = start + 8 + (juce::int64) declared;
        // The declared size counts the 4-byte form type, so a smaller one, such as a 0 never
        // filled in, gives way to the file's end. With start 0, end 1044 and 1036 declared, 8 +
        // 1036 = 1044 is accepted.
        return declared >= 4 && claimed <= end ? claimed : end;
    }

    void put (juce::MemoryOutputStream& out, juce::uint32 value) const
    {
        if (big)
            out.writeIntBigEndian ((int) value);
        else
            out.writeInt ((int) value);
    }

    juce::InputStream& source;
    const juce::int64 start, end;
    const bool big;
};

bool is (const char* id, const char* name) { return std::memcmp (id, name, 4) == 0; }

juce::String nameOf (const char* id)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
        name << (id[i] >= 32 && id[i] < 127 ? juce::String::charToString ((juce::juce_wchar) id[i]) : juce::String ("?"));
    return "\"" + name + "\"";
}

// The container stays set and the stream null, which tells a WAV or AIFF that cannot be read from
// a file of another kind, returned as a default result.
ContainerAudio refused (SampleContainer container, const juce::String& why)
{
    ContainerAudio result;
    result.container = container;
    result.error = why;
    return result;
}

// What a walk of a chunk list found: the format chunk's bytes and where the audio lies.
struct FoundChunks
{
    juce::MemoryBlock format;
    juce::int64 audioStart = -1;
    juce::int64 audioBytes = 0;
    juce::String error;
};

// Walks the chunks from `at` until both the format chunk and the audio are found: every other
// chunk must end within the list, the audio is cut to the bytes the file holds (`audioLength`
// gives a length the chunk's own does not, as RF64's does), and the list may hold only so many.
template <typename AudioLength>
FoundChunks walkChunks (const ChunkWalk& walk, juce::int64 at, juce::int64 listEnd, const char* formatId,
                        juce::uint32 shortestFormat, const char* audioId, AudioLength&& audioLength)
{
    FoundChunks found;
    for (int chunks = 0; at + 8 <= listEnd; ++chunks)
    {
        if (chunks >= maxChunksBeforeAudio)
        {
            found.error = "it holds more than " + juce::String (maxChunksBeforeAudio) + " chunks before its audio";
            return found;
        }
        ChunkHeader chunk;
        if (! walk.headerAt (at, chunk))
            break;
        const auto body = at + 8;
        auto length = (juce::int64) chunk.length;
        if (is (chunk.id, audioId))
        {
            // The audio chunk is exempt from the overrun check below. Its uncut length serves for
            // stepping on, while audioBytes is clamped to the file's end, not the list's: a body
            // at 44 in a 1000-byte file that claims 5000 gives 956.
            length = audioLength (chunk.length);
            if (found.audioStart < 0)
            {
                found.audioStart = body;
                found.audioBytes = std::clamp<juce::int64> (length, 0, walk.end - body);
            }
        }
        else if (length > listEnd - body)
        {
            found.error = "its " + nameOf (chunk.id) + " chunk runs past the end of the file";
            return found;
        }
        else if (is (chunk.id, formatId) && found.format.isEmpty())
        {
            // Both limits are checked before the block is sized from the file's own number. The
            // lower one also keeps the block non-empty, which the walk takes as the sign that the
            // format was found.
            if (chunk.length < shortestFormat)
                found.error = "its format chunk is too short";
            else if (chunk.length > maxFormatChunkBytes)
                found.error = "its format chunk is too long (" + juce::String (chunk.length) + " bytes)";
            if (found.error.isNotEmpty())
                return found;
            found.format.setSize (chunk.length);
            if (! walk.readAt (body, found.format.getData(), (int) chunk.length))
            {
                found.error = "its format chunk cannot be read";
                return found;
            }
        }
        // The two chunks may come in either order, and the walk ends at the second, so damage in
        // chunks behind it does not refuse the file.
        if (! found.format.isEmpty() && found.audioStart >= 0)
            return found;
        // Chunks start on even bytes.
        at = body + length + (length & 1);
    }
    // Here the list ran out or a header could not be read while one of the two was missing. An
    // error is set either way, as callers take an empty one to mean that both were found.
    if (found.format.isEmpty())
        found.error = "it has no format chunk";
    else
        found.error = "it holds no audio";
    return found;
}

// The header of the rebuilt file: the container's own, the format chunk, and the audio chunk's
// header with the length the bytes present give it.
ContainerAudio rebuilt (SampleContainer container, const ChunkWalk& walk, const char* containerId, const char* formType,
                        const char* formatId, const char* audioId, const FoundChunks& found)
{
    ContainerAudio result;
    result.container = container;
    const auto formatBytes = (juce::int64) found.format.getSize();
    const auto pad = formatBytes & 1;
    // Counts what follows the first 8 bytes. A 16-byte format and 1000 audio bytes give 4 + 8 + 16
    // + 0 + 8 + 1000 = 1036.
    const auto listBytes = 4 + 8 + formatBytes + pad + 8 + found.audioBytes;
    // The rebuilt header has 32-bit lengths even for an RF64 source, so audio that does not fit
    // them is refused.
    if (listBytes > 0xffffffffLL)
    {
        result.error = "its audio is too long";
        return result;
    }
    juce::MemoryOutputStream head;
    head.write (containerId, 4);
    walk.put (head, (juce::uint32) listBytes);
    head.write (formType, 4);
    head.write (formatId, 4);
    walk.put (head, (juce::uint32) formatBytes);
    head << found.format;
    // The pad keeps the audio chunk's header on an even offset; it counts in the list length but
    // not in the format chunk's own.
    if (pad != 0)
        head.writeByte (0);
    head.write (audioId, 4);
    walk.put (head, (juce::uint32) found.audioBytes);
    result.format = found.format;
    // An offset in the new stream, unlike found.audioStart, which is one in the source: 12 + 8 +
    // 16 + 8 = 44 for a 16-byte format.
    result.audioStart = (juce::int64) head.getDataSize();
    result.audioBytes = found.audioBytes;
    result.stream = std::make_unique<SplicedStream> (head.getMemoryBlock(), walk.source, found.audioStart, found.audioBytes);
    return result;
}

ContainerAudio walkWav (juce::InputStream& source, juce::int64 start, juce::int64 end, const uint8_t* first, bool rf64)
{
    const ChunkWalk walk (source, start, end, false);
    auto at = start + 12;
    juce::int64 rf64AudioBytes = -1;
    if (rf64)
    {
        // RF64 keeps the lengths that pass 32 bits in its "ds64" chunk, which comes first.
        ChunkHeader ds64;
        uint8_t sizes[16];
        if (! walk.headerAt (at, ds64) || ! is (ds64.id, "ds64") || ds64.length < 28 || ! walk.readAt (at + 8, sizes, 16))
            return refused (SampleContainer::wav, "its RF64 sizes are missing");
        rf64AudioBytes = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
        at += 8 + (juce::int64) ds64.length + (ds64.length & 1);
    }
    const auto listEnd = rf64 ? end : walk.listEnd (juce::ByteOrder::littleEndianInt (first + 4));
    // The 64-bit length is used just where the chunk's own is the marker 0xffffffff. A negative
    // one is passed over, and the marker's value is then cut to the file like any other length.
    const auto found = walkChunks (walk, at, listEnd, "fmt ", 16, "data", [&] (juce::uint32 length)
    { return rf64 && length == 0xffffffffu && rf64AudioBytes >= 0 ? rf64AudioBytes : (juce::int64) length; });
    if (found.error.isNotEmpty())
        return refused (SampleContainer::wav, found.error);

    return rebuilt (SampleContainer::wav, walk, "RIFF", "WAVE", "fmt ", "data", found);
}

ContainerAudio walkAiff (juce::InputStream& source, juce::int64 start, juce::int64 end, const uint8_t* first)
{
    const ChunkWalk walk (source, start, end, true);
    const auto listEnd = walk.listEnd (juce::ByteOrder::bigEndianInt (first + 4));
    const auto found = walkChunks (walk, start + 12, listEnd, "COMM", 18, "SSND", [] (juce::uint32 length) { return (juce::int64) length; });
    if (found.error.isNotEmpty())
        return refused (SampleContainer::aiff, found.error);

    // The source's own form type is carried over, since an AIFC format chunk goes on with a
    // compression type that plain AIFF lacks.
    return rebuilt (SampleContainer::aiff, walk, "FORM", reinterpret_cast<const char*> (first + 8), "COMM", "SSND", found);
}
} // namespace

ContainerAudio isolateContainerAudio (juce::InputStream& source)
{
    const auto start = source.getPosition();
    const auto end = source.getTotalLength();
    uint8_t first[12] {};
    // A source too short for the header counts as an unknown file, not as an error. The source is
    // not moved back on return, so a caller that tries another reader must seek itself.
    if (end < start + 12 || source.read (first, 12) != 12)
        return {};
    const auto* id = reinterpret_cast<const char*> (first);
    if ((is (id, "RIFF") || is (id, "RF64")) && is (id + 8, "WAVE"))
        return walkWav (source, start, end, first, is (id, "RF64"));
    if (is (id, "FORM") && (is (id + 8, "AIFF") || is (id + 8, "AIFC")))
        return walkAiff (source, start, end, first);
    return {};
}
} // namespace lumivarex
