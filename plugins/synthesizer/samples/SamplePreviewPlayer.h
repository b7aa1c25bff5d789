#pragma once

#include "samples/SampleBufferKeeper.h"
#include "samples/SampleLoader.h"
#include "samples/SampleRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <vector>

namespace lumivarex
{
// Auditions one file of the sample browser: the message thread decodes it at the player's rate and
// hands it over; the audio thread plays it once from the start, added to the output after the
// sample racks and instruments. A stop fades it out along a raised cosine over 256 samples; a new
// file replaces the sounding one at once.
//
// The audio thread neither allocates nor frees: the handover is a buffer reference moved under a
// spin lock that it only tries, and every buffer handed over stays referenced here until only this
// player holds it, when the message thread releases it.
class SamplePreviewPlayer
{
public:
    static constexpr int fadeSamples = 256;

    // A positive rate and block size are stored; samples already decoded keep their rate.
    void prepare (double sampleRate, int blockSize);

    // Decodes the file at the player's rate and starts it; false (and the current preview left
    // playing) when nothing could be decoded.
    bool play (const juce::String& filePath);   // message thread

    // The same as a job for the loader: it decodes there and starts the sample when no later
    // preview was asked for meanwhile. Its result carries "durationSec".
    SampleLoader::Job makePlayJob (const juce::String& filePath);   // message thread

    // Starts a sample already decoded at the player's rate. Message thread or the loader's.
    void start (SharedSampleBuffer decoded, const juce::String& filePath);

    // The sound fades out in the next block. Any thread.
    void stop() noexcept { stopRequested.exchange (true); }

    void render (juce::AudioBuffer<float>& output) noexcept;   // audio thread

    // Whether a preview sounds; the last file started and its length in seconds.
    bool isActive() const noexcept { return active.load(); }
    juce::String getCurrentPath() const;
    double getDurationSeconds() const noexcept { return durationSeconds.load(); }

    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getBlockSize() const noexcept { return blockSize; }

    // The file decoded at the player's rate; empty on any failure.
    SharedSampleBuffer decodeFile (const juce::File& file);

    // Previews are charged to this budget like the banks' samples, for as long as their audio is
    // held (none: only the frame cap limits them).
    void setMemoryBudget (const SampleMemoryBudget* newBudget) noexcept { budget.store (newBudget); }

    // Releases the buffers the audio thread has let go of: an ended preview holds no memory once
    // this ran (the editor's timer runs it; play, start and stop do too). Not the audio thread.
    void releaseFinishedBuffers();
    size_t getNumHeldBuffers() const;

private:
    // Audio thread only.
    bool playing = false;
    bool fading = false;
    int fadeCounter = 0;
    double position = 0.0;
    SharedSampleBuffer buffer;

    // The handover.
    juce::SpinLock pendingLock;
    SharedSampleBuffer pending;
    bool hasPending = false;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> active { false };
    std::atomic<double> durationSeconds { 0.0 };

    // The message thread's and the loader's.
    juce::CriticalSection sideLock;
    juce::String currentPath;
    SampleBufferKeeper handedOver;
    std::atomic<uint64_t> playRequests { 0 };

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<const SampleMemoryBudget*> budget { nullptr };
    int blockSize = 512;
};
} // namespace lumivarex
