#pragma once

// WAV (RIFF, RF64) and AIFF (AIFF, AIFC) files are walked chunk by chunk here before the
// framework's reader sees them. That reader trusts every length and count a metadata chunk
// claims (it allocates a cue chunk's claimed length and writes strings for every cue it claims)
// and loops for good on a list chunk that the end of the file cuts off. So it is handed a stream
// that holds nothing but the format chunk and the audio, rebuilt with lengths that fit.

#include <juce_core/juce_core.h>

#include <memory>

namespace lumivarex
{
// A chunk list holding more chunks than this before its audio is refused.
constexpr int maxChunksBeforeAudio = 4096;
// A format chunk longer than this is refused (a WAV's is 16 to 40 bytes, an AIFC's some 30).
constexpr juce::uint32 maxFormatChunkBytes = 4096;

enum class SampleContainer
{
    none,   // not a WAV or AIFF file: another format may read it
    wav,
    aiff
};

struct ContainerAudio
{
    SampleContainer container = SampleContainer::none;
    // Why a WAV or AIFF file cannot be read ("its "LIST" chunk runs past the end of the file");
    // empty when `stream` is set.
    juce::String error;
    // The format chunk and the audio (cut to the bytes present), reading from the source.
    std::unique_ptr<juce::InputStream> stream;
    // The format chunk's body, and where the audio lies in `stream`.
    juce::MemoryBlock format;
    juce::int64 audioStart = 0;
    juce::int64 audioBytes = 0;
};

// Walks the file that starts at the source's current position. The stream returned reads from
// `source`, which must outlive it.
ContainerAudio isolateContainerAudio (juce::InputStream& source);
} // namespace lumivarex
