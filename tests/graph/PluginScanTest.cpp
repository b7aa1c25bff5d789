#include "engine/SynthProcessor.h"
#include "graph/PluginHostManager.h"

#include "fixtures/plugins/FixtureInfo.h"
#include "support/FileSystemFaults.h"
#include "support/PluginTestSupport.h"
#include "support/ProcessTrace.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <cmath>
#include <csignal>
#include <random>
#include <thread>

namespace lumivarex
{
namespace
{
class PluginHostManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { test::clearTestHome(); }
    void TearDown() override { test::clearTestHome(); }

    // Scans and waits for the completion; answers the count it reported (-1 when none came).
    static int scanAndWait (PluginHostManager& host)
    {
        int count = -1;
        host.scanAsync ([&] (int n) { count = n; });
        test::pumpMessagesUntil ([&] { return count >= 0; }, test::pluginScanWaitMs);
        return count;
    }
};

TEST_F (PluginHostManagerTest, SearchesTheUsualVst3FoldersUntilToldOtherwise)
{
    PluginHostManager host;
    const auto home = test::getTestHome();
    const juce::StringArray linuxFolders { home.getChildFile (".vst3").getFullPathName(), juce::String ("/usr/lib/vst3"),
                                           juce::String ("/usr/local/lib/vst3") };
    EXPECT_EQ (host.getSearchPaths(), linuxFolders);

    const juce::StringArray replacement { juce::String ("/a"), juce::String ("/b") };
    host.setSearchPaths (replacement);
    EXPECT_EQ (host.getSearchPaths(), replacement);
    host.setSearchPaths ({});
    EXPECT_TRUE (host.getSearchPaths().isEmpty());
}

TEST_F (PluginHostManagerTest, AnUnusableListFileLeavesTheListEmpty)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };
    const Case cases[] = {
        { "missing", [] (const juce::File&) {} },
        { "a folder of that name", [] (const juce::File& f) { f.createDirectory(); } },
        { "not XML", [] (const juce::File& f) { f.replaceWithText ("KnownPlugins? no."); } },
        { "another document", [] (const juce::File& f) { f.replaceWithText ("<?xml version=\"1.0\"?>\r\n<SOMETHING><PLUGIN name=\"x\"/></SOMETHING>\r\n"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::clearTestHome();
        const auto file = PluginHostManager::getKnownPluginsFile();
        file.getParentDirectory().createDirectory();
        c.make (file);
        PluginHostManager host;
        EXPECT_EQ (host.getNumKnownPlugins(), 0);
    }
}

// The framework's list compares each entry with every one before it while it reads them: a list
// far longer than any scan makes would hold every instance's creation (a host's scan) for minutes.
// Up to the bound it is read whole; past it, not at all, and one line says so.
TEST_F (PluginHostManagerTest, TheListIsReadUpToItsBoundOfEntries)
{
    const auto listOf = [] (int entries, const juce::String& firstInputs)
    {
        // A stream, not a text appended to: the framework's text grows by copying itself whole.
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS>\r\n";
        for (int i = 0; i < entries; ++i)
            text << "<PLUGIN name=\"P" << i << "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/p/"
                 << i << ".vst3\" uniqueId=\"" << juce::String::toHexString (i) << "\" isInstrument=\"0\" numInputs=\""
                 << (i == 0 ? firstInputs : juce::String ("2")) << "\" numOutputs=\"2\"/>\r\n";
        text << "</KNOWNPLUGINS>\r\n";
        return text.toString();
    };
    const struct
    {
        const char* what;
        int entries;
        const char* firstInputs;
        int known;
    } cases[] = {
        { "2048 entries", 2048, "2", 2048 },
        { "2049 entries", 2049, "2", 0 },
        { "20,000 entries", 20000, "2", 0 },
        // The framework reads channel counts with its integer reader, which cannot negate this one.
        { "a channel count of -2147483648", 2, "-2147483648", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::clearTestHome();
        const auto file = PluginHostManager::getKnownPluginsFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (listOf (c.entries, c.firstInputs)));
        const auto started = juce::Time::getMillisecondCounterHiRes();
        PluginHostManager host;
        std::cout << "[ known    ] " << c.what << ": " << (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 << " s" << std::endl;
        EXPECT_EQ (host.getNumKnownPlugins(), c.known);
        for (const auto& d : host.getKnownPlugins())
            EXPECT_GE (d.numInputChannels, 0);
    }
}

TEST_F (PluginHostManagerTest, EveryFinishedScanRewritesTheListFileEvenWhenNothingWasFound)
{
    const auto empty = test::getTestHome().getChildFile ("no-plugins-here");
    empty.createDirectory();
    PluginHostManager host;
    host.setSearchPaths ({ empty.getFullPathName(), "/definitely/not/a/folder", "relative/path" });

    const auto file = PluginHostManager::getKnownPluginsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("stale");

    bool ranOnMessageThread = false;
    int count = -1;
    host.scanAsync ([&] (int n)
                    {
                        ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                        count = n;
                    });
    EXPECT_EQ (count, -1) << "a real scan answers later, through the message loop";
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return count >= 0; }, test::pluginScanWaitMs));
    EXPECT_TRUE (ranOnMessageThread);
    EXPECT_EQ (count, 0);
    EXPECT_FALSE (host.isScanning());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << "the framework's default format writes CRLF";
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

// A scan that ends on a full disk keeps the list the last scan wrote, whole.
TEST_F (PluginHostManagerTest, AFullDiskKeepsTheListFile)
{
    const auto file = PluginHostManager::getKnownPluginsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    {
        juce::KnownPluginList known;
        for (const char* name : { "Alpha", "Beta" })
        {
            juce::PluginDescription d;
            d.name = name;
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = "/nowhere/" + juce::String (name) + ".vst3";
            d.uniqueId = d.deprecatedUid = (int) juce::String (name).hashCode();
            known.addType (d);
        }
        ASSERT_TRUE (known.createXml()->writeTo (file));
    }
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    PluginHostManager host;
    ASSERT_EQ (host.getNumKnownPlugins(), 2);
    host.setSearchPaths ({});
    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 100 })
    {
        SCOPED_TRACE ((juce::int64) room);
        {
            test::ScopedFileSizeLimit fullDisk (room);
            ASSERT_EQ (scanAndWait (host), 2);
        }
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_EQ (after, before);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    }
}

TEST_F (PluginHostManagerTest, AskingForACreationOfAnUnknownPluginFailsAtOnce)
{
    PluginHostManager host;
    bool called = false;
    std::unique_ptr<juce::AudioPluginInstance> got;
    juce::String error;
    host.createInstanceAsync ("VST3-Nothing-1234-5678", 48000.0, 512,
                              [&] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e)
                              {
                                  called = true;
                                  got = std::move (instance);
                                  error = e;
                              });
    EXPECT_TRUE (called) << "runs on the caller's thread before the call returns";
    EXPECT_EQ (got, nullptr);
    EXPECT_EQ (error, "Plugin not in scanned list: VST3-Nothing-1234-5678");
    EXPECT_FALSE (host.findDescription ("VST3-Nothing-1234-5678").has_value());
}

// A window that counts where it is deleted; it never goes on the desktop.
class CountedWindow final : public juce::DocumentWindow
{
public:
    CountedWindow (std::atomic<int>& deletedCount, std::atomic<int>& onMessageThreadCount)
        : juce::DocumentWindow ("plug-in", juce::Colours::black, 0, false), deleted (deletedCount), onMessageThread (onMessageThreadCount)
    {
    }

    ~CountedWindow() override
    {
        onMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 1 : 0;
        ++deleted;
    }

private:
    std::atomic<int>& deleted;
    std::atomic<int>& onMessageThread;
};

// A restore closes the editor windows from a host's thread, and edits close them under the
// edit lock: a plug-in's editor is torn down only on the message thread, after the call. Shutting
// down deletes at once what is still on its way.
TEST_F (PluginHostManagerTest, EditorWindowsClosedAnywhereAreDeletedLaterOnTheMessageThread)
{
    std::atomic<int> deleted { 0 }, onMessageThread { 0 };
    PluginHostManager host;
    const auto open = [&] (const char* nodeId) { host.addEditorWindow (nodeId, std::make_unique<CountedWindow> (deleted, onMessageThread)); };
    open ("a");
    open ("b");
    open ("c");

    std::thread ([&host] { host.closeEditorWindow ("a"); }).join();
    host.closeEditorWindow ("b");
    std::thread ([&host] { host.closeAllEditorWindows(); }).join();
    for (const auto* nodeId : { "a", "b", "c" })
        EXPECT_EQ (host.findEditorWindow (nodeId), nullptr) << nodeId;
    EXPECT_EQ (deleted.load(), 0) << "deleted inside the call that closed it";

    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return deleted.load() == 3; }, 5000));
    EXPECT_EQ (onMessageThread.load(), 3);

    open ("d");
    std::thread ([&host] { host.closeAllEditorWindows(); }).join();
    host.shutdown();
    EXPECT_EQ (deleted.load(), 4) << "shutdown left a window for later";
    EXPECT_EQ (onMessageThread.load(), 4);
    test::pumpMessagesFor (20);
    EXPECT_EQ (deleted.load(), 4);
}

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3) && defined(LUMIVAREX_FIXTURE_MANYPARAMS_VST3) \
    && defined(LUMIVAREX_FIXTURE_MONO_VST3) && defined(LUMIVAREX_FIXTURE_TONE_VST3) && defined(LUMIVAREX_FIXTURE_CRASH_VST3)

const juce::StringArray safeFixtures { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MANYPARAMS_VST3,
                                       LUMIVAREX_FIXTURE_MONO_VST3, LUMIVAREX_FIXTURE_TONE_VST3 };

juce::String identifierOf (const PluginHostManager& host, const juce::String& name)
{
    for (const auto& d : host.getKnownPlugins())
        if (d.name == name)
            return d.createIdentifierString();
    return {};
}

// Creates an instance through the manager and waits for it on the message loop.
std::unique_ptr<juce::AudioPluginInstance> createAndWait (PluginHostManager& host, const juce::String& identifier,
                                                          juce::String& error, bool& onMessageThread)
{
    bool done = false;
    std::unique_ptr<juce::AudioPluginInstance> result;
    host.createInstanceAsync (identifier, 48000.0, 512,
                              [&] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e)
                              {
                                  onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                  result = std::move (instance);
                                  error = e;
                                  done = true;
                              });
    test::pumpMessagesUntil ([&] { return done; }, test::pluginScanWaitMs);
    return result;
}

TEST_F (PluginHostManagerTest, ScanFindsThePluginsAndKeepsThemBetweenSessions)
{
    const auto folder = test::makePluginFolder ("four", safeFixtures);
    juce::StringArray identifiers;
    {
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        ASSERT_EQ (scanAndWait (host), 4);

        struct Expected
        {
            const char* name;
            bool isInstrument;
        };
        const Expected expected[] = { { fixture::gainName, false }, { fixture::manyParamsName, false },
                                      { fixture::monoName, false }, { fixture::toneName, true } };
        for (const auto& e : expected)
        {
            SCOPED_TRACE (e.name);
            const auto id = identifierOf (host, e.name);
            ASSERT_TRUE (id.isNotEmpty());
            identifiers.add (id);
            const auto d = host.findDescription (id);
            ASSERT_TRUE (d.has_value());
            EXPECT_EQ (d->name, e.name);
            EXPECT_EQ (d->isInstrument, e.isInstrument);
            EXPECT_EQ (d->manufacturerName, "Lumivarex Fixtures");
            EXPECT_EQ (d->pluginFormatName, "VST3");
            EXPECT_EQ (d->version, "1.0.0");
        }
        for (const auto& f : host.getLastScanReport().files)
            EXPECT_EQ (PluginHostManager::describe (f.outcome), "listed") << f.file << ": " << f.problem;
    }

    const auto file = PluginHostManager::getKnownPluginsFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    PluginHostManager nextSession;
    EXPECT_EQ (nextSession.getNumKnownPlugins(), 4);
    for (const auto& id : identifiers)
        EXPECT_TRUE (nextSession.findDescription (id).has_value()) << id;
}

// Two instances open at once scanning other folders, one after the other (two hosts, or two
// instances in one project): the list file holds what both found, and the second instance knows
// the first one's plug-ins once it wrote the list.
TEST_F (PluginHostManagerTest, TwoInstancesScanningOtherFoldersKeepBothFindsInTheList)
{
    const auto gainFolder = test::makePluginFolder ("gain", { LUMIVAREX_FIXTURE_GAIN_VST3 });
    const auto toneFolder = test::makePluginFolder ("tone", { LUMIVAREX_FIXTURE_TONE_VST3 });
    PluginHostManager first, second;
    first.setSearchPaths ({ gainFolder.getFullPathName() });
    second.setSearchPaths ({ toneFolder.getFullPathName() });
    ASSERT_EQ (scanAndWait (first), 1);
    EXPECT_EQ (scanAndWait (second), 2);
    EXPECT_TRUE (identifierOf (second, fixture::gainName).isNotEmpty());

    PluginHostManager nextSession;
    EXPECT_EQ (nextSession.getNumKnownPlugins(), 2);
    EXPECT_TRUE (identifierOf (nextSession, fixture::gainName).isNotEmpty());
    EXPECT_TRUE (identifierOf (nextSession, fixture::toneName).isNotEmpty());
}

// A list file that cannot be read is kept whole: said once, with what becomes of it, and set aside
// before a scan writes the list in its place.
TEST_F (PluginHostManagerTest, AnUnreadableListIsSetAsideBeforeAScanWritesIt)
{
    // Each file is said once per process: this test's lines are its own.
    if (! test::inAFreshProcess())
        return;
    const auto file = PluginHostManager::getKnownPluginsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const juce::String damaged ("<KNOWNPLUGINS><PLUGIN name=\"Cut");
    ASSERT_TRUE (file.replaceWithText (damaged));
    test::CapturedErrorOutput said;
    PluginHostManager host;
    host.setSearchPaths ({});
    ASSERT_EQ (scanAndWait (host), 0);
    const auto lines = said.text();
    EXPECT_TRUE (lines.contains (file.getFullPathName() + " was not read (")) << lines;
    EXPECT_TRUE (lines.contains ("set aside as KnownPlugins-unreadable.xml")) << lines;
    EXPECT_EQ (file.getSiblingFile ("KnownPlugins-unreadable.xml").loadFileAsString(), damaged);
    EXPECT_TRUE (file.loadFileAsString().contains ("<KNOWNPLUGINS")) << file.loadFileAsString();
}

TEST_F (PluginHostManagerTest, ASecondScanRequestIsAnsweredAtOnceWhileTheFirstRuns)
{
    const auto folder = test::makePluginFolder ("busy", safeFixtures);
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });

    int firstCalls = 0, firstCount = -1, secondCalls = 0, secondCount = -1;
    host.scanAsync ([&] (int n) { ++firstCalls; firstCount = n; });
    ASSERT_TRUE (host.isScanning());
    host.scanAsync ([&] (int n) { ++secondCalls; secondCount = n; });

    EXPECT_EQ (secondCalls, 1) << "answered on the caller's thread, before the call returned";
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return firstCalls > 0; }, test::pluginScanWaitMs));
    test::pumpMessagesFor (100);
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (secondCalls, 1) << "the second request started no scan of its own";
    EXPECT_EQ (firstCount, 4);
    EXPECT_LT (secondCount, firstCount);
}

// Lines the crash fixture left in its log: one per time it was instantiated, in any process.
juce::StringArray crashFixtureLines (const juce::File& log, const juce::String& what = "instantiated")
{
    juce::StringArray lines;
    log.readLines (lines);
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.startsWith (what + " "))
            found.add (line);
    return found;
}

int crashFixtureInstantiations (const juce::File& log)
{
    return crashFixtureLines (log).size();
}

// The process ids the crash fixture's log names after `what`.
std::vector<int> crashFixturePids (const juce::File& log, const juce::String& what)
{
    std::vector<int> pids;
    for (const auto& line : crashFixtureLines (log, what))
        pids.push_back (line.fromFirstOccurrenceOf (" ", false, false).getIntValue());
    return pids;
}

// Whether a process is gone (or ended and waits only to be collected by a process not ours).
bool hasEnded (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

// What the last scan says of the file of the bundle's name.
juce::String outcomeOf (const PluginHostManager& host, const juce::String& bundle)
{
    for (const auto& f : host.getLastScanReport().files)
        if (juce::File (f.file).getFileName() == juce::File (bundle).getFileName())
            return PluginHostManager::describe (f.outcome);
    return "not scanned";
}

// Each plug-in file is read in a process of its own, so the crash takes only that process down: the scan
// goes on, and the list file's exclusion keeps the plug-in out of later scans.
TEST_F (PluginHostManagerTest, APluginThatCrashesWhileReadIsRememberedAndSkippedLater)
{
    const auto log = test::getTestHome().getChildFile ("crash-fixture.log");
    test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
    const auto folder = test::makePluginFolder ("crashing", { LUMIVAREX_FIXTURE_CRASH_VST3, LUMIVAREX_FIXTURE_GAIN_VST3 });
    const auto crashPath = folder.getChildFile (juce::File (LUMIVAREX_FIXTURE_CRASH_VST3).getFileName()).getFullPathName();

    {
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        ASSERT_EQ (scanAndWait (host), 1) << "the scan went on after the crash";
        EXPECT_EQ (host.getKnownPlugins()[0].name, fixture::gainName);
    }
    ASSERT_EQ (crashFixtureInstantiations (log), 1);
    EXPECT_TRUE (PluginHostManager::getKnownPluginsFile().loadFileAsString().contains (crashPath));

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        ASSERT_EQ (scanAndWait (host), 1);
        EXPECT_EQ (host.getKnownPlugins()[0].name, fixture::gainName);
        EXPECT_EQ (crashFixtureInstantiations (log), 1) << "the crashing plug-in was not read again";
        EXPECT_EQ (outcomeOf (host, crashPath), "excluded");
    }
}

// A plug-in that never returns while it is read is stopped at the time limit; the scan lists
// the others, and the next scan tries that plug-in again.
TEST_F (PluginHostManagerTest, APluginThatHangsWhileReadIsStoppedAtTheTimeLimit)
{
    const auto log = test::getTestHome().getChildFile ("hang-fixture.log");
    test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
    test::ScopedEnvironment hang (fixture::crashModeVariable, std::string (fixture::crashModeHang));
    const auto folder = test::makePluginFolder ("hanging", { LUMIVAREX_FIXTURE_CRASH_VST3, LUMIVAREX_FIXTURE_GAIN_VST3 });

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        // Long enough for a healthy plug-in's probe to finish on a loaded machine: the limit applies to
        // every file, and a healthy one read too slowly would be left out as if it hung.
        host.setProbeTimeLimit (3000);
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_EQ (scanAndWait (host), 1);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 20000u);
        EXPECT_EQ (host.getKnownPlugins()[0].name, fixture::gainName);
        EXPECT_EQ (crashFixtureInstantiations (log), round);
        EXPECT_EQ (outcomeOf (host, LUMIVAREX_FIXTURE_CRASH_VST3), "timed out");
    }
}

// The host freezes if removing the synthesizer waits for a scan stuck inside a plug-in. Run in a
// process of its own, so that a return of that fault fails this test instead of hanging the run.
TEST_F (PluginHostManagerTest, ShutdownWhileAPluginHangsInTheScanEndsPromptly)
{
    constexpr int notReached = 2, tooSlow = 3;
    test::runChildCaseIfAny ([] (const juce::String&)
    {
        const auto log = test::getTestHome().getChildFile ("hang-fixture.log");
        test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
        test::ScopedEnvironment hang (fixture::crashModeVariable, std::string (fixture::crashModeHang));
        const auto folder = test::makePluginFolder ("stuck", { LUMIVAREX_FIXTURE_CRASH_VST3 });
        auto host = std::make_unique<PluginHostManager>();
        host->setSearchPaths ({ folder.getFullPathName() });
        host->scanAsync ({});
        for (int i = 0; i < 1000 && crashFixtureInstantiations (log) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (crashFixtureInstantiations (log) == 0)
            return notReached;
        // A manager that waited for the stuck plug-in would never end; a loaded machine may take
        // seconds to end the scan's probe.
        const auto start = juce::Time::getMillisecondCounter();
        host.reset();
        return juce::Time::getMillisecondCounter() - start < 10000 ? 0 : tooSlow;
    });

    const auto ended = test::runCaseInChildProcess ("stuck", 30000);
    ASSERT_TRUE (ended.has_value()) << "destroying the manager waited for the stuck plug-in";
    EXPECT_EQ (*ended, 0);
}

// A host that ends while a plug-in keeps its probe waiting (a licence server, a dialog) takes the
// probe with it, and leaves no exclusion behind: the plug-in, healthy at the next start, is listed.
TEST_F (PluginHostManagerTest, AHostEndingMidScanLeavesNoProbeAndExcludesNothing)
{
    constexpr int notReached = 2;
    // The case's key: this test's home, where the folder and the log are.
    test::runChildCaseIfAny ([] (const juce::String& home)
    {
        const auto log = juce::File (home).getChildFile ("ended-host.log");
        test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
        test::ScopedEnvironment hang (fixture::crashModeVariable, std::string (fixture::crashModeHang));
        PluginHostManager host;
        host.setSearchPaths ({ juce::File (home).getChildFile ("plugin-folders/ended").getFullPathName() });
        host.scanAsync ({});
        for (int i = 0; i < 3000 && crashFixtureInstantiations (log) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (crashFixtureInstantiations (log) == 0)
            return notReached;
        ::raise (SIGKILL);   // as a host killed, or crashing elsewhere
        return notReached;
    });

    const auto log = test::getTestHome().getChildFile ("ended-host.log");
    const auto folder = test::makePluginFolder ("ended", { LUMIVAREX_FIXTURE_CRASH_VST3, LUMIVAREX_FIXTURE_GAIN_VST3 });
    ASSERT_EQ (folder, test::getTestHome().getChildFile ("plugin-folders/ended"));
    const auto ended = test::runCaseInChildProcess (test::getTestHome().getFullPathName(), 120000);
    ASSERT_TRUE (ended.has_value());
    ASSERT_EQ (*ended, -SIGKILL);
    const auto probes = crashFixturePids (log, "instantiated");
    ASSERT_EQ (probes.size(), 1u);
    // The probe is not this process's child: the system collects it once it has ended.
    bool gone = false;
    for (int i = 0; i < 3000 && ! gone; ++i)
    {
        gone = hasEnded (probes[0]);
        if (! gone)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! gone)
        ::kill (probes[0], SIGKILL);
    EXPECT_TRUE (gone) << "the probe " << probes[0] << " outlived its host";

    test::ScopedEnvironment healthy (fixture::crashModeVariable, std::string (fixture::crashModeHealthy));
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    EXPECT_EQ (scanAndWait (host), 2);
    EXPECT_EQ (outcomeOf (host, LUMIVAREX_FIXTURE_CRASH_VST3), "listed");
}

// Two instances scanning one folder at once (two hosts, or two instances in a project) while a
// plug-in keeps its reader waiting: neither takes the other's read in progress for a crash, and a
// later scan excludes nothing either.
TEST_F (PluginHostManagerTest, TwoInstancesScanningOneFolderExcludeNothing)
{
    const auto log = test::getTestHome().getChildFile ("two-scans.log");
    const auto gate = test::getTestHome().getChildFile ("gate");
    ASSERT_TRUE (gate.replaceWithText ("closed"));
    test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
    test::ScopedEnvironment wait (fixture::crashModeVariable, fixture::crashModeWaitPrefix + gate.getFullPathName().toStdString());
    const auto folder = test::makePluginFolder ("two-scans", { LUMIVAREX_FIXTURE_CRASH_VST3, LUMIVAREX_FIXTURE_GAIN_VST3 });

    PluginHostManager first, second;
    int firstCount = -1, secondCount = -1;
    first.setSearchPaths ({ folder.getFullPathName() });
    second.setSearchPaths ({ folder.getFullPathName() });
    first.scanAsync ([&] (int n) { firstCount = n; });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return crashFixtureInstantiations (log) == 1; }, test::pluginScanWaitMs));
    second.scanAsync ([&] (int n) { secondCount = n; });
    test::pumpMessagesUntil ([&] { return crashFixtureInstantiations (log) == 2 || secondCount >= 0; }, test::pluginScanWaitMs);
    ASSERT_TRUE (gate.deleteFile());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return firstCount >= 0 && secondCount >= 0; }, test::pluginScanWaitMs));
    EXPECT_EQ (firstCount, 2);
    EXPECT_EQ (secondCount, 2);
    EXPECT_EQ (outcomeOf (second, LUMIVAREX_FIXTURE_CRASH_VST3), "listed");

    PluginHostManager later;
    later.setSearchPaths ({ folder.getFullPathName() });
    EXPECT_EQ (scanAndWait (later), 2);
}

// A plug-in that starts a helper while it is read (which inherits what the probe has open) is
// listed as soon as its probe ends, not at the time limit; the helper ends with the probe.
TEST_F (PluginHostManagerTest, APluginStartingAHelperIsListedInItsOwnTime)
{
    const auto log = test::getTestHome().getChildFile ("helper.log");
    test::ScopedEnvironment logTo (fixture::crashLogVariable, log.getFullPathName().toStdString());
    test::ScopedEnvironment helper (fixture::crashModeVariable, std::string (fixture::crashModeHelper));
    const auto folder = test::makePluginFolder ("helper", { LUMIVAREX_FIXTURE_CRASH_VST3, LUMIVAREX_FIXTURE_GAIN_VST3 });

    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    // Far past a healthy read on a loaded machine, far below the helper's 40 s.
    host.setProbeTimeLimit (20000);
    EXPECT_EQ (scanAndWait (host), 2);
    EXPECT_EQ (outcomeOf (host, LUMIVAREX_FIXTURE_CRASH_VST3), "listed");
    const auto helpers = crashFixturePids (log, "helper");
    ASSERT_EQ (helpers.size(), 1u);
    bool gone = false;
    for (int i = 0; i < 3000 && ! gone; ++i)
    {
        gone = hasEnded (helpers[0]);
        if (! gone)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! gone)
        ::kill (helpers[0], SIGKILL);
    EXPECT_TRUE (gone) << "the helper " << helpers[0] << " outlived the probe";
}

const juce::StringArray allFixtures { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MANYPARAMS_VST3, LUMIVAREX_FIXTURE_MONO_VST3,
                                      LUMIVAREX_FIXTURE_TONE_VST3, LUMIVAREX_FIXTURE_CRASH_VST3 };

// Every process a scan makes runs the probe program from its start: none is a copy of this process
// running on, which would load the plug-in beside the locks other threads held at the copy and
// start its threads there. A fresh process of this test program scans the five fixtures under
// strace, which records every process made below it and what it executed first.
TEST_F (PluginHostManagerTest, EveryProcessAScanMakesExecutesTheProbeFirst)
{
    constexpr const char* tracedRun = "LUMIVAREX_TEST_TRACED_SCAN";
    if (juce::SystemStats::getEnvironmentVariable (tracedRun, {}) == "1")
    {
        PluginHostManager host;
        host.setSearchPaths ({ test::makePluginFolder ("traced", allFixtures).getFullPathName() });
        EXPECT_EQ (scanAndWait (host), 4);
        return;
    }
    const auto trace = test::getTestHome().getChildFile ("scan.trace");
    juce::String output;
    const auto ended = test::runCurrentTestInFreshProcess (tracedRun, 300000, output, test::processTraceLauncher (trace));
    ASSERT_TRUE (ended.has_value()) << output;
    EXPECT_EQ (*ended, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    // Where the scan finds the probe: beside the program it runs in.
    const auto probe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("LumivarexPluginProbe");
    juce::StringArray read;
    const auto made = test::readProcessTrace (trace);
    for (const auto& p : made)
    {
        SCOPED_TRACE ("process " + std::to_string (p.pid));
        EXPECT_TRUE (p.executedFirst) << "it ran on as a copy of the scanning process";
        EXPECT_EQ (p.program, probe.getFullPathName());
        read.add (juce::File (p.arguments[p.arguments.size() - 1]).getFileName());
    }
    EXPECT_EQ (made.size(), (size_t) allFixtures.size()) << "one probe per plug-in file, and no other process";
    for (const auto& bundle : allFixtures)
        EXPECT_TRUE (read.contains (juce::File (bundle).getFileName())) << bundle;
}

// What the probe hands back is what the framework reads from the file itself, field for field, and
// the fixture that crashes is marked and left out.
TEST_F (PluginHostManagerTest, TheProbeDescribesEachFixtureAsTheFrameworkReadsIt)
{
    const auto folder = test::makePluginFolder ("described", allFixtures);
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (host), 4);
    const auto known = host.getKnownPlugins();

    juce::VST3PluginFormat format;
    for (const auto& bundle : safeFixtures)
    {
        SCOPED_TRACE (bundle);
        const auto path = folder.getChildFile (juce::File (bundle).getFileName()).getFullPathName();
        juce::OwnedArray<juce::PluginDescription> direct;
        format.findAllTypesForFile (direct, path);
        ASSERT_EQ (direct.size(), 1);
        const auto scanned = std::find_if (known.begin(), known.end(), [&] (const auto& d) { return d.fileOrIdentifier == path; });
        ASSERT_NE (scanned, known.end());
        // Every attribute but the moment each was read.
        auto expected = direct[0]->createXml();
        auto got = scanned->createXml();
        expected->removeAttribute ("infoUpdateTime");
        got->removeAttribute ("infoUpdateTime");
        EXPECT_TRUE (got->isEquivalentTo (expected.get(), false)) << got->toString() << "\n" << expected->toString();
    }

    const auto crashPath = folder.getChildFile (juce::File (LUMIVAREX_FIXTURE_CRASH_VST3).getFileName()).getFullPathName();
    EXPECT_EQ (outcomeOf (host, crashPath), "crashed");
    EXPECT_TRUE (std::none_of (known.begin(), known.end(), [&] (const auto& d) { return d.fileOrIdentifier == crashPath; }));
}

// Threads of the host busy allocating while a scan starts its probe, 50 times: a copy of the process
// made while another thread held a lock stays locked for ever, and its plug-in is left out at the
// time limit. Every scan lists the plug-in.
TEST_F (PluginHostManagerTest, ScansBesideThreadsBusyAllocatingListThePluginEveryTime)
{
    const auto folder = test::makePluginFolder ("busy", { LUMIVAREX_FIXTURE_GAIN_VST3 });
    std::atomic<bool> stop { false };
    std::vector<std::thread> busy;
    for (unsigned t = 0; t < 4; ++t)
        busy.emplace_back ([&stop, t]
        {
            std::mt19937 random (t);
            std::vector<std::unique_ptr<char[]>> held (64);
            while (! stop.load (std::memory_order_relaxed))
            {
                // Small blocks from the arenas, and on one thread blocks large enough to be mapped.
                held[random() % held.size()].reset (new char[16 + random() % (t == 0 ? (1u << 20) : 4096u)]);
                std::free (std::malloc (1 + random() % 512));
                juce::String text ((int) random());
                text << juce::String::repeatedString ("x", (int) (random() % 100));
            }
        });

    int listed = 0;
    for (int round = 0; round < 50; ++round)
    {
        PluginHostManager::getKnownPluginsFile().deleteFile();
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        // A healthy probe ends far within it, even on a loaded machine.
        host.setProbeTimeLimit (20000);
        listed += scanAndWait (host) == 1 ? 1 : 0;
    }
    stop = true;
    for (auto& t : busy)
        t.join();
    EXPECT_EQ (listed, 50);
}

// A program started by a relative path finds the probe beside it from whatever folder it works in
// since: the framework moves the working folder while it creates a plug-in (on the message thread,
// while a scan may look for its probe on its own).
TEST_F (PluginHostManagerTest, AScanFindsTheProbeWhicheverFolderTheProcessWorksIn)
{
    constexpr const char* movedRun = "LUMIVAREX_TEST_MOVED_SCAN";
    if (juce::SystemStats::getEnvironmentVariable (movedRun, {}) == "1")
    {
        const auto folder = test::makePluginFolder ("moved", { LUMIVAREX_FIXTURE_GAIN_VST3 });
        ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        EXPECT_EQ (scanAndWait (host), 1);
        return;
    }
    // This test program, started by its name from its own folder.
    const juce::StringArray fromItsFolder { "/bin/sh", "-c", "cd \"${0%/*}\" && exec \"./${0##*/}\" \"$@\"" };
    juce::String output;
    const auto ended = test::runCurrentTestInFreshProcess (movedRun, 120000, output, fromItsFolder);
    ASSERT_TRUE (ended.has_value()) << output;
    EXPECT_EQ (*ended, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

// A module this process has loaded is read by the probe like any other, and listed.
TEST_F (PluginHostManagerTest, APluginWithAnInstanceAliveIsListedByANewScan)
{
    const auto folder = test::makePluginFolder ("alive", { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MONO_VST3 });
    PluginHostManager first;
    first.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (first), 2);
    juce::String error;
    bool onMessageThread = false;
    auto instance = createAndWait (first, identifierOf (first, fixture::gainName), error, onMessageThread);
    ASSERT_NE (instance, nullptr) << error;

    PluginHostManager::getKnownPluginsFile().deleteFile();
    PluginHostManager second;
    second.setSearchPaths ({ folder.getFullPathName() });
    second.setProbeTimeLimit (3000);
    ASSERT_EQ (scanAndWait (second), 2);
    EXPECT_TRUE (identifierOf (second, fixture::gainName).isNotEmpty());
    EXPECT_TRUE (identifierOf (second, fixture::monoName).isNotEmpty());
    first.deleteInstance (std::move (instance));
}

TEST_F (PluginHostManagerTest, CreatedInstancesArriveOnTheMessageThreadAsTheFixturesDescribe)
{
    const auto folder = test::makePluginFolder ("create", safeFixtures);
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (host), 4);

    struct Case
    {
        const char* name;
        int hostParams;
        int inputs, outputs;
        bool acceptsMidi;
    };
    const Case cases[] = {
        { fixture::gainName, fixture::gainOwnParamCount + fixture::wrapperExtraParams, 2, 2, false },
        { fixture::manyParamsName, fixture::manyParamsCount + fixture::wrapperExtraParams, 2, 2, false },
        { fixture::monoName, fixture::monoOwnParamCount + fixture::wrapperExtraParams, 1, 1, false },
        { fixture::toneName, fixture::toneOwnParamCount + fixture::wrapperExtraParams, 0, 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        bool onMessageThread = false;
        auto instance = createAndWait (host, identifierOf (host, c.name), error, onMessageThread);
        ASSERT_NE (instance, nullptr) << error;
        EXPECT_TRUE (onMessageThread);
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (instance->getName(), c.name);
        EXPECT_EQ (instance->getParameters().size(), c.hostParams);
        EXPECT_EQ (instance->getTotalNumInputChannels(), c.inputs);
        EXPECT_EQ (instance->getTotalNumOutputChannels(), c.outputs);
        EXPECT_EQ (instance->acceptsMidi(), c.acceptsMidi);
    }
}

// Level and pitch of what the fixtures play, measured, so the hosting tests can trust them.
TEST_F (PluginHostManagerTest, FixturePluginsSoundAsDescribed)
{
    const auto folder = test::makePluginFolder ("sound", safeFixtures);
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (host), 4);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto runEffect = [&] (juce::AudioPluginInstance& instance, int channels, float gainNorm, float muteNorm)
    {
        instance.getParameters()[fixture::gainParamIndex]->setValue (gainNorm);
        if (muteNorm >= 0.0f)
            instance.getParameters()[fixture::muteParamIndex]->setValue (muteNorm);
        instance.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        test::Signal in (block), out;
        for (int b = 0; b < 4; ++b)   // the last block is measured, after any parameter hand-over
        {
            for (int i = 0; i < block; ++i)
            {
                in[(size_t) i] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * block + i) / rate);
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, in[(size_t) i]);
            }
            instance.processBlock (buffer, midi);
        }
        out.assign (buffer.getReadPointer (channels - 1), buffer.getReadPointer (channels - 1) + block);
        return test::rms (out) / test::rms (in);
    };

    struct EffectCase
    {
        const char* name;
        int channels;
        float gainNorm, muteNorm;
        double expectedRatio;
    };
    const EffectCase effects[] = {
        { fixture::gainName, 2, fixture::gainDefaultNorm, 0.0f, 1.0 },
        { fixture::gainName, 2, 0.25f, 0.0f, fixture::linearGainForNorm (0.25f) },
        { fixture::gainName, 2, 0.8f, 0.0f, fixture::linearGainForNorm (0.8f) },
        { fixture::gainName, 2, 0.5f, 1.0f, 0.0 },
        { fixture::monoName, 1, 0.125f, -1.0f, fixture::linearGainForNorm (0.125f) },
    };
    for (const auto& e : effects)
    {
        SCOPED_TRACE (juce::String (e.name) + " gain " + juce::String (e.gainNorm));
        juce::String error;
        bool onMessageThread = false;
        auto instance = createAndWait (host, identifierOf (host, e.name), error, onMessageThread);
        ASSERT_NE (instance, nullptr) << error;
        EXPECT_NEAR (runEffect (*instance, e.channels, e.gainNorm, e.muteNorm), e.expectedRatio, 1e-4);
    }

    juce::String error;
    bool onMessageThread = false;
    auto tone = createAndWait (host, identifierOf (host, fixture::toneName), error, onMessageThread);
    ASSERT_NE (tone, nullptr) << error;
    tone->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    test::Signal out;
    for (int b = 0; b < 16; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        buffer.clear();
        tone->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    }
    EXPECT_NEAR (test::frequencyByZeroCrossings (out, rate), 440.0, 0.5);
    EXPECT_NEAR (test::peak (out), fixture::toneLevelAtUnity, 1e-3);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    tone->processBlock (buffer, off);
    EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f);
}

TEST_F (PluginHostManagerTest, ManyRequestsAreCreatedOneAfterAnotherAndAllArrive)
{
    const auto folder = test::makePluginFolder ("many", { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MONO_VST3 });
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (host), 2);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> arrived;
    const juce::StringArray names { fixture::gainName, fixture::monoName, fixture::gainName, fixture::monoName, fixture::gainName };
    for (const auto& name : names)
        host.createInstanceAsync (identifierOf (host, name), 44100.0, 256,
                                  [&] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
                                  {
                                      EXPECT_NE (instance, nullptr) << error;
                                      arrived.push_back (std::move (instance));
                                  });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return arrived.size() == (size_t) names.size(); }));
    test::pumpMessagesFor (50);
    EXPECT_EQ (arrived.size(), (size_t) names.size());
    for (size_t i = 0; i < arrived.size(); ++i)
        for (size_t j = i + 1; j < arrived.size(); ++j)
            EXPECT_NE (arrived[i].get(), arrived[j].get());
}

TEST_F (PluginHostManagerTest, APluginWhoseFileVanishedAfterTheScanFailsOnTheMessageThread)
{
    const auto folder = test::makePluginFolder ("vanishing", { LUMIVAREX_FIXTURE_GAIN_VST3 });
    PluginHostManager host;
    host.setSearchPaths ({ folder.getFullPathName() });
    ASSERT_EQ (scanAndWait (host), 1);
    const auto id = identifierOf (host, fixture::gainName);
    folder.deleteRecursively();

    juce::String error;
    bool onMessageThread = false;
    auto instance = createAndWait (host, id, error, onMessageThread);
    EXPECT_EQ (instance, nullptr);
    EXPECT_TRUE (onMessageThread);
    EXPECT_TRUE (error.isNotEmpty());
}

// Destroying the manager (as the processor's destructor does) while a scan or creations are under
// way joins its threads; nothing it posted may run afterwards.
TEST_F (PluginHostManagerTest, DestructionWhileScanningOrCreatingLeavesNothingBehind)
{
    const auto folder = test::makePluginFolder ("teardown", safeFixtures);
    juce::String gainId;
    {
        PluginHostManager host;
        host.setSearchPaths ({ folder.getFullPathName() });
        ASSERT_EQ (scanAndWait (host), 4);
        gainId = identifierOf (host, fixture::gainName);
    }

    struct Case
    {
        const char* what;
        int pumpBeforeDestructionMs;
    };
    const Case cases[] = { { "at once", 0 }, { "after a moment", 30 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int scanCalls = 0, createCalls = 0;
        {
            PluginHostManager host;   // reads the list file the first scan wrote
            ASSERT_EQ (host.getNumKnownPlugins(), 4);
            host.setSearchPaths ({ folder.getFullPathName() });
            host.scanAsync ([&] (int) { ++scanCalls; });
            for (int i = 0; i < 3; ++i)
                host.createInstanceAsync (gainId, 48000.0, 512,
                                          [&] (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&) { ++createCalls; });
            if (c.pumpBeforeDestructionMs > 0)
                test::pumpMessagesFor (c.pumpBeforeDestructionMs);
        }
        const int scanCallsAtDestruction = scanCalls, createCallsAtDestruction = createCalls;
        test::pumpMessagesFor (300);
        EXPECT_EQ (scanCalls, scanCallsAtDestruction);
        EXPECT_EQ (createCalls, createCallsAtDestruction);
    }
}

// The same through the processor that owns the manager: callbacks that would reach into the
// destroyed processor never run.
TEST_F (PluginHostManagerTest, AProcessorDestroyedWhileItsScanRunsIsNotTouchedAfterwards)
{
    const auto folder = test::makePluginFolder ("processor", safeFixtures);
    int calls = 0;
    {
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        auto processor = std::make_unique<SynthProcessor>();
        auto* p = processor.get();
        p->model().pluginHost.setSearchPaths ({ folder.getFullPathName() });
        p->model().pluginHost.scanAsync ([&calls, p] (int)
                                 {
                                     if (p->model().pluginPool.getSampleRate() >= 0.0)
                                         ++calls;
                                 });
        processor.reset();
    }
    test::pumpMessagesFor (300);
    EXPECT_EQ (calls, 0);
}
#endif
} // namespace
} // namespace lumivarex
