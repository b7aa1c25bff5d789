/*
 * Decodes one audio file off the audio thread and mixes it into the output as a single one-shot
 * voice. Both play and the job from makePlayJob end in start, which keeps a reference, swaps the
 * buffer into the pending slot under a spin lock and raises the active flag; render takes it over
 * in the next block whose try-lock succeeds. A request counter lets a later preview overtake a job
 * that is still decoding. A stop travels as an atomic flag that render consumes once.
 */
#include "samples/SamplePreviewPlayer.h"

#include "library/PresetFiles.h"
#include "samples/SampleDecoding.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void SamplePreviewPlayer::prepare (double newRate, int newBlockSize)
{
    if (newRate > 0.0)
        sampleRate.store (newRate);
    if (newBlockSize > 0)
        blockSize = newBlockSize;
}

SharedSampleBuffer SamplePreviewPlayer::decodeFile (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    SampleDecodeOptions options;
    options.budget = budget.load();
    return decodeSampleFile (file, getSampleRate(), options).buffer;
}

bool SamplePreviewPlayer::play (const juce::String& filePath)
{
    // Counted before decoding, so jobs still at work are overtaken even when this file then fails
    // to decode.
    ++playRequests;
    // Ended previews are let go before the decode, since audio still held counts against the
    // memory budget.
    releaseFinishedBuffers();
    auto decoded = decodeFile (fileFromPath (filePath));
    if (decoded == nullptr || decoded->getNumSamples() <= 0)
        return false;
    start (std::move (decoded), filePath);
    return true;
}

SampleLoader::Job SamplePreviewPlayer::makePlayJob (const juce::String& filePath)
{
    SampleLoader::Job job;
    job.path = filePath;
    job.target = "preview";
    // The job keeps the counter value it was made with: with the counter at 7 it holds 8, and the
    // next preview, making it 9, turns current() false.
    const auto request = ++playRequests;
    releaseFinishedBuffers();
    job.run = [this, filePath, request] (SampleDecodeOptions options)
    {
        // A later preview makes this one pointless, before or while it decodes.
        const auto current = [this, request] { return playRequests.load() == request; };
        options.shouldStop = [stop = std::move (options.shouldStop), current] { return (stop && stop()) || ! current(); };
        options.budget = budget.load();
        auto decoded = decodeSampleFile (fileFromPath (filePath), getSampleRate(), options);
        const auto played = [] (double seconds, bool overtaken)
        {
            SampleLoadOutcome outcome;
            outcome.superseded = overtaken;
            outcome.data = juce::var (new juce::DynamicObject());
            outcome.data.getDynamicObject()->setProperty ("durationSec", seconds);
            return outcome;
        };
        // Overtaken, it played for no time at all.
        if (! current())
            return played (0.0, true);
        if (decoded.buffer == nullptr)
            return SampleLoadOutcome::failed (decoded.error);
        const double rate = getSampleRate();
        // Worked out before the move below, which leaves the decoded result without its buffer;
        // 22050 frames at 44100 Hz give 0.5 s.
        const auto seconds = rate > 0.0 ? decoded.buffer->getNumSamples() / rate : 0.0;
        start (std::move (decoded.buffer), filePath);
        return played (seconds, false);
    };
    return job;
}

void SamplePreviewPlayer::start (SharedSampleBuffer decoded, const juce::String& filePath)
{
    if (decoded == nullptr || decoded->getNumSamples() <= 0)
        return;
    const double rate = getSampleRate();
    const juce::ScopedLock side (sideLock);
    releaseFinishedBuffers();
    durationSeconds.store (rate > 0.0 ? decoded->getNumSamples() / rate : 0.0);
    currentPath = filePath;
    // This has to come before the handover: the reference kept here is what makes the audio
    // thread's own resets free nothing.
    handedOver.keep (decoded);
    {
        // A buffer the audio thread has not taken yet is dropped here, on this thread.
        const juce::SpinLock::ScopedLockType hold (pendingLock);
        std::swap (pending, decoded);
        hasPending = true;
    }
    decoded.reset();
    // Clears a stop meant for the previous sound, which would otherwise fade out the new one.
    stopRequested.store (false);
    active.store (true);
}

juce::String SamplePreviewPlayer::getCurrentPath() const
{
    const juce::ScopedLock side (sideLock);
    return currentPath;
}

size_t SamplePreviewPlayer::getNumHeldBuffers() const
{
    return handedOver.size();
}

void SamplePreviewPlayer::releaseFinishedBuffers()
{
    handedOver.releaseUnused();
}

// audio thread
void SamplePreviewPlayer::render (juce::AudioBuffer<float>& output) noexcept
{
    {
        // When start holds the lock, this block goes on with the old sound and the new one is
        // taken in a later block.
        const juce::SpinLock::ScopedTryLockType hold (pendingLock);
        if (hold.isLocked() && hasPending)
        {
            // The old buffer is still held by the message side, so this frees nothing.
            std::swap (buffer, pending);
            pending.reset();
            hasPending = false;
            playing = true;
            fading = false;
            fadeCounter = 0;
            position = 0.0;
        }
    }

    if (stopRequested.exchange (false))
    {
        if (! playing)
        {
            active.store (false);
            return;
        }
        // A second stop during a fade is consumed without restarting the ramp.
        if (! fading)
        {
            fading = true;
            fadeCounter = fadeSamples;
        }
    }

    if (! playing || buffer == nullptr)
    {
        active.store (false);
        return;
    }
    if (output.getNumChannels() <= 0 || output.getNumSamples() <= 0)
        return;

    const auto& sample = *buffer;
    const int length = sample.getNumSamples();
    const float* left = sample.getNumChannels() > 0 ? sample.getReadPointer (0) : nullptr;
    const float* right = sample.getNumChannels() > 1 ? sample.getReadPointer (1) : left;
    float* out0 = output.getWritePointer (0);
    float* out1 = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;
    const int n = output.getNumSamples();

    for (int i = 0; i < n && playing; ++i)
    {
        // The position moves by whole frames, without interpolation, because the buffer was
        // decoded at the player's rate.
        const int p = (int) position;
        if (p >= length || left == nullptr)
        {
            playing = false;
            break;
        }
        float g = 1.0f;
        bool lastFadeSample = false;
        if (fading)
        {
            const int c = fadeCounter;
            // 0.00390625 is 1/256 and must match fadeSamples: a counter of 256 gives gain 1, 128
            // gives 0.5, and 1, the last one played, almost 0.
            g = (1.0f - std::cos ((float) c * 0.00390625f * juce::MathConstants<float>::pi)) * 0.5f;
            fadeCounter = c - 1;
            lastFadeSample = c - 1 <= 0;
        }
        out0[i] += left[p] * g;
        if (out1 != nullptr)
            out1[i] += right[p] * g;
        position += 1.0;
        if (lastFadeSample)
            playing = false;
    }

    if (! playing)
    {
        fading = false;
        buffer.reset();
    }
    active.store (playing);
}
} // namespace lumivarex
