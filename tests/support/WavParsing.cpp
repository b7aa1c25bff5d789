/*
 * Checks and decodes a WAV image held in memory. The file and base64 entry points only fetch the
 * bytes and hand them to parseWav, which checks the RIFF header, walks the chunks and converts the
 * samples once the walk is over, so the format and data chunks may come in either order. Rejected
 * input yields no value rather than a partly filled result.
 */
#include "support/WavParsing.h"

#include <cstdint>
#include <cstring>

namespace lumivarex::test
{
namespace
{
uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t le16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

// Gathers the little-endian bytes, then moves the sample's sign bit up to bit 31 so that the shift
// back down copies it. Three bytes FF FF FF give 0x00ffffff, then 0xffffff00, then -1. `bytes`
// must be 1 to 4; 0 would shift by 32.
int32_t signedSample (const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v |= (uint32_t) p[b] << (8 * b);
    const int shift = 32 - 8 * bytes;
    return (int32_t) (v << shift) >> shift;
}
} // namespace

std::optional<WavContents> parseWav (const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const uint8_t*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size < 12 || std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 8, "WAVE", 4) != 0 || le32 (d + 4) != size - 8)
        return std::nullopt;

    WavContents wav;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    for (size_t pos = 12; pos + 8 <= size;)
    {
        const auto chunkSize = (size_t) le32 (d + pos + 4);
        const uint8_t* body = d + pos + 8;
        if (pos + 8 + chunkSize > size)
            return std::nullopt;
        if (std::memcmp (d + pos, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            wav.formatTag = le16 (body);
            wav.channels = le16 (body + 2);
            wav.sampleRate = (int) le32 (body + 4);
            wav.bitsPerSample = le16 (body + 14);
            // In an extensible header the format's GUID starts at byte 24, and its first two bytes
            // hold the tag.
            wav.subFormatTag = wav.formatTag == 0xfffe && chunkSize >= 40 ? le16 (body + 24) : wav.formatTag;
        }
        else if (std::memcmp (d + pos, "data", 4) == 0)
        {
            data = body;
            dataBytes = chunkSize;
        }
        else
        {
            wav.otherChunks.add (juce::String (reinterpret_cast<const char*> (d + pos), 4));
        }
        // Chunks are padded to an even length and the pad byte is not in the size: a body of 5
        // takes 8 + 5 + 1 = 14.
        pos += 8 + chunkSize + (chunkSize & 1);
    }

    const int bytesPerSample = wav.bitsPerSample / 8;
    if (data == nullptr || wav.channels < 1 || wav.subFormatTag != 1 || (bytesPerSample < 2 || bytesPerSample > 4))
        return std::nullopt;

    const size_t frameBytes = (size_t) (bytesPerSample * wav.channels);
    const size_t frames = dataBytes / frameBytes;
    // For 16 bits this is 1/32768: -32768 becomes -1 and 32767 just under 1.
    const double scale = 1.0 / (double) (1u << (wav.bitsPerSample - 1));
    wav.samples.assign ((size_t) wav.channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < wav.channels; ++ch)
            wav.samples[(size_t) ch][i] = (float) (signedSample (data + i * frameBytes + (size_t) (ch * bytesPerSample), bytesPerSample) * scale);
    return wav;
}

std::optional<WavContents> parseWavFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return std::nullopt;
    return parseWav (bytes);
}

std::optional<WavContents> parseWavBase64 (const juce::String& base64)
{
    if (base64.length() % 4 != 0 || ! base64.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        return std::nullopt;
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, base64))
        return std::nullopt;
    return parseWav (decoded.getMemoryBlock());
}
} // namespace lumivarex::test
