#include "graph/PluginHostManager.h"

#include "platform/PluginFormats.h"
#include "platform/UserFolders.h"

#include <chrono>
#include <condition_variable>

namespace lumivarex
{
namespace
{
constexpr const char* knownPluginsFileName = "KnownPlugins.xml";
constexpr const char* deadMansPedalFileName = "DeadMansPedal.txt";
constexpr auto shutdownPollInterval = std::chrono::milliseconds (20);

// The framework creates the instance on the message thread and answers through a callback; the
// creation thread waits here for that answer, or gives up when the manager shuts down.
struct CreationResult
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    void finish (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& message)
    {
        const std::lock_guard<std::mutex> sl (lock);
        instance = std::move (created);
        error = message;
        finished = true;
        done.notify_all();
    }

    // False when abandoned; an instance that arrives later dies with this object, on the
    // message thread that delivered it.
    bool waitUntilFinished (const std::atomic<bool>& cancelled)
    {
        std::unique_lock<std::mutex> sl (lock);
        while (! finished)
        {
            if (cancelled.load (std::memory_order_acquire))
                return false;
            done.wait_for (sl, shutdownPollInterval);
        }
        return true;
    }
};
} // namespace

PluginHostManager::PluginHostManager()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    searchPaths = platform::defaultVst3SearchPaths();

    // A missing file, a folder of that name or a document that does not parse leaves the list empty.
    const auto file = getKnownPluginsFile();
    if (file.existsAsFile())
        if (auto xml = juce::parseXML (file))
            knownList.recreateFromXml (*xml);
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
void PluginHostManager::scanAsync (ScanCallback onFinished)
{
    if (shuttingDown.load (std::memory_order_acquire) || scanning.exchange (true, std::memory_order_acq_rel))
    {
        if (onFinished)
            onFinished (getNumKnownPlugins());
        return;
    }

    reapFinishedWorkers();
    const auto paths = getSearchPaths();

    const std::lock_guard<std::mutex> sl (workersLock);
    auto& worker = workers.emplace_back();
    try
    {
        worker.thread = std::thread ([this, paths, onFinished, finished = worker.finished]
                                     {
                                         runScan (paths, onFinished);
                                         finished->store (true, std::memory_order_release);
                                     });
    }
    catch (const std::system_error&)
    {
        workers.pop_back();
        scanning.store (false, std::memory_order_release);
        if (onFinished)
            onFinished (getNumKnownPlugins());
    }
}

void PluginHostManager::runScan (juce::StringArray paths, ScanCallback onFinished)
{
    if (formatManager.getNumFormats() > 0)
    {
        auto& format = *formatManager.getFormat (0);
        const auto pedal = getDeadMansPedalFile();
        platform::createParentFolders (pedal);

        juce::FileSearchPath folders;
        for (const auto& path : paths)
            if (juce::File::isAbsolutePath (path))
                folders.add (juce::File (path));

        auto scanner = std::make_unique<juce::PluginDirectoryScanner> (knownList, format, folders, true, pedal, false);
        for (bool more = true; more && ! shuttingDown.load (std::memory_order_acquire);)
        {
            // Plug-in modules are opened under the instantiation mutex, never beside a creation.
            const std::lock_guard<std::mutex> sl (instantiationMutex);
            if (shuttingDown.load (std::memory_order_acquire))
                break;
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
        }
        scanner.reset();
    }

    // Written after every scan, also when nothing was found. Write errors are not reported.
    const auto file = getKnownPluginsFile();
    if (platform::createParentFolders (file))
        if (auto xml = knownList.createXml())
            xml->writeTo (file);

    const int count = getNumKnownPlugins();
    scanning.store (false, std::memory_order_release);
    juce::MessageManager::callAsync ([alive = alive, onFinished, count]
                                     {
                                         if (alive->load (std::memory_order_acquire) && onFinished)
                                             onFinished (count);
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
    return knownList.getNumTypes();
}

juce::Array<juce::PluginDescription> PluginHostManager::getKnownPlugins() const
{
    return knownList.getTypes();
}

std::optional<juce::PluginDescription> PluginHostManager::findDescription (const juce::String& identifier) const
{
    const auto types = knownList.getTypes();   // a copy taken under the list's lock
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
    if (formatManager.getNumFormats() == 0)
    {
        if (onCreated)
            onCreated (nullptr, "No plugin format available");
        return;
    }
    if (shuttingDown.load (std::memory_order_acquire))
    {
        if (onCreated)
            onCreated (nullptr, {});
        return;
    }

    reapFinishedWorkers();
    const std::lock_guard<std::mutex> sl (workersLock);
    auto& worker = workers.emplace_back();
    try
    {
        worker.thread = std::thread ([this, desc = *description, sampleRate, blockSize, onCreated, finished = worker.finished]
                                     {
                                         runCreation (desc, sampleRate, blockSize, onCreated);
                                         finished->store (true, std::memory_order_release);
                                     });
    }
    catch (const std::system_error&)
    {
        workers.pop_back();
        if (onCreated)
            onCreated (nullptr, {});
    }
}

void PluginHostManager::runCreation (juce::PluginDescription description, double sampleRate, int blockSize,
                                     InstanceCallback onCreated)
{
    const std::lock_guard<std::mutex> sl (instantiationMutex);
    if (shuttingDown.load (std::memory_order_acquire))
        return;

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    if (auto* format = platform::findFormatForDescription (formatManager, description, error))
    {
        auto result = std::make_shared<CreationResult>();
        format->createPluginInstanceAsync (description, sampleRate, blockSize,
                                          [result] (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& message)
                                          { result->finish (std::move (created), message); });
        if (! result->waitUntilFinished (shuttingDown))
            return;
        const std::lock_guard<std::mutex> rl (result->lock);
        instance = std::move (result->instance);
        error = result->error;
    }

    // The instance travels inside the message; one that is not handed over dies on the message thread.
    auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
    juce::MessageManager::callAsync ([alive = alive, holder, error, onCreated]
                                     {
                                         if (alive->load (std::memory_order_acquire) && onCreated)
                                             onCreated (std::move (*holder), error);
                                         holder->reset();
                                     });
}

//==============================================================================
juce::DocumentWindow* PluginHostManager::findEditorWindow (const juce::String& nodeId) const
{
    const auto it = editorWindows.find (nodeId);
    return it != editorWindows.end() ? it->second.get() : nullptr;
}

void PluginHostManager::addEditorWindow (const juce::String& nodeId, std::unique_ptr<juce::DocumentWindow> window)
{
    auto previous = std::move (editorWindows[nodeId]);
    editorWindows[nodeId] = std::move (window);
    previous.reset();
}

void PluginHostManager::closeEditorWindow (const juce::String& nodeId)
{
    const auto it = editorWindows.find (nodeId);
    if (it == editorWindows.end())
        return;
    auto window = std::move (it->second);
    editorWindows.erase (it);
    window.reset();
}

void PluginHostManager::closeAllEditorWindows()
{
    auto windows = std::move (editorWindows);
    editorWindows.clear();
    windows.clear();
}

void PluginHostManager::shutdown()
{
    shuttingDown.store (true, std::memory_order_release);
    alive->store (false, std::memory_order_release);
    joinAllWorkers();
    closeAllEditorWindows();
}

//==============================================================================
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

void PluginHostManager::joinAllWorkers()
{
    std::list<Worker> all;
    {
        const std::lock_guard<std::mutex> sl (workersLock);
        all.swap (workers);
    }
    for (auto& worker : all)
        if (worker.thread.joinable())
            worker.thread.join();
}
} // namespace lumivarex
