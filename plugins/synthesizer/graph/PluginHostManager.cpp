#include "graph/PluginHostManager.h"

#include "platform/FileWriting.h"
#include "platform/PluginFormats.h"
#include "platform/PluginProbe.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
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

    void deleteInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        const std::lock_guard<std::recursive_mutex> sl (moduleLock);
        instance.reset();
    }
};

namespace
{
constexpr const char* knownPluginsFileName = "KnownPlugins.xml";
constexpr const char* deadMansPedalFileName = "DeadMansPedal.txt";
constexpr auto pollInterval = std::chrono::milliseconds (20);
// The framework's list adds each entry after comparing it with every one before it (and inserts
// it at the front), so reading grows with the square of the entries: a list past this many is
// damaged, or not this plug-in's, and is not read. A scan of any real plug-in folder stays far below.
constexpr int mostKnownPlugins = 2048;
// The list as the framework writes it takes a few hundred bytes per plug-in.
constexpr std::size_t largestKnownPluginsBytes = std::size_t { 8 } << 20;
// The crash marker names one bundle per line.
constexpr std::size_t largestCrashMarkerBytes = std::size_t { 1 } << 20;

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
        const auto outcome = platform::readPluginTypesInChildProcess (platform::findPluginProbe(), format.getName(), fileOrIdentifier,
                                                                      state.shuttingDown, state.probeTimeLimitMs.load(), result);
        if (outcome != platform::ProbeOutcome::crashed)
            return true;   // a hang or a stop is no reason to exclude the file from later scans
        crashed.add (fileOrIdentifier);
        return false;
    }

    /** The files whose probe crashed since the last call. */
    juce::StringArray takeCrashedFiles()
    {
        auto files = std::move (crashed);
        crashed.clear();
        return files;
    }

private:
    PluginHostState& state;
    juce::StringArray crashed;
};

namespace
{
// Files whose probe crashed stay named in the crash marker, as if they had taken this process
// down, so later scans skip them even without the known-plug-in list.
void keepInCrashMarker (const juce::File& pedal, const juce::StringArray& files)
{
    if (files.isEmpty() || pedal == juce::File())
        return;
    juce::String stored;
    if (pedal.exists())
        if (const auto read = platform::readTextFile (pedal, stored, largestCrashMarkerBytes); read.failed())
            platform::reportUnreadableFile (pedal, read.getErrorMessage());
    juce::StringArray lines;
    lines.addLines (stored);
    lines.removeEmptyStrings();
    for (const auto& f : files)
        lines.addIfNotAlreadyThere (f);

    // The framework's own form of the file: UTF-16 with its byte-order mark, CRLF line ends.
    juce::MemoryOutputStream text;
    text.writeText (lines.joinIntoString ("\n"), true, true, "\r\n");
    platform::replaceFileContent (pedal, text.getData(), text.getDataSize());
}

void runScan (std::shared_ptr<PluginHostState> s, juce::StringArray paths, PluginHostManager::ScanCallback onFinished)
{
    if (s->formatManager.getNumFormats() > 0)
    {
        auto& format = *s->formatManager.getFormat (0);
        auto pedal = PluginHostManager::getDeadMansPedalFile();
        platform::createParentFolders (pedal);
        // The framework's scanner reads the marker with no bound and no check of what it is: one
        // that cannot be read here is left as it is, and this scan goes without one.
        juce::String markerText;
        if (const auto read = pedal.exists() ? platform::readTextFile (pedal, markerText, largestCrashMarkerBytes) : juce::Result::ok();
            read.failed())
        {
            platform::reportUnreadableFile (pedal, read.getErrorMessage());
            pedal = juce::File();
        }

        juce::FileSearchPath folders;
        for (const auto& path : paths)
            if (juce::File::isAbsolutePath (path))
                folders.add (juce::File (path));

        auto scanner = std::make_unique<juce::PluginDirectoryScanner> (s->knownList, format, folders, true, pedal, false);
        for (bool more = true; more && ! s->shuttingDown.load (std::memory_order_acquire);)
        {
            try
            {
                juce::String name;
                more = scanner->scanNextFile (false, name);
            }
            catch (...)
            {
                // One plug-in's failure does not end the scan; the scanner has moved past it.
                more = true;
            }
            keepInCrashMarker (pedal, s->reader->takeCrashedFiles());
        }
        scanner.reset();
    }

    // Written after every scan, also when nothing was found; a failed write keeps the list the
    // last scan wrote, and is said on the error output.
    const auto file = PluginHostManager::getKnownPluginsFile();
    if (platform::createParentFolders (file))
        if (auto xml = s->knownList.createXml())
            platform::replaceFileContent (file, xml->toString());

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

void PluginHostManager::readKnownPlugins (juce::KnownPluginList& list, const juce::File& file)
{
    // A missing file or a folder of that name leaves the list empty; a damaged one (or a list too
    // long to be this plug-in's) too, said once, and the file is left for the next scan to replace.
    if (! file.existsAsFile())
        return;
    juce::String whyNot;
    auto xml = platform::readXmlFile (file, whyNot, { largestKnownPluginsBytes, 8 });
    if (xml != nullptr && ! xml->hasTagName ("KNOWNPLUGINS"))
        whyNot = "its root element is not <KNOWNPLUGINS>";
    else if (xml != nullptr && xml->getNumChildElements() > mostKnownPlugins)
        whyNot = "it lists more than " + juce::String (mostKnownPlugins) + " plug-ins";
    if (whyNot.isNotEmpty())
    {
        platform::reportUnreadableFile (file, whyNot);
        return;
    }
    // The framework reads the channel counts with its integer reader, which cannot take every text.
    for (auto* entry : xml->getChildIterator())
        for (const char* name : { "numInputs", "numOutputs" })
            if (entry->hasAttribute (name))
            {
                const auto count = platform::readStoredValue (entry->getStringAttribute (name), name).value_or (0.0);
                entry->setAttribute (name, (int) juce::jlimit (0.0, 1024.0, std::isfinite (count) ? std::trunc (count) : 0.0));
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

juce::File PluginHostManager::getDeadMansPedalFile()
{
    return platform::getApplicationDataFolder().getChildFile (deadMansPedalFileName);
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
