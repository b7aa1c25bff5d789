// Every file the plug-in reads, at start-up and later, damaged in each way a disk, another program or
// a hand can damage it, or replaced by what is no file at all (a named pipe, a device, a folder):
// the instance starts and plays with its defaults, the file is left exactly as it was for the
// person to look at, and one line says which file was not read and why.

#include "engine/ProcessorTestRig.h"
#include "graph/PluginHostManager.h"
#include "graph/StateBounds.h"
#include "library/GroupLibrary.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SessionFiles.h"
#include "platform/Environment.h"
#include "platform/SystemText.h"
#include "platform/UserFolders.h"
#include "samples/SampleBrowserSettings.h"
#include "samples/ScanTreeJson.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "ui/SynthGraphComponent.h"
#include "web/functions/CommunityAuthFunctions.h"
#include "web/functions/NativeFunctionTable.h"

#include <limits>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
enum class Syntax { json, xml, database };

struct ReadFile
{
    const char* name;
    Syntax syntax;
    std::function<juce::File()> path;
    // The reads of the file besides the instance's start-up.
    std::function<void (SynthProcessor&, const juce::File&)> readLater;
    bool onDisk = true;   // false: text the plug-in keeps elsewhere (its database), read here from a file
};

juce::File documentFile (const char* name)
{
    return test::getTestHome().getChildFile ("damaged").getChildFile (name);
}

std::vector<ReadFile> readFiles()
{
    return {
        { "last session", Syntax::json, lastSessionPath, [] (SynthProcessor&, const juce::File&)
          {
              int64_t bank = 0, preset = 0;
              readLastSession (bank, preset);
          } },
        { "canvas session", Syntax::json, canvasSessionPath, [] (SynthProcessor&, const juce::File&)
          {
              CanvasView view;
              readCanvasSession (view);
          } },
        { "sample browser settings", Syntax::json, sampleBrowserSettingsPath, [] (SynthProcessor&, const juce::File&)
          {
              juce::String root;
              readSampleBrowserSettings (root);
          } },
        { "login", Syntax::json, communityAuthFile, [] (SynthProcessor& p, const juce::File&)
          {
              NativeFunctionRegistry table;
              addNativeFunctions (table);
              table.find ("authTokenGet")->handler (p, NativeArgs {});
          } },
        { "group library", Syntax::xml, GroupLibrary::groupLibraryPath, [] (SynthProcessor& p, const juce::File&)
          { p.model().groupLibrary.loadGroupLibrary(); } },
        { "known plug-ins", Syntax::xml, PluginHostManager::getKnownPluginsFile, [] (SynthProcessor&, const juce::File&)
          {
              PluginHostManager another;
              another.shutdown();
          } },
        { "preset file", Syntax::json, [] { return documentFile ("Damaged.lpreset"); }, [] (SynthProcessor& p, const juce::File& f)
          {
              loadPresetFile (p, f.getFullPathName());
              readLpresetPayload (f);
          } },
        // The editor reads it as it opens; a window has no place in the reading process.
        { "editor's last selection", Syntax::xml, SynthGraphComponent::lastSelectionFile, [] (SynthProcessor&, const juce::File&)
          { SynthGraphComponent::readLastSelection(); } },
        { "preset database", Syntax::database, [] { return platform::getApplicationDataFolder().getChildFile ("lumivarex.db"); },
          [] (SynthProcessor&, const juce::File&)
          {
              PresetDatabase db;
              db.open();
          } },
        { "scan cache text", Syntax::json, [] { return documentFile ("scan.json"); }, [] (SynthProcessor&, const juce::File& f)
          {
              // The text is the database's; the test keeps it in a file.
              scanTreeFromJsonText (f.loadFileAsString());
          }, false },
    };
}

juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// What a damage leaves in the file's place; false when it does not apply to the file.
using Place = std::function<bool (const ReadFile&, const juce::File&)>;

bool writeBytes (const juce::File& path, const juce::MemoryBlock& bytes)
{
    return path.replaceWithData (bytes.getData(), bytes.getSize());
}

Place content (std::function<juce::MemoryBlock (Syntax)> bytes)
{
    return [bytes] (const ReadFile& f, const juce::File& path)
    { return f.syntax != Syntax::database && writeBytes (path, bytes (f.syntax)); };
}

Place thing (std::function<bool (const juce::File&)> make)
{
    return [make] (const ReadFile& f, const juce::File& path) { return f.onDisk && make (path); };
}

bool linkTo (const juce::File& path, const char* target)
{
    return ::symlink (target, path.getFullPathName().toRawUTF8()) == 0;
}

enum class Say
{
    once,       // one line names the file and why it was not read
    jsonOnce,   // once for JSON files, at most once for others
    atMostOnce  // the file may be readable as it stands
};

struct Damage
{
    const char* name;
    Place place;
    Say say;
};

juce::String xmlRoot (const ReadFile& f)
{
    return juce::String (f.name) == "known plug-ins" ? "KNOWNPLUGINS" : "Groups";
}

std::vector<Damage> damages()
{
    return {
        { "a named pipe", thing ([] (const juce::File& p) { return ::mkfifo (p.getFullPathName().toRawUTF8(), 0600) == 0; }), Say::once },
        { "a link to /dev/zero", thing ([] (const juce::File& p) { return linkTo (p, "/dev/zero"); }), Say::once },
        { "a link to /dev/urandom", thing ([] (const juce::File& p) { return linkTo (p, "/dev/urandom"); }), Say::once },
        { "a folder", thing ([] (const juce::File& p) { return p.createDirectory().wasOk(); }), Say::atMostOnce },
        { "deeply nested", content ([] (Syntax s)
          {
              constexpr int levels = 200000;
              return textBlock (s == Syntax::json ? "{\"a\":" + juce::String::repeatedString ("[", levels)
                                                  : "<Groups>" + juce::String::repeatedString ("<a>", levels));
          }), Say::once },
        { "wide", [] (const ReadFile& f, const juce::File& path)
          {
              if (f.syntax == Syntax::database)
                  return false;
              if (f.syntax == Syntax::json)
                  return writeBytes (path, textBlock ("[" + juce::String::repeatedString ("0,", 100000) + "0]"));
              juce::MemoryOutputStream text;
              text << "<" << xmlRoot (f) << ">";
              for (int i = 0; i < 20000; ++i)
                  text << "<PLUGIN name=\"P" << i << "\" format=\"VST3\" file=\"/p/" << i << ".vst3\" uniqueId=\"" << juce::String::toHexString (i) << "\"/>";
              text << "</" << xmlRoot (f) << ">";
              return writeBytes (path, text.getMemoryBlock());
          }, Say::jsonOnce },
        { "huge", content ([] (Syntax s)
          {
              // Past the largest bound of its kind: a group library grown by hand is still read up to
              // libraryReadBytes, so that a person's groups are kept.
              const auto pad = juce::String::repeatedString ("x", s == Syntax::json ? 40 << 20
                                                                    : (int) stateBounds::libraryReadBytes + (1 << 20));
              return textBlock (s == Syntax::json ? "{\"pad\":\"" + pad + "\"}" : "<Groups pad=\"" + pad + "\"/>");
          }), Say::once },
        { "truncated", content ([] (Syntax s)
          {
              return textBlock (s == Syntax::json ? "{\"presetId\": 12, \"zoom\": 1.5, \"rootPath\": \"/tm"
                                                  : "<Groups><GroupDef id=\"g\" name=\"Pa");
          }), Say::once },
        { "binary", content ([] (Syntax)
          {
              std::mt19937 random (7);
              juce::MemoryBlock bytes (65536);
              for (size_t i = 0; i < bytes.getSize(); ++i)
                  bytes[i] = (char) random();
              return bytes;
          }), Say::once },
        { "wrong types", content ([] (Syntax s)
          {
              return textBlock (s == Syntax::json
                                    ? "{\"presetId\": {\"a\": 1}, \"bankId\": [1], \"zoom\": \"near\", \"panX\": [2], \"rootPath\": 5, "
                                      "\"token\": [1, 2], \"user\": {}, \"payload\": 7, \"children\": \"none\", "
                                      "\"n\": 12345678901234567, \"minCompatibleVersion\": \"-9223372036854775808\"}"
                                    : "<Groups><GroupDef id=\"g\" boundsW=\"wide\"><Member kind=\"x\" p0=\"nan\" dx=\"1e39\"/>"
                                      "</GroupDef><GroupDef/><PLUGIN numInputs=\"-2147483648\" numOutputs=\"x\"/></Groups>");
          }), Say::atMostOnce },
        { "not UTF-8", content ([] (Syntax)
          {
              const char bytes[] = "{\"user\": \"\xff\xfe\xc0\x80\xed\xa0\x80\", \"a\": \"\xf8\x88\x80\x80\x80\"}";
              return juce::MemoryBlock (bytes, sizeof (bytes) - 1);
          }), Say::once },
        { "long exponents", content ([] (Syntax s)
          {
              return textBlock (s == Syntax::json ? "{\"presetId\": 1e-4294967295, \"zoom\": 0.1e-21474836494, \"winW\": \"1e-4294967296\"}"
                                                  : "<Groups><GroupDef id=\"g\" boundsW=\"1e-4294967295\"/></Groups>");
          }), Say::jsonOnce },
    };
}

// What the path is, as lstat and the bytes tell it, to see that nothing changed it.
juce::String describe (const juce::File& path)
{
    struct stat info {};
    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return "nothing";
    if (S_ISLNK (info.st_mode))
    {
        char target[512] = {};
        const auto n = ::readlink (path.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        target[juce::jmax<ssize_t> (0, n)] = 0;
        return "link to " + platform::textFromSystem (target);
    }
    if (S_ISFIFO (info.st_mode))
        return "named pipe";
    if (S_ISDIR (info.st_mode))
        return "folder of " + juce::String (path.getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    juce::MemoryBlock bytes;
    path.loadFileAsData (bytes);
    const std::string_view view (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return "file of " + juce::String ((juce::int64) bytes.getSize()) + " bytes, "
           + juce::String::toHexString ((juce::int64) std::hash<std::string_view> {} (view));
}

// The line every damaged file gets; the database says it as its outage.
bool saysNotRead (const juce::String& line, const juce::File& f)
{
    return line.contains (f.getFullPathName()) && (line.contains (" was not read (") || line.contains (" cannot be opened: "));
}

bool saysRight (Say say, const ReadFile& f, int lines)
{
    if (! f.onDisk)
        return true;
    if (say == Say::once || (say == Say::jsonOnce && f.syntax == Syntax::json))
        return lines == 1;
    return lines <= 1;
}

// Collects the log's lines in the process that reads.
struct LogLines : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
    int about (const juce::File& f) const
    {
        int n = 0;
        for (const auto& line : lines)
            n += saysNotRead (line, f) ? 1 : 0;
        return n;
    }
};

// What a case run in a process of its own answers (besides 0, and a crash's signal).
enum CaseCode
{
    changedCode = 10,      // the file was changed
    notCleanCode = 11,     // silent or not clean
    notSaidCode = 12,      // not said once (or said more than once)
    notLoadedCode = 13,    // the built plug-in was not loaded
    slowCode = 14,         // the built plug-in was slow to start
    noPathCode = 15,       // no folder for the file
    notPlacedCode = 20     // the damage does not apply to the file: nothing to read
};

const char* describeCode (int code)
{
    switch (code)
    {
        case changedCode: return "the file was changed";
        case notCleanCode: return "silent or not clean";
        case notSaidCode: return "not said once";
        case notLoadedCode: return "not loaded";
        case slowCode: return "slow to start";
        case noPathCode: return "no folder for the file";
        case 1: return "an expectation failed";
        default: return "the reading process was ended";
    }
}

// Reads `path` as the plug-in does at start-up and later, and plays a note; answers a CaseCode.
int readDamagedAndPlay (const ReadFile& file, const juce::File& path, Say say)
{
    const auto before = describe (path);
    LogLines log;
    juce::Logger::setCurrentLogger (&log);
    int code = 0;
    {
        test::ProcessorRig rig;
        file.readLater (*rig, path);
        std::vector<float> out;
        rig.render (juce::MidiMessage::noteOn (1, 69, 0.9f), &out);
        for (int b = 0; b < 8; ++b)
            rig.render (&out);
        if (! test::checkSamples (out).clean() || test::rms (out) < 0.01)
            code = notCleanCode;
    }
    juce::Logger::setCurrentLogger (nullptr);
    if (code == 0 && describe (path) != before)
        code = changedCode;
    if (code == 0 && ! saysRight (say, file, log.about (path)))
    {
        std::cerr << log.about (path) << " lines about the file:\n" << log.lines.joinIntoString ("\n") << std::endl;
        code = notSaidCode;
    }
    return code;
}

// Each case in a process of its own, so that a reader that takes the stack down or waits for ever
// fails that case only.
TEST (DamagedFiles, EveryFileReadIsKeptSaidOnceAndTheInstanceStartsAndPlays)
{
    const auto files = readFiles();
    const auto allDamages = damages();
    // Case "F D": file F with damage D.
    test::runChildCaseIfAny ([&] (const juce::String& key)
    {
        const auto parts = juce::StringArray::fromTokens (key, false);
        const auto& file = files[(size_t) parts[0].getIntValue()];
        const auto& damage = allDamages[(size_t) parts[1].getIntValue()];
        const auto path = file.path();
        if (path == juce::File() || ! path.getParentDirectory().createDirectory())
            return (int) noPathCode;
        if (! damage.place (file, path))
            return (int) notPlacedCode;
        return readDamagedAndPlay (file, path, damage.say);
    });

    int read = 0;
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t d = 0; d < allDamages.size(); ++d)
        {
            SCOPED_TRACE (std::string (files[f].name) + ", " + allDamages[d].name);
            const auto ended = test::runCaseInChildProcess (juce::String ((int) f) + " " + juce::String ((int) d), 120000);
            ASSERT_TRUE (ended.has_value()) << "did not end";
            if (*ended == notPlacedCode)
                continue;
            ++read;
            EXPECT_EQ (*ended, 0) << describeCode (*ended);
        }
    EXPECT_GT (read, (int) (files.size() * allDamages.size()) * 3 / 4);
}

// Makes hostile file `index` of the sweep with `seed` in the place of one of the files the plug-in
// reads: some kind of thing (a file, a pipe, a link to a device, a folder) with contents cut from
// good text, random bytes, deep nesting and long numbers. Answers the file's index in readFiles(),
// or -1 when the thing does not apply to it; `what` says which it made.
int placeHostileFile (const std::vector<ReadFile>& files, unsigned seed, int index, std::string& what)
{
    std::seed_seq seeds { seed, (unsigned) index };
    std::mt19937 random (seeds);
    const auto pick = [&random] (int n) { return (int) (random() % (unsigned) n); };
    const juce::String goodJson = R"({"plugin": "synthesizer", "bankId": 0, "presetId": 3, "zoom": 1.25, "panX": -4, "winW": 900, )"
                                  R"("rootPath": "/tmp", "user": "ann", "payload": "TFZFWA==", "minCompatibleVersion": 1})";
    const juce::String goodXml = R"(<?xml version="1.0" encoding="UTF-8"?><Groups><GroupDef id="g1" name="Pair" boundsW="200">)"
                                 R"(<Member kind="chain" dx="1.5" dy="-2" p0="0.5"/></GroupDef><PLUGIN name="A" numInputs="2"/></Groups>)";
    const char* const numbers[] = { "1e-4294967295", "-0.1e-21474836494", "99999999999999999999", "1e99999", "-2147483648",
                                    "nan", "-9223372036854775808", "0.0000000000000000000000000001e-00000000000000000001" };

    const int which = pick ((int) files.size());
    const auto& file = files[(size_t) which];
    const int kind = file.onDisk ? pick (10) : 9;
    what = std::string (file.name) + ", kind " + std::to_string (kind);
    const auto path = file.path();
    path.getParentDirectory().createDirectory();
    bool placed = true;
    if (kind == 0)
        placed = ::mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0;
    else if (kind == 1)
        placed = linkTo (path, pick (2) ? "/dev/zero" : "/dev/urandom");
    else if (kind == 2)
        placed = path.createDirectory().wasOk();
    else
    {
        auto text = file.syntax == Syntax::xml ? goodXml : goodJson;
        for (int edits = 1 + pick (4); --edits >= 0;)
        {
            const int at = pick (text.length() + 1);
            switch (pick (6))
            {
                case 0: text = text.substring (0, at); break;
                case 1: text = text.substring (0, at) + juce::String::repeatedString (file.syntax == Syntax::xml ? "<a>" : "[", 1 + pick (100000)) + text.substring (at); break;
                case 2: text = text.substring (0, at) + numbers[pick (8)] + text.substring (at); break;
                case 3: text = text.replace ("1.25", numbers[pick (8)]).replace ("\"200\"", juce::String ("\"") + numbers[pick (8)] + "\""); break;
                case 4: text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (1 + pick (0xd7ff))) + text.substring (at); break;
                default: text = text.substring (0, at) + juce::String::repeatedString (text.substring (at, at + 20), pick (5000)) + text.substring (at); break;
            }
        }
        auto bytes = textBlock (text);
        for (int flips = pick (3) == 0 ? pick (20) : 0; --flips >= 0 && bytes.getSize() > 0;)
            bytes[(size_t) pick ((int) bytes.getSize())] = (char) random();
        placed = file.syntax != Syntax::database && writeBytes (path, bytes);
    }
    return placed ? which : -1;
}

// A seeded sweep of hostile files, each made and read by every reader of it in a process of its
// own. LUMIVAREX_HOSTILE_SWEEP_CASES (default 120) and LUMIVAREX_HOSTILE_SWEEP_SEED run more, or
// others; a failure names its seed and case.
TEST (DamagedFiles, RandomHostileFilesAreReadWithoutHarm)
{
    const auto files = readFiles();
    // Case "S I": hostile file I of the sweep with seed S.
    test::runChildCaseIfAny ([&files] (const juce::String& key)
    {
        const auto parts = juce::StringArray::fromTokens (key, false);
        std::string what;
        const int which = placeHostileFile (files, (unsigned) parts[0].getLargeIntValue(), parts[1].getIntValue(), what);
        std::cout << "[ hostile  ] " << key << ": " << what << std::endl;
        if (which < 0)
            return (int) notPlacedCode;
        const auto& file = files[(size_t) which];
        const auto path = file.path();
        const auto before = describe (path);
        LogLines log;
        juce::Logger::setCurrentLogger (&log);
        {
            test::ProcessorRig rig;
            file.readLater (*rig, path);
            file.readLater (*rig, path);
            rig.render();
        }
        juce::Logger::setCurrentLogger (nullptr);
        if (describe (path) != before)
            return (int) changedCode;
        return log.about (path) <= 1 ? 0 : (int) notSaidCode;
    });

    const auto seed = (unsigned) platform::readEnvironmentNumber ("LUMIVAREX_HOSTILE_SWEEP_SEED", 20261217, 0, std::numeric_limits<unsigned>::max());
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_HOSTILE_SWEEP_CASES", 120, 0, 1 << 24);
    int read = 0;
    for (int index = 0; index < cases; ++index)
    {
        const auto key = juce::String (seed) + " " + juce::String (index);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ", case " + std::to_string (index));
        const auto ended = test::runCaseInChildProcess (key, 120000);
        ASSERT_TRUE (ended.has_value()) << "did not end";
        if (*ended == notPlacedCode)
            continue;
        ++read;
        ASSERT_EQ (*ended, 0) << (*ended == notSaidCode ? "said more than once" : describeCode (*ended));
    }
    std::cout << "[ sweep    ] seed " << seed << ": " << read << " hostile files read of " << cases << " cases" << std::endl;
    EXPECT_GT (read, cases * 3 / 4);
}

#ifdef LUMIVAREX_VST3_BUNDLE
// The same as a host meets it: the built bundle created in a process of its own (as a host's scan
// does) with a file it reads at start-up damaged. The instance is made within the bound of a
// hang's, plays, leaves the file as it was and says on the error output, once, why it was not read.
TEST (DamagedFiles, TheBuiltPluginStartsAndPlaysBesideEachDamagedStartUpFile)
{
    // The preset the last session names: saved, named, then damaged.
    const auto lastPreset = []
    {
        juce::File file;
        {
            test::FunctionPage page;
            page.setParameter ("osc_1_level", 0.5f);
            const auto id = (juce::int64) test::at (page.call ("presetSave", R"({"name": "Seed"})"), "data.presetId");
            EXPECT_GT (id, 0);
            file = juce::File (page->getPresetLibrary().findPreset (id).filePath);
            writeLastSession (id);
        }
        file.deleteFile();
        return file;
    };
    const auto damaged = readFiles();
    const auto allDamages = damages();
    struct StartUpFile
    {
        const char* name;
        std::function<juce::File()> path;   // made ready for its damage
    };
    const StartUpFile startUpFiles[] {
        { "last session", lastSessionPath },
        { "canvas session", canvasSessionPath },
        { "sample browser settings", sampleBrowserSettingsPath },
        { "group library", GroupLibrary::groupLibraryPath },
        { "known plug-ins", PluginHostManager::getKnownPluginsFile },
        { "preset database", [] { return platform::getApplicationDataFolder().getChildFile ("lumivarex.db"); } },
        { "preset file", lastPreset },
    };
    const char* const damageNames[] { "a named pipe", "a link to /dev/zero", "a link to /dev/urandom", "a folder", "deeply nested", "wide" };

    // Case "S D": start-up file S with damage D, in a host process of its own.
    test::runChildCaseIfAny ([&] (const juce::String& key)
    {
        const auto parts = juce::StringArray::fromTokens (key, false);
        const auto& startUp = startUpFiles[parts[0].getIntValue()];
        const auto* damageName = damageNames[parts[1].getIntValue()];
        const auto& file = *std::find_if (damaged.begin(), damaged.end(), [&] (const ReadFile& f) { return juce::String (f.name) == startUp.name; });
        const auto& damage = *std::find_if (allDamages.begin(), allDamages.end(), [&] (const Damage& d) { return juce::String (d.name) == damageName; });
        const auto path = startUp.path();
        if (! path.getParentDirectory().createDirectory())
            return (int) noPathCode;
        if (! damage.place (file, path))
            return (int) notPlacedCode;
        const auto before = describe (path);

        const test::ScopedEnvironment full ("LUMIVAREX_BLANK_INIT", std::nullopt);
        const test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", std::nullopt);
        const auto errors = test::getTestHome().getChildFile ("errors.txt");
        std::cerr.flush();
        const int out = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (out, 2);
        ::close (out);
        const auto began = juce::Time::getMillisecondCounterHiRes();
        double seconds = 0.0;
        {
            test::Vst3Host host;
            auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
            if (instance == nullptr)
                return (int) notLoadedCode;
            seconds = (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0;
            std::cout << "[ started  ] " << file.name << ", " << damageName << ": " << seconds << " s" << std::endl;
            instance->prepareToPlay (48000.0, 512);
            std::vector<float> played;
            juce::AudioBuffer<float> buffer (2, 512);
            for (int b = 0; b < 30; ++b)
            {
                buffer.clear();
                juce::MidiBuffer midi;
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
                instance->processBlock (buffer, midi);
                played.insert (played.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            }
            instance->releaseResources();
            instance.reset();
            if (! test::checkSamples (played).clean() || test::rms (played) < 0.01)
                return (int) notCleanCode;
        }
        std::cerr.flush();
        if (describe (path) != before)
            return (int) changedCode;

        juce::StringArray lines;
        errors.readLines (lines);
        int about = 0;
        for (const auto& line : lines)
            about += saysNotRead (line, path) ? 1 : 0;
        // The instance is made twice, for the scan and for playing, in one process: said once.
        if (! saysRight (damage.say, file, about))
        {
            std::cout << about << " lines:\n" << lines.joinIntoString ("\n") << std::endl;
            return (int) notSaidCode;
        }
        // A hang would hold the host's scan for ever; a loaded machine may take some seconds.
        return seconds < 20.0 ? 0 : (int) slowCode;
    });

    for (size_t s = 0; s < std::size (startUpFiles); ++s)
        for (size_t d = 0; d < std::size (damageNames); ++d)
        {
            SCOPED_TRACE (std::string (startUpFiles[s].name) + ", " + damageNames[d]);
            const auto ended = test::runCaseInChildProcess (juce::String ((int) s) + " " + juce::String ((int) d), 120000);
            ASSERT_TRUE (ended.has_value()) << "did not end";
            if (*ended != notPlacedCode)
                EXPECT_EQ (*ended, 0) << describeCode (*ended);
        }
}
#endif
} // namespace
} // namespace lumivarex
