#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace lumivarex
{
/** Knows the VST3 plug-ins on this machine and creates instances of them.

    The known list is filled by scans on a background thread and kept between sessions in
    "KnownPlugins.xml"; the scanner's crash marker "DeadMansPedal.txt" makes a plug-in that took
    the process down stay out of later scans. Both files live in the application-data folder.

    Each creation runs one at a time on a thread of its own that holds the instantiation mutex
    while the framework builds the instance (a VST3 instance is built on the message thread while
    that thread waits), and hands it over on the message thread. The same mutex is held while the
    scan reads each plug-in file, so a scan and a creation never load plug-in modules at once.

    The background threads are joined, never left running: destroying the manager (or calling
    shutdown) stops a scan after the file it is reading, abandons creations not yet finished and
    drops the completions still on their way to the message thread. */
class PluginHostManager
{
public:
    /** The window that shows a hosted plug-in's own editor; defined with the plug-in nodes. */
    class EditorWindow;

    using ScanCallback = std::function<void (int numKnownPlugins)>;
    using InstanceCallback = std::function<void (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)>;

    PluginHostManager();
    ~PluginHostManager();

    PluginHostManager (const PluginHostManager&) = delete;
    PluginHostManager& operator= (const PluginHostManager&) = delete;

    /** "KnownPlugins.xml" and "DeadMansPedal.txt" in the application-data folder. */
    static juce::File getKnownPluginsFile();
    static juce::File getDeadMansPedalFile();

    //==============================================================================
    // Scanning

    /** Starts a scan of the search paths unless one runs. After a scan the callback gets the
        number of known plug-ins on the message thread; when a scan was already running it gets
        the current number at once, on the caller's thread. */
    void scanAsync (ScanCallback onFinished);

    bool isScanning() const noexcept { return scanning.load (std::memory_order_acquire); }

    /** A copy of the folders a scan searches; a replacement takes effect at the next scan. */
    juce::StringArray getSearchPaths() const;
    void setSearchPaths (const juce::StringArray& paths);

    //==============================================================================
    // Known plug-ins (each read under the list's own lock)

    int getNumKnownPlugins() const;
    juce::Array<juce::PluginDescription> getKnownPlugins() const;

    /** The first known description whose identifier string equals the given one. */
    std::optional<juce::PluginDescription> findDescription (const juce::String& identifier) const;

    //==============================================================================
    // Instances

    /** Creates an instance of a known plug-in. The callback gets the instance (or none) and an
        error text on the message thread; for an identifier that is not known, or without any
        plug-in format, it runs at once on the caller's thread. */
    void createInstanceAsync (const juce::String& identifier, double sampleRate, int blockSize, InstanceCallback onCreated);

    //==============================================================================
    // Editor windows, keyed by node id text (message thread)

    juce::DocumentWindow* findEditorWindow (const juce::String& nodeId) const;
    /** Keeps the window for the node, deleting any window the node had. */
    void addEditorWindow (const juce::String& nodeId, std::unique_ptr<juce::DocumentWindow> window);
    /** Closes and deletes the node's window, if it has one. */
    void closeEditorWindow (const juce::String& nodeId);
    void closeAllEditorWindows();

    /** Stops the background work and closes the editor windows, so that nothing of this object
        outlives the instances it shows; the owner calls it before it deletes those instances.
        Later scans and creations are refused. Message thread. */
    void shutdown();

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>> (false);
    };

    void runScan (juce::StringArray paths, ScanCallback onFinished);
    void runCreation (juce::PluginDescription description, double sampleRate, int blockSize, InstanceCallback onCreated);
    void reapFinishedWorkers();
    void joinAllWorkers();

    // In the order of the system's data model.
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownList;
    juce::StringArray searchPaths;
    mutable std::mutex pathsLock;
    std::atomic<bool> scanning { false };
    std::mutex instantiationMutex;
    std::map<juce::String, std::unique_ptr<juce::DocumentWindow>> editorWindows;

    std::atomic<bool> shuttingDown { false };
    // Cleared by shutdown; completions posted to the message thread run only while it is set.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::mutex workersLock;
    std::list<Worker> workers;   // the scan thread and the creation threads
};
} // namespace lumivarex
