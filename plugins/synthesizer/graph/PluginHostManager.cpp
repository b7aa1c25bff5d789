#include "graph/PluginHostManager.h"

#include "platform/PluginFormats.h"
#include "platform/PluginProbe.h"
#include "platform/TextReading.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <utility>

namespace lumivarex
{
class ProbeScanner;

struct PluginHostState : std::enable_shared_from_this<PluginHostState>
{
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownList;
    ProbeScanner* reader = nullptr;   // the list's custom scanner, owned by the list
    std::atomic<bool> scanning { false };
    std::atomic<bool> shuttingDown { false };
    std::mutex instantiationMutex;
    std::recursive_mutex moduleLock;
    std::atomic<int> probeTimeLimitMs { PluginHostManager::defaultProbeTimeLimitMs };
    mutable std::mutex reportLock;                  // guards the last scan's report
    PluginHostManager::ScanReport lastScan;

    void deleteInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        const std::lock_guard<std::recursive_mutex> sl (moduleLock);
        instance.reset();
    }
};

namespace
{
constexpr const char* knownPluginsFileName = "KnownPlugins.xml";
constexpr auto pollInterval = std::chrono::milliseconds (20);
// The framework's list adds each entry after comparing it with every one before it (and inserts
// it at the front), so reading grows with the square of the entries: a list past this many is
// damaged, or not this plug-in's, and is not read. A scan of any real plug-in folder stays far below.
constexpr int mostKnownPlugins = 2048;
// The list as the framework writes it takes a few hundred bytes per plug-in.
constexpr std::size_t largestKnownPluginsBytes = std::size_t { 8 } << 20;

using Clock = std::chrono::steady_clock;

// A result the message thread hands to a background thread that waits for it, or gives up
// waiting when the manager shuts down or the time is up.
template <typename Value>
struct Handover
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Value value {};

    // Answers the value back when nobody waits for it any more.
    Value finish (Value v)
    {
        const std::lock_guard<std::mutex> sl (lock);
        if (abandoned)
            return v;
        value = std::move (v);
        finished = true;
        done.notify_all();
        return {};
    }

    bool isAbandoned()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return abandoned;
    }

    // The value, or nothing when the wait was abandoned.
    std::optional<Value> wait (const std::atomic<bool>& cancelled, Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> sl (lock);
        while (! finished)
        {
            if (cancelled.load (std::memory_order_acquire) || Clock::now() >= deadline)
            {
                abandoned = true;
                return std::nullopt;
            }
            done.wait_for (sl, pollInterval);
        }
        return std::move (value);
    }
};

struct CreatedInstance
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

} // namespace

/** Reads each plug-in file for the framework's directory scanner in a process of the probe program. */
class ProbeScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    explicit ProbeScanner (PluginHostState& owner) : state (owner) {}

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        juce::String problem;
        const auto outcome = platform::readPluginTypesInChildProcess (platform::findPluginProbe(), format.getName(), fileOrIdentifier,
                                                                      state.shuttingDown, state.probeTimeLimitMs.load(), result, problem);
        last = { fileOrIdentifier, outcomeOf (outcome), problem };
        // Only the probe's own crash excludes the file from later scans; nothing else another
        // process does (a hang, a stop, a host ending) is the plug-in's fault.
        return outcome != platform::ProbeOutcome::crashed;
    }

    /** What the last read found, once; a file the list excludes is not read at all. */
    PluginHostManager::ScannedFile takeOutcome (const juce::String& file)
    {
        auto outcome = last.file == file ? last : PluginHostManager::ScannedFile { file, PluginHostManager::ScanOutcome::excluded, {} };
        last = {};
        return outcome;
    }

private:
    static PluginHostManager::ScanOutcome outcomeOf (platform::ProbeOutcome o)
    {
        using S = PluginHostManager::ScanOutcome;
        switch (o)
        {
            case platform::ProbeOutcome::read:       return S::listed;
            case platform::ProbeOutcome::crashed:    return S::crashed;
            case platform::ProbeOutcome::timedOut:   return S::timedOut;
            case platform::ProbeOutcome::notStarted: return S::notStarted;
            case platform::ProbeOutcome::unreadable: return S::unreadable;
            case platform::ProbeOutcome::cancelled:
            case platform::ProbeOutcome::stopped:    break;
        }
        return S::stopped;
    }

    PluginHostState& state;
    PluginHostManager::ScannedFile last;
};

namespace
{
platform::UserFile knownPluginsFile()
{
    return { PluginHostManager::getKnownPluginsFile(), platform::WhenDamaged::setAside, largestKnownPluginsBytes,
             platform::FileAccess::shared,
             "no plug-in is known from it, and it is kept whole: it is set aside as KnownPlugins-unreadable.xml (or a "
             "numbered name beside it) before a scan writes the list" };
}

// The list file's entries as the framework reads them, or why they are none: a list too long to
// be this plug-in's, or a damaged one. Channel counts are made readable for the framework's
// integer reader, which cannot take every text.
std::unique_ptr<juce::XmlElement> knownPluginsXml (const juce::MemoryBlock& bytes, juce::String& whyNot)
{
    auto* text = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    // A byte-order mark in front (an editor may add one) is not part of the text.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    auto xml = platform::parseXmlWithin (text, size, whyNot, { largestKnownPluginsBytes, 8 });
    if (xml != nullptr && ! xml->hasTagName ("KNOWNPLUGINS"))
        whyNot = "its root element is not <KNOWNPLUGINS>";
    else if (xml != nullptr && xml->getNumChildElements() > mostKnownPlugins)
        whyNot = "it lists more than " + juce::String (mostKnownPlugins) + " plug-ins";
    if (whyNot.isNotEmpty())
        return nullptr;
    for (auto* entry : xml->getChildIterator())
        for (const char* name : { "numInputs", "numOutputs" })
            if (entry->hasAttribute (name))
            {
                const auto count = platform::readStoredValue (entry->getStringAttribute (name), name).value_or (0.0);
                entry->setAttribute (name, (int) juce::jlimit (0.0, 1024.0, std::isfinite (count) ? std::trunc (count) : 0.0));
            }
    return xml;
}

// The list file written with what this scan found on top of what the file lists now (another
// instance's scan, perhaps of other folders): an entry of the same plug-in is this scan's. The
// list takes in what the file lists besides, so this instance knows it too, but for exclusions of
// files this scan has just read whole.
void writeKnownPlugins (juce::KnownPluginList& list, const juce::StringArray& readWhole)
{
    platform::changeUserFile (knownPluginsFile(), [&list, &readWhole] (const platform::UserFileContent& content)
    {
        juce::KnownPluginList merged;
        if (content.exists)
        {
            juce::String whyNot;
            const auto xml = knownPluginsXml (content.bytes, whyNot);
            if (xml == nullptr)
                return platform::UserFileChange::damaged (whyNot);
            merged.recreateFromXml (*xml);
        }
        for (const auto& type : merged.getTypes())
            if (list.getTypeForIdentifierString (type.createIdentifierString()) == nullptr)
                list.addType (type);
        for (const auto& file : merged.getBlacklistedFiles())
            if (! readWhole.contains (file))
                list.addToBlacklist (file);
        const auto xml = list.createXml();
        return xml != nullptr ? platform::UserFileChange::write (xml->toString()) : platform::UserFileChange::leave();
    });
}

void runScan (std::shared_ptr<PluginHostState> s, juce::StringArray paths, PluginHostManager::ScanCallback onFinished)
{
    PluginHostManager::ScanReport report;
    juce::StringArray readWhole;
    if (s->formatManager.getNumFormats() > 0)
    {
        auto& format = *s->formatManager.getFormat (0);
        juce::FileSearchPath folders;
        for (const auto& path : paths)
            if (juce::File::isAbsolutePath (path))
                folders.add (juce::File (path));
        folders.removeRedundantPaths();

        // Every file is read by a probe of its own, which a plug-in's crash takes down, never
        // this process: the probe's outcome is the file's, and no marker of this process's own
        // (which another instance's scan, or this host ending for any reason, would leave) is kept.
        for (const auto& file : format.searchPathsForPlugins (folders, true, false))
        {
            if (s->shuttingDown.load (std::memory_order_acquire))
                break;
            juce::OwnedArray<juce::PluginDescription> found;
            try
            {
                s->knownList.scanAndAddFile (file, false, found, format);
            }
            catch (...)
            {
                // One plug-in's failure does not end the scan.
            }
            report.files.push_back (s->reader->takeOutcome (file));
            if (report.files.back().outcome == PluginHostManager::ScanOutcome::listed)
                readWhole.add (file);
            else if (report.files.back().outcome == PluginHostManager::ScanOutcome::notStarted && report.error.isEmpty())
                report.error = "no plug-in can be scanned: " + report.files.back().problem;
        }
        for (const auto& file : readWhole)
            s->knownList.removeFromBlacklist (file);
        s->knownList.scanFinished();
    }

    // Written after every scan, also when nothing was found; a failed write keeps the list the
    // last scan wrote, and is said on the error output.
    writeKnownPlugins (s->knownList, readWhole);
    {
        const std::lock_guard<std::mutex> sl (s->reportLock);
        s->lastScan = std::move (report);
    }

    const int count = s->knownList.getNumTypes();
    s->scanning.store (false, std::memory_order_release);
    juce::MessageManager::callAsync ([s, onFinished, count]
                                     {
                                         if (! s->shuttingDown.load (std::memory_order_acquire) && onFinished)
                                             onFinished (count);
                                     });
}

void runCreation (std::shared_ptr<PluginHostState> s, juce::PluginDescription description, double sampleRate,
                  int blockSize, PluginHostManager::InstanceCallback onCreated)
{
    const std::lock_guard<std::mutex> sl (s->instantiationMutex);
    if (s->shuttingDown.load (std::memory_order_acquire))
        return;

    CreatedInstance created;
    if (auto* format = platform::findFormatForDescription (s->formatManager, description, created.error))
    {
        // The framework builds a VST3 instance on the message thread; there it loads the module
        // under the module lock, and an instance nobody waits for any more is deleted there.
        auto handover = std::make_shared<Handover<CreatedInstance>>();
        juce::MessageManager::callAsync ([s, handover, format, description, sampleRate, blockSize]
                                         {
                                             if (s->shuttingDown.load (std::memory_order_acquire) || handover->isAbandoned())
                                                 return;
                                             CreatedInstance made;
                                             {
                                                 const std::lock_guard<std::recursive_mutex> ml (s->moduleLock);
                                                 made.instance = format->createInstanceFromDescription (description, sampleRate,
                                                                                                        blockSize, made.error);
                                             }
                                             s->deleteInstance (handover->finish (std::move (made)).instance);
                                         });
        auto result = handover->wait (s->shuttingDown, Clock::time_point::max());
        if (! result.has_value())
            return;
        created = std::move (*result);
    }

    // The instance travels inside the message; one that is not handed over is deleted there.
    auto holder = std::make_shared<CreatedInstance> (std::move (created));
    juce::MessageManager::callAsync ([s, holder, onCreated]
                                     {
                                         if (! s->shuttingDown.load (std::memory_order_acquire) && onCreated)
                                             onCreated (std::move (holder->instance), holder->error);
                                         s->deleteInstance (std::move (holder->instance));
                                     });
}
} // namespace

PluginHostManager::PluginHostManager() : shared (std::make_shared<PluginHostState>())
{
    shared->formatManager.addFormat (new juce::VST3PluginFormat());
    auto reader = std::make_unique<ProbeScanner> (*shared);
    shared->reader = reader.get();
    shared->knownList.setCustomScanner (std::move (reader));
    searchPaths = platform::defaultVst3SearchPaths();

    readKnownPlugins (shared->knownList, getKnownPluginsFile());
}

void PluginHostManager::readKnownPlugins (juce::KnownPluginList& list, const juce::File& path)
{
    // A missing file or a folder of that name leaves the list empty; a damaged one (or a list too
    // long to be this plug-in's) too, said once, and the file is kept whole for the person.
    if (! path.existsAsFile())
        return;
    auto file = knownPluginsFile();
    file.path = path;
    juce::MemoryBlock bytes;
    juce::String whyNot;
    std::unique_ptr<juce::XmlElement> xml;
    if (const auto read = platform::readFileBytes (path, bytes, file.maxBytes); read.failed())
        whyNot = read.getErrorMessage();
    else
        xml = knownPluginsXml (bytes, whyNot);
    if (xml == nullptr)
    {
        platform::reportDamagedUserFile (file, whyNot);
        return;
    }
    list.recreateFromXml (*xml);
}

PluginHostManager::~PluginHostManager()
{
    shutdown();
}

juce::File PluginHostManager::getKnownPluginsFile()
{
    return platform::getApplicationDataFolder().getChildFile (knownPluginsFileName);
}

PluginHostManager::ScanReport PluginHostManager::getLastScanReport() const
{
    const std::lock_guard<std::mutex> sl (shared->reportLock);
    return shared->lastScan;
}

juce::String PluginHostManager::describe (ScanOutcome outcome)
{
    switch (outcome)
    {
        case ScanOutcome::listed:     return "listed";
        case ScanOutcome::crashed:    return "crashed";
        case ScanOutcome::timedOut:   return "timed out";
        case ScanOutcome::notStarted: return "not started";
        case ScanOutcome::unreadable: return "unreadable";
        case ScanOutcome::stopped:    return "stopped";
        case ScanOutcome::excluded:   return "excluded";
    }
    return {};
}

//==============================================================================
bool PluginHostManager::isScanning() const noexcept
{
    return shared->scanning.load (std::memory_order_acquire);
}

void PluginHostManager::scanAsync (ScanCallback onFinished)
{
    if (shared->shuttingDown.load (std::memory_order_acquire) || shared->scanning.exchange (true, std::memory_order_acq_rel))
    {
        if (onFinished)
            onFinished (getNumKnownPlugins());
        return;
    }

    reapFinishedWorkers();
    startWorker ([s = shared, paths = getSearchPaths(), onFinished] { runScan (s, paths, onFinished); },
                 [this, onFinished]
                 {
                     shared->scanning.store (false, std::memory_order_release);
                     if (onFinished)
                         onFinished (getNumKnownPlugins());
                 });
}

juce::StringArray PluginHostManager::getSearchPaths() const
{
    const std::lock_guard<std::mutex> sl (pathsLock);
    return searchPaths;
}

void PluginHostManager::setSearchPaths (const juce::StringArray& paths)
{
    const std::lock_guard<std::mutex> sl (pathsLock);
    searchPaths = paths;
}

//==============================================================================
int PluginHostManager::getNumKnownPlugins() const
{
    return shared->knownList.getNumTypes();
}

juce::Array<juce::PluginDescription> PluginHostManager::getKnownPlugins() const
{
    return shared->knownList.getTypes();
}

std::optional<juce::PluginDescription> PluginHostManager::findDescription (const juce::String& identifier) const
{
    const auto types = shared->knownList.getTypes();   // a copy taken under the list's lock
    for (const auto& type : types)
        if (type.createIdentifierString() == identifier)
            return type;
    return std::nullopt;
}

//==============================================================================
void PluginHostManager::createInstanceAsync (const juce::String& identifier, double sampleRate, int blockSize,
                                             InstanceCallback onCreated)
{
    auto description = findDescription (identifier);
    if (! description.has_value())
    {
        if (onCreated)
            onCreated (nullptr, "Plugin not in scanned list: " + identifier);
        return;
    }
    if (shared->formatManager.getNumFormats() == 0)
    {
        if (onCreated)
            onCreated (nullptr, "No plugin format available");
        return;
    }
    if (shared->shuttingDown.load (std::memory_order_acquire))
    {
        if (onCreated)
            onCreated (nullptr, {});
        return;
    }

    reapFinishedWorkers();
    startWorker ([s = shared, desc = *description, sampleRate, blockSize, onCreated]
                 { runCreation (s, desc, sampleRate, blockSize, onCreated); },
                 [onCreated]
                 {
                     if (onCreated)
                         onCreated (nullptr, {});
                 });
}

//==============================================================================
std::shared_ptr<std::recursive_mutex> PluginHostManager::getModuleLock() const noexcept
{
    return { shared, &shared->moduleLock };
}

void PluginHostManager::deleteInstance (std::unique_ptr<juce::AudioPluginInstance> instance) const
{
    shared->deleteInstance (std::move (instance));
}

void PluginHostManager::setProbeTimeLimit (int milliseconds) noexcept
{
    shared->probeTimeLimitMs.store (std::max (0, milliseconds));
}

//==============================================================================
juce::DocumentWindow* PluginHostManager::findEditorWindow (const juce::String& nodeId) const
{
    const std::lock_guard<std::mutex> sl (windowsLock);
    const auto it = editorWindows.find (nodeId);
    return it != editorWindows.end() ? it->second.get() : nullptr;
}

void PluginHostManager::addEditorWindow (const juce::String& nodeId, std::unique_ptr<juce::DocumentWindow> window)
{
    std::unique_ptr<juce::DocumentWindow> previous;
    {
        const std::lock_guard<std::mutex> sl (windowsLock);
        previous = std::exchange (editorWindows[nodeId], std::move (window));
    }
    previous.reset();
}

void PluginHostManager::closeEditorWindow (const juce::String& nodeId)
{
    std::unique_ptr<juce::DocumentWindow> closed;
    {
        const std::lock_guard<std::mutex> sl (windowsLock);
        const auto it = editorWindows.find (nodeId);
        if (it == editorWindows.end())
            return;
        closed = std::move (it->second);
        editorWindows.erase (it);
    }
    closedWindows.dispose (std::move (closed));
}

void PluginHostManager::closeAllEditorWindows()
{
    std::map<juce::String, std::unique_ptr<juce::DocumentWindow>> closed;
    {
        const std::lock_guard<std::mutex> sl (windowsLock);
        closed.swap (editorWindows);
    }
    // The pool hands an instance over only after its window was closed, so the window goes first.
    for (auto& [nodeId, window] : closed)
        closedWindows.dispose (std::move (window));
}

void PluginHostManager::shutdown()
{
    shared->shuttingDown.store (true, std::memory_order_release);
    finishAllWorkers();
    closeAllEditorWindows();
    closedWindows.deleteNow();
}

//==============================================================================
void PluginHostManager::startWorker (std::function<void()> work, const std::function<void()>& onRefused)
{
    const std::lock_guard<std::mutex> sl (workersLock);
    auto& worker = workers.emplace_back();
    try
    {
        worker.thread = std::thread ([work = std::move (work), finished = worker.finished]
                                     {
                                         work();
                                         finished->store (true, std::memory_order_release);
                                     });
    }
    catch (const std::system_error&)
    {
        workers.pop_back();
        onRefused();
    }
}

void PluginHostManager::reapFinishedWorkers()
{
    std::list<Worker> done;
    {
        const std::lock_guard<std::mutex> sl (workersLock);
        for (auto it = workers.begin(); it != workers.end();)
        {
            auto next = std::next (it);
            if (it->finished->load (std::memory_order_acquire))
                done.splice (done.end(), workers, it);
            it = next;
        }
    }
    for (auto& worker : done)
        if (worker.thread.joinable())
            worker.thread.join();
}

void PluginHostManager::finishAllWorkers()
{
    std::list<Worker> all;
    {
        const std::lock_guard<std::mutex> sl (workersLock);
        all.swap (workers);
    }

    // Every thread stops soon after the shut-down flag is raised; one that does not within the
    // limit is left to end by itself, holding what it uses.
    const auto deadline = Clock::now() + std::chrono::milliseconds (shutdownTimeLimitMs);
    for (auto& worker : all)
    {
        while (! worker.finished->load (std::memory_order_acquire) && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (! worker.thread.joinable())
            continue;
        if (worker.finished->load (std::memory_order_acquire))
            worker.thread.join();
        else
            worker.thread.detach();
    }
}
} // namespace lumivarex
