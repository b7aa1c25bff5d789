/*
 * Keeps a queue of load jobs and a list of their reports in one mutex-guarded Shared, which the
 * loader and its worker thread own together. Enqueuing files a queued report and wakes the worker,
 * which takes the first job allowed to run, runs it with the mutex released and overwrites that
 * report with progress and then the result. Callers collect reports by polling, or wait for the
 * loader to fall idle. Loads from a restored state pass through a wrapper that also logs failures,
 * and they run on the calling thread when there is no loader.
 */
#include "samples/SampleLoader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace lumivarex
{
juce::var describeLoadedSample (const juce::String& filePath, const juce::String& displayName, double lengthMs,
                                double rate, const juce::AudioBuffer<float>* buffer)
{
    // The returned var holds a reference to this object, so it is freed with the last var that
    // refers to it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("filePath", filePath);
    object->setProperty ("displayName", displayName);
    object->setProperty ("durationMs", lengthMs);
    object->setProperty ("sampleRate", rate);
    object->setProperty ("channels", buffer != nullptr ? buffer->getNumChannels() : 0);
    return juce::var (object);
}

struct SampleLoader::Shared
{
    using Clock = std::chrono::steady_clock;

    struct Queued
    {
        int64_t id;
        Job job;
        Clock::time_point queuedAt;
    };

    std::mutex mutex;
    std::deque<Queued> queue;                 // guarded by mutex
    std::deque<SampleLoadReport> reports;     // guarded by mutex
    int64_t nextId = 0;                       // guarded by mutex
    int64_t runningId = 0;                    // guarded by mutex; 0 when none runs
    bool rateKnown = false;                   // guarded by mutex
    bool gone = false;                        // guarded by mutex; the loader went
    juce::WaitableEvent wake;
    std::condition_variable idle;

    // Under mutex: the id of a new report, filed as queued.
    int64_t takeId (const juce::String& path, const juce::String& target)
    {
        // Incremented before use, so the first id is 1 and 0 stays free to mean "no job" in
        // runningId and in the worker's loop.
        const auto id = ++nextId;
        SampleLoadReport queued;
        queued.id = id;
        queued.path = path;
        queued.target = target;
        reports.push_back (queued);
        // With 256 reports kept, the 257th pushes out the oldest, even one whose job has not
        // finished; keep() then appends that job's next report as a new entry.
        while (reports.size() > maxKeptReports)
            reports.pop_front();
        return id;
    }

    // Progress replaces the job's earlier progress; a result replaces its progress too, and a
    // superseded job's result takes its reports away.
    void keep (const SampleLoadReport& report)
    {
        // Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it.
        const std::lock_guard<std::mutex> hold (mutex);
        for (auto kept = reports.begin(); kept != reports.end(); ++kept)
            if (kept->id == report.id && ! kept->finished)
            {
                if (report.superseded)
                    reports.erase (kept);
                else
                    *kept = report;
                return;
            }
        // The job's earlier report was already taken or dropped, so there is nothing to withdraw.
        if (report.superseded)
            return;
        reports.push_back (report);
        while (reports.size() > maxKeptReports)
            reports.pop_front();
    }

    // Under mutex: takes the first job that may run now into `next`. Otherwise how long to wait
    // for one waiting for the host's rate (-1: none waits).
    int takeRunnable (Queued& next)
    {
        const auto now = Clock::now();
        int wait = -1;
        for (auto q = queue.begin(); q != queue.end(); ++q)
        {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (now - q->queuedAt).count();
            // Jobs that must still wait are skipped rather than blocking the queue, so a later job
            // that needs no rate overtakes them. Those that may run keep their queue order.
            if (! q->job.waitsForRate || rateKnown || waited >= rateWaitMs)
            {
                next = std::move (*q);
                queue.erase (q);
                // Set under the same lock that removes the job from the queue, so no idle check
                // can find the queue empty and nothing running between the two.
                runningId = next.id;
                return 0;
            }
            // A job queued 1200 ms ago has 1800 ms left; the smallest such remainder is returned.
            const auto left = (int) (rateWaitMs - waited);
            wait = wait < 0 ? left : std::min (wait, left);
        }
        return wait;
    }
};

class SampleLoader::Worker final : public juce::Thread
{
public:
    explicit Worker (std::shared_ptr<Shared> s) : juce::Thread ("Sample loader"), shared (std::move (s)) {}

    void run() override
    {
        auto& q = *shared;
        while (! threadShouldExit())
        {
            // The id stays 0 unless takeRunnable fills this in, which is how the loop tells that
            // nothing may run yet.
            Shared::Queued next { 0, {}, {} };
            int wait = -1;
            {
                const std::lock_guard<std::mutex> hold (q.mutex);
                if (q.gone)
                    break;
                wait = q.takeRunnable (next);
            }
            if (next.id == 0)
            {
                q.idle.notify_all();
                // Sleeps at most 100 ms even if a job has 1800 ms left to wait, then looks again;
                // a signal from enqueue, hostRateKnown or the destructor ends the sleep sooner.
                q.wake.wait (wait < 0 ? 100 : std::clamp (wait, 1, 100));
                continue;
            }

            SampleLoadReport report;
            report.id = next.id;
            report.path = next.job.path;
            report.target = next.job.target;

            SampleDecodeOptions options;
            // Ties the decode to the thread's exit flag, so the destructor's signal reaches a job
            // in the middle of its work.
            options.shouldStop = [this] { return threadShouldExit(); };
            options.progress = [&q, &report] (double done)
            {
                report.progress = done;
                q.keep (report);
            };

            auto outcome = next.job.run ? next.job.run (options) : SampleLoadOutcome::failed ("nothing loads it");
            {
                // Left running by a loader that went: nobody is told anything any more.
                const std::lock_guard<std::mutex> hold (q.mutex);
                if (q.gone)
                    break;
            }
            report.finished = true;
            report.superseded = outcome.superseded;
            report.ok = outcome.error.isEmpty() && ! outcome.superseded;
            report.progress = 1.0;
            report.error = outcome.error.isEmpty() ? juce::String() : describeFailure (report.path, outcome.error);
            report.data = std::move (outcome.data);
            q.keep (report);
            // Called without the mutex but before runningId is cleared, so waitUntilIdle does not
            // succeed until this callback has returned.
            if (next.job.finished)
                next.job.finished (report);

            {
                const std::lock_guard<std::mutex> hold (q.mutex);
                q.runningId = 0;
            }
            q.idle.notify_all();
        }
        // Reached when the loop is left early too, so a job abandoned after the loader went does
        // not remain marked as running.
        const std::lock_guard<std::mutex> hold (q.mutex);
        q.runningId = 0;
        q.idle.notify_all();
    }

private:
    const std::shared_ptr<Shared> shared;
};

SampleLoader::SampleLoader() : shared (std::make_shared<Shared>()), worker (std::make_unique<Worker> (shared))
{
    worker->startThread();
}

SampleLoader::~SampleLoader()
{
    {
        const std::lock_guard<std::mutex> hold (shared->mutex);
        // Emptying the queue and setting `gone` under one lock means the worker can't pick up
        // another job once this block ends.
        shared->queue.clear();
        shared->gone = true;
    }
    worker->signalThreadShouldExit();
    shared->wake.signal();
    // A decode asked to stop stops within decodeStopWaitMs or is given up.
    if (! worker->waitForThreadToExit (stopWaitMs))
        worker.release();   // its job ends on its own thread, which keeps what it shares with us
}

int64_t SampleLoader::enqueue (Job job)
{
    int64_t id = 0;
    {
        const std::lock_guard<std::mutex> hold (shared->mutex);
        // The report is filed and the job queued under one lock, so the worker can't report on the
        // job before its queued entry exists.
        id = shared->takeId (job.path, job.target);
        shared->queue.push_back ({ id, std::move (job), Shared::Clock::now() });
    }
    shared->wake.signal();
    return id;
}

void SampleLoader::hostRateKnown()
{
    {
        const std::lock_guard<std::mutex> hold (shared->mutex);
        // Nothing sets this back, so later jobs that wait for the rate run without delay.
        shared->rateKnown = true;
    }
    shared->wake.signal();
}

void SampleLoader::refuse (const juce::String& path, const juce::String& target, const juce::String& why)
{
    SampleLoadReport report;
    {
        const std::lock_guard<std::mutex> hold (shared->mutex);
        // Files a placeholder that keep() below replaces with the failed result; the lock is
        // released first because keep() takes it again.
        report.id = shared->takeId (path, target);
    }
    report.path = path;
    report.target = target;
    report.finished = true;
    report.progress = 1.0;
    report.error = describeFailure (path, why);
    shared->keep (report);
}

bool SampleLoader::isIdle() const
{
    const std::lock_guard<std::mutex> hold (shared->mutex);
    return shared->queue.empty() && shared->runningId == 0;
}

bool SampleLoader::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> hold (shared->mutex);
    // A negative timeout counts as 0, which only checks the present state.
    return shared->idle.wait_for (hold, std::chrono::milliseconds (std::max (timeoutMs, 0)),
                                  [this] { return shared->queue.empty() && shared->runningId == 0; });
}

std::vector<SampleLoadReport> SampleLoader::takeReports()
{
    const std::lock_guard<std::mutex> hold (shared->mutex);
    std::vector<SampleLoadReport> taken (shared->reports.begin(), shared->reports.end());
    // A job still running has its next report appended afresh, under the same id.
    shared->reports.clear();
    return taken;
}

juce::String SampleLoader::describeFailure (const juce::String& path, const juce::String& why)
{
    // "/kits/Kick.wav" gives "Kick.wav"; a path ending in a separator gives an empty name, so the
    // whole path is shown instead.
    const auto name = path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    return (name.isNotEmpty() ? name : path) + " cannot be loaded: " + why;
}

namespace
{
void logSavedSampleFailure (const juce::String& path, const juce::String& target, const juce::String& why)
{
    juce::Logger::writeToLog ("Lumivarex: a saved sample was not loaded into " + target + ": " + path + ": " + why);
}
} // namespace

void SavedSampleLoads::load (SampleLoader::Job job) const
{
    if (! job.run)
        return;
    // Wraps the job's work so that a failure is logged on whichever thread runs it; a superseded
    // load is not logged.
    auto run = [run = std::move (job.run), path = job.path, target = job.target] (const SampleDecodeOptions& options)
    {
        auto outcome = run (options);
        if (outcome.error.isNotEmpty() && ! outcome.superseded)
            logSavedSampleFailure (path, target, outcome.error);
        return outcome;
    };
    if (loader == nullptr)
    {
        // Runs with default options before load() returns; the outcome goes no further than the
        // log, and the job's `finished` callback is not called.
        run ({});
        return;
    }
    job.run = std::move (run);
    job.waitsForRate = true;
    loader->enqueue (std::move (job));
}

void SavedSampleLoads::refuse (const juce::String& path, const juce::String& target, const juce::String& why) const
{
    logSavedSampleFailure (path, target, why);
    if (loader != nullptr)
        loader->refuse (path, target, why);
}
} // namespace lumivarex
