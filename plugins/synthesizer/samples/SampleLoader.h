#pragma once

// Sample files are decoded on a thread of their own, one after the other, so that a load never
// blocks the message thread, the edit lock or a state restore, and the audio thread only ever
// sees a finished buffer swapped in under its record's lock. Each job decodes and installs its
// sample itself (the banks' own locks guard that) unless a newer change of the same place came
// meanwhile; what it did is kept as progress reports and results for the editor to pass on.
//
// No job holds the loader for good: a decode that comes to a halt is given up and left on its own
// thread (see decodeSampleStream), and destruction waits a bounded time for the job that runs.
// A restored state's samples wait for the host's rate, so that they are decoded once, at the
// rate they are played at.

#include "samples/SampleDecoding.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>

namespace lumivarex
{
// One report of a load for the page: its progress while it runs, then its result. A load that a
// later change of its place made pointless reports nothing once it ended.
struct SampleLoadReport
{
    int64_t id = 0;
    juce::String path;       // the file
    juce::String target;     // what it loads into ("rack 0 cell 3", "instrument 2", "preview", ...)
    bool finished = false;
    bool ok = false;
    bool superseded = false; // a later load, clear or restore of its place came first
    double progress = 0.0;   // 0..1
    juce::String error;      // why it failed, naming the file
    juce::var data;          // the loaded sample's description when it succeeded
};

// What a job's work came to.
struct SampleLoadOutcome
{
    juce::var data;          // the sample's description
    juce::String error;      // why it failed, without the file's name; empty when it loaded
    bool superseded = false; // its place changed meanwhile: nothing was installed, and that is no failure

    static SampleLoadOutcome failed (const juce::String& why) { return { {}, why, false }; }
    static SampleLoadOutcome overtaken() { return { {}, {}, true }; }
};

// The memory a place's audio holds: what a load into the place frees once its audio is in.
inline int64_t replacedSampleBytes (const SharedSampleBuffer& audio) noexcept
{
    return audio == nullptr ? 0 : (int64_t) audio->getNumChannels() * audio->getNumSamples() * (int64_t) sizeof (float);
}

// Decodes a file for one place of a bank, charged to `budget`, where the `replacedBytes` of the
// audio the place holds count as free (see SampleMemoryBudget::forReplacing); the decode gives up
// once `current` says a later change of the place came (or the options' own stop asks for it).
template <typename Current>
DecodedSample decodeForPlace (const juce::File& file, double rate, SampleDecodeOptions options,
                              const SampleMemoryBudget* budget, const Current& current, int64_t replacedBytes = 0)
{
    std::optional<SampleMemoryBudget> replacing;
    if (budget != nullptr && replacedBytes > 0)
        replacing.emplace (budget->forReplacing (replacedBytes));
    options.budget = replacing ? &*replacing : budget;
    options.shouldStop = [stop = std::move (options.shouldStop), &current] { return (stop && stop()) || ! current(); };
    return decodeSampleFile (file, rate, options);
}

// What a load whose decode gave no buffer comes to: its error, or nothing when a later change
// of the place overtook it.
template <typename Current>
SampleLoadOutcome unloadedOutcome (const DecodedSample& decoded, const Current& current)
{
    return current() ? SampleLoadOutcome::failed (decoded.error) : SampleLoadOutcome::overtaken();
}

// What a place holds: its file, its decoded audio and the rate that was decoded at.
struct DecodedPlace
{
    juce::String path;
    SharedSampleBuffer buffer;
    double rate = 0.0;
};

// Decodes a place's file again while `rate()` (the bank's) differs from its audio's, and again if
// the rate changed meanwhile. `read()` gives what the place holds; `swap (old, buffer, rate)` puts
// a buffer in place of `old` under the bank's locks and lets go of both, false when the place no
// longer holds `old`. A place that changed, emptied or needs nothing reports nothing; one whose
// file can no longer be decoded keeps the audio it had.
template <typename Rate, typename Read, typename Swap, typename Current>
SampleLoadOutcome decodeAgainAtRate (const Rate& rate, const Read& read, const Swap& swap, const SampleDecodeOptions& options,
                                     const SampleMemoryBudget* budget, const Current& current)
{
    bool swapped = false;
    for (;;)
    {
        DecodedPlace place = read();
        const double target = rate();
        if (place.buffer == nullptr || place.path.isEmpty() || place.rate == target || ! current())
            return swapped ? SampleLoadOutcome {} : SampleLoadOutcome::overtaken();
        const auto holds = [&] { return current() && read().buffer == place.buffer; };
        auto decoded = decodeForPlace (juce::File (place.path), target, options, budget, holds, replacedSampleBytes (place.buffer));
        if (decoded.buffer == nullptr)
        {
            if (! holds())
                return SampleLoadOutcome::overtaken();
            return SampleLoadOutcome::failed ("it stays decoded at " + juce::String (place.rate) + " Hz: " + decoded.error);
        }
        // The old audio goes with the swap, so that its memory is let go of at once.
        if (! swap (std::move (place.buffer), std::move (decoded.buffer), target))
            return SampleLoadOutcome::overtaken();
        swapped = true;
    }
}

class SampleLoader
{
public:
    struct Job
    {
        juce::String path;
        juce::String target;
        // On the loader's thread: decodes with the options given and installs the result.
        std::function<SampleLoadOutcome (const SampleDecodeOptions&)> run;
        // On the loader's thread, after the job's result was kept.
        std::function<void (const SampleLoadReport&)> finished;
        // Runs only once the host's rate is known (or rateWaitMs after it was queued); later jobs
        // that do not wait go first.
        bool waitsForRate = false;
    };

    // Reports kept for the editor before the oldest are dropped.
    static constexpr size_t maxKeptReports = 256;
    // How long destruction waits for the job that runs.
    static constexpr int stopWaitMs = 2000;
    // How long a job waits for the host's rate. A host restores a state a moment before it
    // prepares; one that does not prepare at all (the standalone app without an audio device)
    // still gets its samples, at the rate the banks have.
    static constexpr int rateWaitMs = 3000;

    SampleLoader();
    // Stops the job that runs and drops the rest; waits at most stopWaitMs for the job. A job still
    // running then is left to end on its own and reports nothing.
    ~SampleLoader();

    SampleLoader (const SampleLoader&) = delete;
    SampleLoader& operator= (const SampleLoader&) = delete;

    // Queues a job; its id, which every report of it carries. Any thread.
    int64_t enqueue (Job job);

    // The host has prepared at its rate: jobs that wait for it go ahead. Any thread.
    void hostRateKnown();

    // No job queued or running.
    bool isIdle() const;
    // Waits until idle; false when the time ran out. Not on the loader's own thread.
    bool waitUntilIdle (int timeoutMs) const;

    // Takes the reports made since the last call: for each job still running its latest progress,
    // for each finished one its result, in the order they came.
    std::vector<SampleLoadReport> takeReports();

    // A load refused before it was queued (the file is too large, ...): kept as a failed result
    // for the page like those of the jobs.
    void refuse (const juce::String& path, const juce::String& target, const juce::String& why);

    // "Kick.wav cannot be loaded: <why>".
    static juce::String describeFailure (const juce::String& path, const juce::String& why);

private:
    // What the loader's thread shares with it; a thread left running after the loader went keeps it.
    struct Shared;
    class Worker;

    std::shared_ptr<Shared> shared;
    std::unique_ptr<Worker> worker;
};

// Where a state's saved samples go when it is read: with a loader they are queued there and
// arrive later (silent until then); without one they are loaded at once. A saved sample that is
// refused, or fails, is named on the error output ("Lumivarex: a saved sample was not loaded
// into rack 0 cell 3: /path/kick.wav: the file does not exist") and, with a loader, in the
// page's load reports: a host restores without an editor as often as with one.
struct SavedSampleLoads
{
    SampleLoader* loader = nullptr;
    std::function<void()> installed;   // on the loader's thread, after each sample went in

    // Loads a saved sample: on the loader, once the host's rate is known, or here and now.
    void load (SampleLoader::Job job) const;
    // A saved sample that is not opened at all, and why.
    void refuse (const juce::String& path, const juce::String& target, const juce::String& why) const;
};

// {filePath, displayName, durationMs, sampleRate, channels} of a loaded sample's settings and buffer.
juce::var describeLoadedSample (const juce::String& filePath, const juce::String& displayName, double lengthMs,
                                double rate, const juce::AudioBuffer<float>* buffer);

// Which loads of a bank's samples are current: each load takes a ticket for its place; a later
// load, clear or restore of that place takes a newer one, so the earlier load installs nothing.
template <size_t places>
class SampleLoadTickets
{
public:
    uint64_t take (size_t place) noexcept { return place < places ? ++tickets[place] : 0; }
    bool isCurrent (size_t place, uint64_t ticket) const noexcept { return place < places && tickets[place].load() == ticket; }
    // The ticket of the latest change of the place, taking none.
    uint64_t latest (size_t place) const noexcept { return place < places ? tickets[place].load() : 0; }
    void invalidate (size_t from, size_t count) noexcept
    {
        for (size_t p = from; p < std::min (from + count, places); ++p)
            ++tickets[p];
    }
    void invalidateAll() noexcept { invalidate (0, places); }

private:
    std::array<std::atomic<uint64_t>, places> tickets {};
};
} // namespace lumivarex
