// No load holds the loader: a decode that comes to a halt inside a reader is given up and left on
// its own thread, the next load goes ahead, and a loader going away waits a bounded time. A
// restored state's loads wait for the host's rate, a bounded time.

#include "samples/SampleLoader.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace lumivarex::test
{
namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// A WAV whose reads stop at its audio until released (or, so that no test waits for ever, for
// 30 s, after which it reads on): a reader stuck in the framework for as long as that.
class HaltingStream final : public juce::InputStream
{
public:
    explicit HaltingStream (std::shared_ptr<juce::WaitableEvent> r)
        : bytes (makeAudioFileBytes ({ ".wav", 1, 48000.0, 48000, 16 })), release (std::move (r))
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) bytes.getSize(); }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        position = std::clamp<juce::int64> (p, 0, getTotalLength());
        return true;
    }

    int read (void* destination, int count) override
    {
        // The header (44 bytes) reads at once; the audio waits, once at most.
        if (position + count > 100 && ! release->wait (30000))
            release->signal();
        const int n = (int) std::min<juce::int64> (count, getTotalLength() - position);
        std::memcpy (destination, static_cast<const char*> (bytes.getData()) + position, (size_t) std::max (n, 0));
        position += std::max (n, 0);
        return std::max (n, 0);
    }

private:
    const juce::MemoryBlock bytes;
    const std::shared_ptr<juce::WaitableEvent> release;
    juce::int64 position = 0;
};

// A loader's job that decodes a halting stream, giving it up after `stallMs`.
SampleLoader::Job haltingJob (const char* name, std::shared_ptr<juce::WaitableEvent> release, int stallMs,
                              std::atomic<bool>* started = nullptr)
{
    SampleLoader::Job job;
    job.path = name;
    job.run = [release, stallMs, started] (SampleDecodeOptions options)
    {
        if (started != nullptr)
            started->store (true);
        options.stallLimitMs = stallMs;
        const auto decoded = decodeSampleStream (std::make_unique<HaltingStream> (release), 48000.0, options);
        return decoded.buffer != nullptr ? SampleLoadOutcome {} : SampleLoadOutcome::failed (decoded.error);
    };
    return job;
}

SampleLoader::Job quickJob (const char* name, bool waitsForRate = false, std::atomic<int>* ran = nullptr)
{
    SampleLoader::Job job;
    job.path = name;
    job.waitsForRate = waitsForRate;
    job.run = [ran] (const SampleDecodeOptions&)
    {
        if (ran != nullptr)
            ++*ran;
        return SampleLoadOutcome {};
    };
    return job;
}

SampleLoadReport resultOf (const std::vector<SampleLoadReport>& reports, const juce::String& path)
{
    for (const auto& r : reports)
        if (r.finished && r.path == path)
            return r;
    return {};
}
} // namespace

// A decode stuck in a read comes back with an error once nothing was decoded for the stall limit;
// its thread ends by itself when the read returns.
TEST (SampleDecodeStall, AHaltedDecodeIsGivenUpAfterTheStallLimit)
{
    auto release = std::make_shared<juce::WaitableEvent> (true);
    SampleDecodeOptions options;
    options.stallLimitMs = 300;
    const auto started = Clock::now();
    const auto decoded = decodeSampleStream (std::make_unique<HaltingStream> (release), 48000.0, options);
    const auto seconds = secondsSince (started);
    release->signal();
    EXPECT_LT (seconds, 10.0);
    EXPECT_GE (seconds, 0.3);
    EXPECT_EQ (decoded.buffer, nullptr);
    EXPECT_EQ (decoded.error, "reading it came to a halt (nothing was decoded for 0.3 s)");

    // Released, the same stream decodes whole.
    const auto whole = decodeSampleStream (std::make_unique<HaltingStream> (release), 48000.0, options);
    ASSERT_NE (whole.buffer, nullptr) << whole.error;
    EXPECT_EQ (whole.buffer->getNumSamples(), 48000);
}

// A halted load fails with that error and the next load goes ahead; a loader going away while a
// load is halted is gone within its bounded wait.
TEST (SampleLoaderStall, AHaltedLoadHoldsNeitherTheNextLoadNorTheLoadersEnd)
{
    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto loader = std::make_unique<SampleLoader>();
    loader->enqueue (haltingJob ("halted.wav", release, 300));
    loader->enqueue (quickJob ("next.wav"));
    EXPECT_TRUE (loader->waitUntilIdle (20000)) << "the halted load held the loader";
    const auto reports = loader->takeReports();
    EXPECT_EQ (resultOf (reports, "halted.wav").error,
               "halted.wav cannot be loaded: reading it came to a halt (nothing was decoded for 0.3 s)");
    EXPECT_TRUE (resultOf (reports, "next.wav").ok);

    std::atomic<bool> running { false };
    loader->enqueue (haltingJob ("held.wav", release, defaultDecodeStallMs, &running));
    while (! running.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto closing = Clock::now();
    loader.reset();
    const auto seconds = secondsSince (closing);
    release->signal();
    EXPECT_LT (seconds, 5.0);
    std::printf ("[ loader   ] gone in %.3f s while a decode was halted\n", seconds);
}

// A restored state's loads wait for the host's rate while others go ahead, and go once it is
// known; without it they go after rateWaitMs.
TEST (SampleLoaderRate, SavedSampleLoadsWaitForTheHostsRate)
{
    {
        SampleLoader loader;
        std::atomic<int> saved { 0 }, picked { 0 };
        const auto queued = Clock::now();
        loader.enqueue (quickJob ("saved.wav", true, &saved));
        loader.enqueue (quickJob ("picked.wav", false, &picked));
        while (picked.load() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (secondsSince (queued) * 1000.0 < SampleLoader::rateWaitMs)
            EXPECT_EQ (saved.load(), 0) << "it ran before the rate was known";
        EXPECT_FALSE (loader.isIdle());
        loader.hostRateKnown();
        EXPECT_TRUE (loader.waitUntilIdle (20000));
        EXPECT_EQ (saved.load(), 1);
    }
    {
        SampleLoader loader;
        std::atomic<int> saved { 0 };
        const auto queued = Clock::now();
        loader.enqueue (quickJob ("saved.wav", true, &saved));
        EXPECT_TRUE (loader.waitUntilIdle (20000));
        EXPECT_EQ (saved.load(), 1);
        EXPECT_GE (secondsSince (queued) * 1000.0, SampleLoader::rateWaitMs - 1);
    }
}
} // namespace lumivarex::test
