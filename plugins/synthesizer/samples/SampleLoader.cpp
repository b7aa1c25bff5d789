#include "samples/SampleLoader.h"

namespace lumivarex
{
juce::var describeLoadedSample (const juce::String& filePath, const juce::String& displayName, double lengthMs,
                                double rate, const juce::AudioBuffer<float>* buffer)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("filePath", filePath);
    object->setProperty ("displayName", displayName);
    object->setProperty ("durationMs", lengthMs);
    object->setProperty ("sampleRate", rate);
    object->setProperty ("channels", buffer != nullptr ? buffer->getNumChannels() : 0);
    return juce::var (object);
}

class SampleLoader::Worker final : public juce::Thread
{
public:
    explicit Worker (SampleLoader& l) : juce::Thread ("Sample loader"), loader (l) {}
    void run() override { loader.runJobs(); }

private:
    SampleLoader& loader;
};

SampleLoader::SampleLoader() : worker (std::make_unique<Worker> (*this))
{
    worker->startThread();
}

SampleLoader::~SampleLoader()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        queue.clear();
    }
    worker->signalThreadShouldExit();
    wake.signal();
    // A running decode looks at the exit flag between chunks of 65536 frames.
    worker->waitForThreadToExit (-1);
}

int64_t SampleLoader::takeId (const juce::String& path, const juce::String& target)
{
    const auto id = ++nextId;
    SampleLoadReport queued;
    queued.id = id;
    queued.path = path;
    queued.target = target;
    reports.push_back (queued);
    while (reports.size() > maxKeptReports)
        reports.pop_front();
    return id;
}

int64_t SampleLoader::enqueue (Job job)
{
    int64_t id = 0;
    {
        const std::lock_guard<std::mutex> hold (mutex);
        id = takeId (job.path, job.target);
        queue.push_back ({ id, std::move (job) });
    }
    wake.signal();
    return id;
}

void SampleLoader::refuse (const juce::String& path, const juce::String& target, const juce::String& why)
{
    SampleLoadReport report;
    {
        const std::lock_guard<std::mutex> hold (mutex);
        report.id = takeId (path, target);
    }
    report.path = path;
    report.target = target;
    report.finished = true;
    report.progress = 1.0;
    report.error = describeFailure (path, why);
    keep (report);
}

bool SampleLoader::isIdle() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return queue.empty() && runningId == 0;
}

bool SampleLoader::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> hold (mutex);
    return idle.wait_for (hold, std::chrono::milliseconds (std::max (timeoutMs, 0)),
                          [this] { return queue.empty() && runningId == 0; });
}

std::vector<SampleLoadReport> SampleLoader::takeReports()
{
    const std::lock_guard<std::mutex> hold (mutex);
    std::vector<SampleLoadReport> taken (reports.begin(), reports.end());
    reports.clear();
    return taken;
}

juce::String SampleLoader::describeFailure (const juce::String& path, const juce::String& why)
{
    const auto name = path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    return (name.isNotEmpty() ? name : path) + " cannot be loaded: " + why;
}

// Progress replaces the job's earlier progress; a result replaces its progress too, and a
// superseded job's result takes its reports away.
void SampleLoader::keep (const SampleLoadReport& report)
{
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
    if (report.superseded)
        return;
    reports.push_back (report);
    while (reports.size() > maxKeptReports)
        reports.pop_front();
}

void SampleLoader::runJobs()
{
    while (! worker->threadShouldExit())
    {
        Queued next { 0, {} };
        {
            const std::lock_guard<std::mutex> hold (mutex);
            if (! queue.empty())
            {
                next = std::move (queue.front());
                queue.pop_front();
                runningId = next.id;
            }
        }
        if (next.id == 0)
        {
            idle.notify_all();
            wake.wait (100);
            continue;
        }

        SampleLoadReport report;
        report.id = next.id;
        report.path = next.job.path;
        report.target = next.job.target;

        SampleDecodeOptions options;
        options.shouldStop = [this] { return worker->threadShouldExit(); };
        options.progress = [this, &report] (double done)
        {
            report.progress = done;
            keep (report);
        };

        auto outcome = next.job.run ? next.job.run (options) : SampleLoadOutcome::failed ("nothing loads it");
        report.finished = true;
        report.superseded = outcome.superseded;
        report.ok = outcome.error.isEmpty() && ! outcome.superseded;
        report.progress = 1.0;
        report.error = outcome.error.isEmpty() ? juce::String() : describeFailure (report.path, outcome.error);
        report.data = std::move (outcome.data);
        keep (report);
        if (next.job.finished)
            next.job.finished (report);

        {
            const std::lock_guard<std::mutex> hold (mutex);
            runningId = 0;
        }
        idle.notify_all();
    }
    const std::lock_guard<std::mutex> hold (mutex);
    runningId = 0;
    idle.notify_all();
}
} // namespace lumivarex
