#pragma once

#include "graph/MessageThreadDisposal.h"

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
#include <vector>

namespace lumivarex
{
/** What a PluginHostManager's background threads and posted messages use (defined with it). */
struct PluginHostState;

/** Knows the VST3 plug-ins on this machine and creates instances of them.

    The known list is filled by scans on a background thread and kept between sessions in
    "KnownPlugins.xml". Each plug-in file is read by the probe program in a process of its own
    (platform/PluginProbe.h), so a plug-in that crashes or hangs while it is read takes only that
    process down; a file whose probe crashed is excluded from later scans by the list's own
    exclusions, and nothing else excludes one. The list lives in the application-data folder.

    Each creation runs one at a time on a thread of its own that holds the instantiation mutex
    while the framework builds the instance on the message thread, and hands it over on the
    message thread.

    Plug-in modules are loaded and instances are deleted only under the module lock. Nothing holds
    that lock while it waits for another thread.

    Destroying the manager (or calling shutdown) stops a scan's probe at once, abandons creations
    not yet finished and drops the completions still on their way to the message thread. It
    waits for its threads a limited time; what a thread still uses stays alive without the
    manager until that thread ends. */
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

    /** "KnownPlugins.xml" in the application-data folder. */
    static juce::File getKnownPluginsFile();
    // Fills the list from the file as the framework wrote it (through the checked reader, with a
    // bound on the number of entries); a damaged file is said once and leaves the list as it is.
    static void readKnownPlugins (juce::KnownPluginList& list, const juce::File& file);

    //==============================================================================
    // Scanning

    /** Starts a scan of the search paths unless one runs. After a scan the callback gets the
        number of known plug-ins on the message thread; when a scan was already running it gets
        the current number at once, on the caller's thread. */
    void scanAsync (ScanCallback onFinished);

    bool isScanning() const noexcept;

    /** What became of a file the last scan found. */
    enum class ScanOutcome
    {
        listed,      // read; its plug-ins are in the list
        crashed,     // its probe crashed: excluded from later scans
        timedOut,    // its probe took longer than the time limit
        notStarted,  // no probe could be started
        unreadable,  // its probe's answer was refused
        stopped,     // its probe was stopped from outside, or the scan was
        excluded     // an earlier probe of it crashed; not read
    };
    static juce::String describe (ScanOutcome);

    struct ScannedFile
    {
        juce::String file;
        ScanOutcome outcome = ScanOutcome::listed;
        juce::String problem;   // what the probe said, when it said anything
    };

    struct ScanReport
    {
        std::vector<ScannedFile> files;   // in the order they were read
        juce::String error;               // set when no probe could start
    };

    /** The last finished scan's files and error (nothing before the first). */
    ScanReport getLastScanReport() const;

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
    // Editor windows, keyed by node id text

    juce::DocumentWindow* findEditorWindow (const juce::String& nodeId) const;
    /** Keeps the window for the node, deleting any window the node had. Message thread. */
    void addEditorWindow (const juce::String& nodeId, std::unique_ptr<juce::DocumentWindow> window);
    /** Takes the node's window, if it has one, out of the map at once and deletes it on the
        message thread, in a message of its own: a restore closes windows from a host's thread,
        and an edit under the edit lock, where a plug-in editor must not be torn down. Windows
        go before any instance the pool lets go after them. */
    void closeEditorWindow (const juce::String& nodeId);
    void closeAllEditorWindows();

    /** Stops the background work and deletes the editor windows, those on their way to deletion
        too, so that nothing of this object outlives the instances it shows; the owner calls it
        before it deletes those instances. Later scans and creations are refused. Waits at most
        shutdownTimeLimitMs for the background threads. Message thread. */
    void shutdown();

    //==============================================================================
    // Plug-in modules

    /** Plug-in modules are loaded and instances deleted under this lock (see the class note).
        Shared: a deletion on its way to the message thread keeps it alive. */
    std::shared_ptr<std::recursive_mutex> getModuleLock() const noexcept;

    /** Deletes an instance under the module lock. */
    void deleteInstance (std::unique_ptr<juce::AudioPluginInstance> instance) const;

    /** How long reading one plug-in file may take before its probe counts as hung and is
        stopped; the file is then left out of this scan without being excluded from later ones. */
    void setProbeTimeLimit (int milliseconds) noexcept;

    static constexpr int defaultProbeTimeLimitMs = 30000;
    static constexpr int shutdownTimeLimitMs = 5000;

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>> (false);
    };

    void startWorker (std::function<void()> work, const std::function<void()>& onRefused);
    void reapFinishedWorkers();
    void finishAllWorkers();

    // The format manager, the known list, the flags and the mutexes: shared with the background
    // threads and posted messages, so it outlives the manager while any of them still runs.
    std::shared_ptr<PluginHostState> shared;
    juce::StringArray searchPaths;
    mutable std::mutex pathsLock;
    std::map<juce::String, std::unique_ptr<juce::DocumentWindow>> editorWindows;
    mutable std::mutex windowsLock;   // guards editorWindows against a close from another thread
    MessageThreadDisposal<juce::DocumentWindow> closedWindows;

    std::mutex workersLock;
    std::list<Worker> workers;   // the scan thread and the creation threads
};
} // namespace lumivarex
