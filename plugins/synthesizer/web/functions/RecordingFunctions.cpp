/*
 * Drives the engine's capture buffer from the page: arm, stop and fetch, or clear. Stopping fixes
 * a frame count, and from it come the encoded WAV text and the duration sent back in one reply.
 */
#include "web/functions/RecordingFunctions.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/WavWriting.h"

#include <cmath>

namespace lumivarex
{
namespace
{
NativeReply recordingArm (SynthProcessor& processor, const NativeArgs&)
{
    processor.engine().capture.arm();
    return makeOkReply();
}

NativeReply recordingStop (SynthProcessor& processor, const NativeArgs&)
{
    // One count for all three answers: frames below it are no longer being written.
    const int frames = processor.engine().capture.stop();
    // Computed in double and rounded to the nearest millisecond: 22050 frames at 44100 Hz give
    // 500.
    const auto durationMs = (juce::int64) std::llround ((double) frames * 1000.0 / processor.engine().capture.sampleRate);

    // The reply is ok even without audio: 0 frames give an empty text and a duration of 0.
    return makeOkDataReply (makeJsonObject ({ { "wavBase64", encodeCaptureWavBase64 (processor.engine().capture, frames) },
                                              { "durationMs", durationMs },
                                              { "frames", frames } }));
}

NativeReply recordingClear (SynthProcessor& processor, const NativeArgs&)
{
    processor.engine().capture.clear();
    return makeOkReply();
}
} // namespace

juce::String encodeCaptureWavBase64 (const CaptureBuffer& capture, int frames)
{
    // The count is held to the buffer's length, so the copy below cannot read past its end.
    frames = std::min (frames, capture.audio.getNumSamples());
    if (frames <= 0)
        return {};

    // Two channels are copied, so the capture must hold at least two.
    juce::AudioBuffer<float> take (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        take.copyFrom (ch, 0, capture.audio, ch, 0, frames);

    juce::MemoryBlock bytes;
    if (! writePcm24Wav (std::make_unique<juce::MemoryOutputStream> (bytes, false), take, capture.sampleRate))
        return {};
    // juce::Base64 writes the standard form; MemoryBlock::toBase64Encoding has a JUCE format of
    // its own, which a page could not decode as ordinary base64.
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

void addRecordingFunctions (NativeFunctionRegistry& table)
{
    table.add ("recordingArm", NativeWrapperKind::Plain, recordingArm);
    table.add ("recordingStop", NativeWrapperKind::Plain, recordingStop);
    table.add ("recordingClear", NativeWrapperKind::Plain, recordingClear);
}
} // namespace lumivarex
