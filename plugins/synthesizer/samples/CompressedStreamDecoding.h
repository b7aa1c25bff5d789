#pragma once

// FLAC and Ogg Vorbis decoded straight through their libraries, up to the end the decoder itself
// reaches. A header's sample count may claim far more than the data holds (or less), and the
// framework's readers pad whatever is missing up to that count with silence, which cannot be told
// from silence the file really holds.

#include <juce_core/juce_core.h>

#include <functional>

namespace lumivarex
{
// Takes each decoded block: `numChannels` pointers to `frames` samples in -1..1. False stops the
// decode (a cap or the budget was reached, or a stop was asked for).
using DecodedBlockSink = std::function<bool (const float* const* channels, int numChannels, int frames)>;

enum class CompressedDecodeEnd
{
    dataEnded,    // the decoder found no more audio (the stream's end, or data it cannot read)
    sinkStopped,  // the sink answered false
    unreadable    // the decoder could not start on the stream
};

// Both decode from the stream's current position, frame by frame, until one of the ends above.
CompressedDecodeEnd decodeFlacStream (juce::InputStream& stream, const DecodedBlockSink& sink);
CompressedDecodeEnd decodeVorbisStream (juce::InputStream& stream, const DecodedBlockSink& sink);
} // namespace lumivarex
