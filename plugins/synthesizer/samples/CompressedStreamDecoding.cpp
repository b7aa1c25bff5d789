#include "samples/CompressedStreamDecoding.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// At most this many decoder steps in a row may pass without reading a byte or giving a sample
// before a decode counts as ended: a guard against a decoder that goes round in place.
constexpr int idleStepsAllowed = 64;

// The first two channels of a block as floats; mono stays mono.
class FloatBlock
{
public:
    const float* const* fill (const FLAC__int32* const* source, int sourceChannels, int frames, unsigned bits)
    {
        const int channels = std::min (sourceChannels, 2);
        const float scale = bits > 0 && bits <= 32 ? 1.0f / (float) (uint64_t { 1 } << (bits - 1)) : 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& samples = data[(size_t) ch];
            samples.resize ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                samples[(size_t) i] = (float) source[ch][i] * scale;
            pointers[(size_t) ch] = samples.data();
        }
        return pointers.data();
    }

private:
    std::array<std::vector<float>, 2> data;
    std::array<const float*, 2> pointers {};
};

struct FlacSession
{
    juce::InputStream& stream;
    const DecodedBlockSink& sink;
    FloatBlock block;
    juce::int64 frames = 0;
    bool sinkStopped = false;

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& self = *static_cast<FlacSession*> (data);
        const auto wanted = (int) std::min<size_t> (*bytes, 1 << 20);
        const auto got = self.stream.read (buffer, wanted);
        *bytes = (size_t) std::max (got, 0);
        return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<FlacSession*> (data);
        const auto count = (int) frame->header.blocksize;
        const auto channels = (int) frame->header.channels;
        if (count <= 0 || channels <= 0)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        const auto* samples = self.block.fill (buffer, channels, count, frame->header.bits_per_sample);
        if (! self.sink (samples, std::min (channels, 2), count))
        {
            self.sinkStopped = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        self.frames += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // A damaged frame is skipped; the decoder looks for the next one by itself.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

struct FlacDecoderDeleter
{
    void operator() (FLAC__StreamDecoder* decoder) const
    {
        FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);
    }
};

size_t readVorbisBytes (void* destination, size_t size, size_t count, void* source)
{
    auto& stream = *static_cast<juce::InputStream*> (source);
    const auto wanted = size * count;
    if (size == 0 || wanted == 0)
        return 0;
    const auto got = stream.read (destination, (int) std::min<size_t> (wanted, 1 << 20));
    return got > 0 ? (size_t) got / size : 0;
}
} // namespace

CompressedDecodeEnd decodeFlacStream (juce::InputStream& stream, const DecodedBlockSink& sink)
{
    std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return CompressedDecodeEnd::unreadable;

    FlacSession session { stream, sink, {}, 0, false };
    // Read straight through: no seeking, so the end is where the bytes end.
    if (FLAC__stream_decoder_init_stream (decoder.get(), FlacSession::read, nullptr, nullptr, nullptr, nullptr,
                                          FlacSession::write, nullptr, FlacSession::error, &session)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return CompressedDecodeEnd::unreadable;

    int idleSteps = 0;
    while (FLAC__stream_decoder_get_state (decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM)
    {
        const auto framesBefore = session.frames;
        const auto positionBefore = stream.getPosition();
        const bool ok = FLAC__stream_decoder_process_single (decoder.get());
        if (session.sinkStopped)
            return CompressedDecodeEnd::sinkStopped;
        if (! ok)
            break;
        const bool moved = session.frames != framesBefore || stream.getPosition() != positionBefore;
        idleSteps = moved ? 0 : idleSteps + 1;
        if (idleSteps > idleStepsAllowed)
            break;
    }
    return session.frames > 0 ? CompressedDecodeEnd::dataEnded : CompressedDecodeEnd::unreadable;
}

CompressedDecodeEnd decodeVorbisStream (juce::InputStream& stream, const DecodedBlockSink& sink)
{
    OggVorbis_File file {};
    // Without seek and tell the file is read front to back, its links as they come.
    const ov_callbacks callbacks { readVorbisBytes, nullptr, nullptr, nullptr };
    if (ov_open_callbacks (&stream, &file, nullptr, 0, callbacks) != 0)
        return CompressedDecodeEnd::unreadable;

    struct Clear
    {
        OggVorbis_File& file;
        ~Clear() { ov_clear (&file); }
    } clear { file };

    juce::int64 frames = 0;
    int idleSteps = 0;
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const auto positionBefore = stream.getPosition();
        const long got = ov_read_float (&file, &pcm, 4096, &link);
        if (got == 0)
            break;   // the end of the data
        if (got < 0 && got != OV_HOLE)
            break;   // data it cannot read: what came before stays
        const auto* info = ov_info (&file, -1);
        if (got > 0 && pcm != nullptr && info != nullptr && info->channels > 0)
        {
            const int channels = std::min (info->channels, 2);
            if (! sink (pcm, channels, (int) got))
                return CompressedDecodeEnd::sinkStopped;
            frames += got;
            idleSteps = 0;
        }
        else
        {
            // A gap in the data is stepped over; one that reads nothing for long ends the decode.
            idleSteps = stream.getPosition() != positionBefore ? 0 : idleSteps + 1;
            if (idleSteps > idleStepsAllowed)
                break;
        }
    }
    return frames > 0 ? CompressedDecodeEnd::dataEnded : CompressedDecodeEnd::unreadable;
}
} // namespace lumivarex
