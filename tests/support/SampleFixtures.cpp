/*
 * Builds small audio files with known contents along two paths. Signals go through a JUCE writer
 * into a memory block, which writeBytes then puts on disk; a failure travels as an empty block and
 * comes out as an empty File. The hand-made WAV and AIFF files skip the writers: helpers produce
 * chunks of id, declared length and bytes, and chunkedFile strings them together, which lets a
 * header claim more than the file holds. No state is shared between calls.
 */
#include "support/SampleFixtures.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumivarex::test
{
float fixtureSample (int channel, int index, double rate)
{
    const double hz = 440.0 * (channel + 1);
    return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * index / rate));
}

juce::MemoryBlock encodeAudioBytes (const juce::String& extension, const juce::AudioBuffer<float>& signal, double rate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        return {};

    juce::MemoryBlock bytes;
    {
        // The writer owns the stream and the stream fills `bytes`, so both must be gone before the
        // block is returned: closing the writer completes the file, and destroying the stream
        // trims the block to the written length. The inner scope keeps that order.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        const int quality = extension == ".ogg" ? 5 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream, rate, (unsigned int) signal.getNumChannels(), bits, {}, quality));
        // The writer takes the stream over only when it is created; when the format refuses the
        // settings, the stream is still ours to delete.
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    return bytes;
}

namespace
{
juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // The emptiness check comes first because replaceWithData with no bytes deletes an existing
    // file and reports success; a failed encoding must leave the disk alone.
    if (bytes.isEmpty() || ! file.getParentDirectory().createDirectory().wasOk()
        || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    return file;
}

juce::AudioBuffer<float> fixtureSignal (const AudioFixture& fixture)
{
    juce::AudioBuffer<float> signal (fixture.channels, fixture.samples);
    for (int c = 0; c < fixture.channels; ++c)
        for (int i = 0; i < fixture.samples; ++i)
            signal.setSample (c, i, fixtureSample (c, i, fixture.rate));
    return signal;
}
} // namespace

juce::MemoryBlock makeAudioFileBytes (const AudioFixture& fixture)
{
    return encodeAudioBytes (fixture.extension, fixtureSignal (fixture), fixture.rate, fixture.bits);
}

juce::File writeAudioFile (const juce::File& file, const AudioFixture& fixture)
{
    return writeBytes (file, makeAudioFileBytes (fixture));
}

juce::AudioBuffer<float> constantSignal (float value, int length)
{
    juce::AudioBuffer<float> signal (1, length);
    juce::FloatVectorOperations::fill (signal.getWritePointer (0), value, length);
    return signal;
}

// Counting from 1 keeps sample 0 apart from silence: index 0 gives 0.0001 and index 9999 gives
// 1.0, so longer ramps pass full scale.
float rampValue (int index) { return 1.0e-4f * (float) (index + 1); }

juce::AudioBuffer<float> rampSignal (int length, int channels, float second)
{
    juce::AudioBuffer<float> signal (channels, length);
    for (int i = 0; i < length; ++i)
    {
        signal.setSample (0, i, rampValue (i));
        if (channels > 1)
            signal.setSample (1, i, second);
    }
    return signal;
}

juce::AudioBuffer<float> sineSignal (double hz, int length, double rate)
{
    juce::AudioBuffer<float> signal (1, length);
    for (int i = 0; i < length; ++i)
        signal.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    return signal;
}

juce::File writeSignalFile (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate)
{
    return writeBytes (file, encodeAudioBytes (".wav", signal, rate, 32));
}

juce::File writeMp3File (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate)
{
    const auto wav = writeBytes (file.withFileExtension (".source.wav"), encodeAudioBytes (".wav", signal, rate, 16));
    if (wav == juce::File())
        return {};

    juce::ChildProcess lame;
    const juce::StringArray command { "lame", "--quiet", "-b", "128", wav.getFullPathName(), file.getFullPathName() };
    // The steps short-circuit, so the exit code is read only from a process that finished within
    // 30 seconds.
    const bool ran = lame.start (command) && lame.waitForProcessToFinish (30000) && lame.getExitCode() == 0;
    wav.deleteFile();
    return ran && file.existsAsFile() ? file : juce::File();
}

juce::File writeMp3File (const juce::File& file, const AudioFixture& fixture)
{
    return writeMp3File (file, fixtureSignal (fixture), fixture.rate);
}

//==============================================================================
namespace
{
juce::MemoryBlock chunkedFile (const char* magic, const char* form, const std::vector<FileChunk>& chunks, bool bigEndian)
{
    const auto put = [bigEndian] (juce::MemoryOutputStream& out, uint32_t value)
    {
        if (bigEndian)
            out.writeIntBigEndian ((int) value);
        else
            out.writeInt ((int) value);
    };
    // Summed in 64 bits from the declared lengths, not the bytes present: 4 for the form type,
    // then per chunk 8 of header, its length and a pad byte when that is odd. A 16-byte format
    // chunk, 9600 bytes of audio and a list declaring 1000 give 4 + 24 + 9608 + 1008 = 10644.
    uint64_t declared = 4;
    for (const auto& chunk : chunks)
        declared += 8 + (uint64_t) chunk.declared + (chunk.declared & 1);
    juce::MemoryOutputStream out;
    out.write (magic, 4);
    // RF64 leaves this field at its maximum and keeps the real size in a ds64 chunk, which the
    // caller has to list itself. For the other forms a sum beyond 32 bits is held at the maximum
    // instead of wrapping to a small size.
    put (out, juce::String (magic) == "RF64" ? 0xffffffffu : (uint32_t) std::min<uint64_t> (declared, 0xffffffffu));
    out.write (form, 4);
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        put (out, chunk.declared);
        out << chunk.bytes;
        // Only a chunk whose bytes match its declared length is padded: 3 bytes declared as 3 are
        // followed by a zero, while 3 declared as 1000 stop right there, as in a file cut short.
        if ((chunk.bytes.getSize() & 1) != 0 && chunk.bytes.getSize() == chunk.declared)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}
} // namespace

FileChunk chunkOf (const char* id, const juce::MemoryBlock& bytes)
{
    // The id is kept as a pointer, so it must outlive the chunk (a literal does) and have at least
    // four characters.
    return { id, (uint32_t) bytes.getSize(), bytes };
}

namespace
{
// The fields every WAV format chunk begins with: tag, channels, rate, byte rate, frame size, bits.
juce::MemoryOutputStream& formatFields (juce::MemoryOutputStream& out, int tag, int channels, uint32_t rate, int bits)
{
    out.writeShort ((short) tag);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // Bytes per second, then bytes per frame: 16-bit stereo at 48 kHz gives 192000 and 4.
    out.writeInt ((int) (rate * (uint32_t) (channels * bits / 8)));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return out;
}
} // namespace

FileChunk floatFormatChunk (int bits, int channels, uint32_t rate)
{
    juce::MemoryOutputStream out;
    return chunkOf ("fmt ", formatFields (out, 3, channels, rate, bits).getMemoryBlock());
}

FileChunk extensibleFormatChunk (int channels, uint32_t rate, int bits, bool floatingPoint)
{
    juce::MemoryOutputStream out;
    formatFields (out, 0xfffe, channels, rate, bits);
    out.writeShort (22);                        // the extension's size
    out.writeShort ((short) bits);              // valid bits
    out.writeInt (channels == 1 ? 4 : 3);       // speaker positions
    // The subformat GUID: PCM (1) or IEEE float (3), then -0000-0010-8000-00aa00389b71.
    const uint8_t guid[16] = { (uint8_t) (floatingPoint ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (guid, sizeof guid);
    return chunkOf ("fmt ", out.getMemoryBlock());
}

juce::MemoryBlock float64Data (const std::vector<double>& values)
{
    juce::MemoryOutputStream out;
    for (const auto value : values)
        out.writeDouble (value);
    return out.getMemoryBlock();
}

FileChunk wavFormatChunk (int channels, uint32_t rate, int bits)
{
    juce::MemoryOutputStream out;
    return chunkOf ("fmt ", formatFields (out, 1, channels, rate, bits).getMemoryBlock());
}

juce::MemoryBlock pcm16Ramp (size_t bytes)
{
    juce::MemoryBlock block (bytes, true);
    auto* b = static_cast<uint8_t*> (block.getData());
    for (size_t i = 0; i + 1 < bytes; i += 2)
    {
        // Sample 0 is -16000, sample 1 is -15984 and sample 1999 is 15984; sample 2000 starts
        // over, so a value tells its position only within a run of 2000. An odd size leaves its
        // last byte zero.
        const auto value = (int16_t) (((int) (i / 2) % 2000) * 16 - 16000);
        b[i] = (uint8_t) (value & 0xff);
        b[i + 1] = (uint8_t) ((value >> 8) & 0xff);
    }
    return block;
}

juce::MemoryBlock chunkedWav (const std::vector<FileChunk>& chunks, const char* magic)
{
    return chunkedFile (magic, "WAVE", chunks, false);
}

juce::MemoryBlock chunkedAiff (const std::vector<FileChunk>& chunks)
{
    return chunkedFile ("FORM", "AIFF", chunks, true);
}

FileChunk aiffCommonChunk (int channels, uint32_t frames)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian ((int) frames);
    out.writeShortBigEndian (16);
    const unsigned char rate44100[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    return chunkOf ("COMM", out.getMemoryBlock());
}

namespace
{
// A chunk of `declared` bytes of which only `present` are there: `head` and then zeros.
FileChunk cutChunk (const char* id, uint32_t declared, const juce::MemoryBlock& head, size_t present)
{
    juce::MemoryBlock bytes (present, true);
    bytes.copyFrom (head.getData(), 0, std::min (head.getSize(), present));
    return { id, declared, bytes };
}

juce::MemoryBlock littleEndianWords (std::initializer_list<uint32_t> words)
{
    juce::MemoryOutputStream out;
    for (const auto w : words)
        out.writeInt ((int) w);
    return out.getMemoryBlock();
}
} // namespace

juce::MemoryBlock wavWithCutOffList()
{
    return chunkedWav ({ wavFormatChunk (1, 48000, 16), chunkOf ("data", pcm16Ramp (9600)),
                         cutChunk ("LIST", 1000, juce::MemoryBlock ("adtl", 4), 4) });
}

juce::MemoryBlock wavWithHugeCueChunk()
{
    // The first word of a cue chunk is its number of points; zeros fill the rest of the 512 bytes.
    // With 12 bytes of file header, 24 of format, 488 of audio and the chunk's own 8 of header,
    // the file is 1044 bytes long.
    return chunkedWav ({ wavFormatChunk (1, 48000, 16), chunkOf ("data", pcm16Ramp (480)),
                         cutChunk ("cue ", 0x7ffffff0u, littleEndianWords ({ 0x7fffffffu }), 512) });
}

juce::MemoryBlock wavWithHugeSamplerChunk()
{
    // The loop count is the eighth word of a sampler chunk, hence the seven before it. The audio
    // follows the 512 bytes present and so lies inside the range the chunk claims: a reader that
    // skips by the declared length passes over it.
    return chunkedWav ({ wavFormatChunk (1, 48000, 16),
                         cutChunk ("smpl", 0x7ffffff0u, littleEndianWords ({ 0, 0, 20833, 60, 0, 0, 0, 0x7fffffffu, 0 }), 512),
                         chunkOf ("data", pcm16Ramp (480)) });
}
} // namespace lumivarex::test
