// Samples through the built VST3 bundle as a person meets them in a host: the editor's page
// functions called with the page's own messages (Vst3PageRelay), instances as tracks of one host,
// host states saved with getStateInformation and opened in fresh instances, sound checked by
// its spectrum.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SessionFiles.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "samples/PresetSampleFolders.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/SampleFolders.h"
#include "support/SamplePlaces.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/Vst3PageRelay.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <unistd.h>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int instrumentPlace = 3;       // places 0..2 are rack cells 0..2
constexpr int instrumentNote = 60;       // the instrument's root at the start

int noteOf (int place) { return place == instrumentPlace ? instrumentNote : 48 + 2 * place; }

// Place -> the tone it plays, in hertz.
using Sound = std::map<int, double>;

juce::String describe (const Sound& sound)
{
    juce::String text;
    for (const auto& [place, hz] : sound)
        text << (place == instrumentPlace ? "instrument " : "cell " + juce::String (place) + " ") << juce::String (hz, 0) << " Hz; ";
    return text;
}

juce::AudioBuffer<float> tones (const std::vector<std::pair<double, float>>& partials, double seconds, double fileRate)
{
    juce::AudioBuffer<float> signal (1, (int) (seconds * fileRate));
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (const auto& [hz, level] : partials)
            v += level * std::sin (2.0 * M_PI * hz * i / fileRate);
        signal.setSample (0, i, (float) v);
    }
    return signal;
}

juce::String base64Of (const juce::MemoryBlock& bytes) { return juce::Base64::toBase64 (bytes.getData(), bytes.getSize()); }

juce::MemoryBlock toneWav (double hz, double seconds = 0.5) { return test::encodeAudioBytes (".wav", tones ({ { hz, 0.3f } }, seconds, rate), rate); }

juce::String uploadArgs (int place, const juce::String& name, const juce::MemoryBlock& bytes)
{
    return test::oneLineJson (makeJsonObject ({ { "oscIdx", place == instrumentPlace ? 1 : 0 }, { "nodeIdx", 0 }, { "cellIdx", place },
                                                      { "filename", name }, { "dataBase64", base64Of (bytes) } }));
}

juce::String uploadFunction (int place) { return place == instrumentPlace ? "sampleInstrumentImportSample" : "sampleRackImportSample"; }

// The sound of test::rackAndInstrumentState (cells 0..2 on notes 48, 50, 52, the instrument's
// root note 60), as a host keeps it.
juce::MemoryBlock rackAndInstrumentState (const std::function<void (SynthModel&, int rack)>& more = {})
{
    return test::asHostedState (test::rackAndInstrumentState (more));
}

// One instance of the bundle in the host, with its editor's page when asked for.
struct Track
{
    test::Vst3Host host;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<test::Vst3PageRelay::Page> page;
    double hostRate = rate;

    Track (test::Vst3PageRelay& relay, std::optional<int64_t> sessionPreset, const juce::MemoryBlock* state, bool withPage,
           double prepareRate = rate)
        : hostRate (prepareRate)
    {
        if (sessionPreset)
            writeLastSession (*sessionPreset);
        instance = host.load (relay.bundle().getFullPathName(), rate, blockSize);
        if (instance == nullptr)
            return;
        if (prepareRate > 0)
            instance->prepareToPlay (prepareRate, blockSize);
        if (state != nullptr)
            restore (*state);
        if (withPage)
            page = relay.open (*instance);
    }

    ~Track()
    {
        page.reset();
        if (instance != nullptr)
            instance->releaseResources();
    }

    void restore (const juce::MemoryBlock& hosted) { instance->setStateInformation (hosted.getData(), (int) hosted.getSize()); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock hosted;
        instance->getStateInformation (hosted);
        return hosted;
    }

    juce::var call (const juce::String& name, const juce::String& json = "{}") { return page != nullptr ? page->call (name, json) : juce::var(); }

    // Blocks for `seconds`, the events at their sample offsets from the start; the left channel.
    test::Signal render (double seconds, std::vector<std::pair<double, juce::MidiMessage>> events = {})
    {
        juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumOutputChannels()), blockSize);
        test::Signal out;
        const int blocks = (int) std::ceil (seconds * hostRate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            for (const auto& [at, message] : events)
            {
                const auto sample = (int64_t) (at * hostRate) - (int64_t) b * blockSize;
                if (sample >= 0 && sample < blockSize)
                    midi.addEvent (message, (int) sample);
            }
            buffer.clear();
            instance->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }

    // The note held 0.3 s and let go; its steady part, after 0.1 s.
    test::Signal playNote (int note)
    {
        auto out = render (0.45, { { 0.0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) },
                                   { 0.3, juce::MidiMessage::noteOff (1, note) } });
        return { out.begin() + (long) (0.1 * hostRate), out.begin() + (long) (0.3 * hostRate) };
    }

    // Empty when every place plays its tone (a restore's samples arrive from the plug-in's loader a
    // moment later: tried again for up to 30 s), else what is missing.
    juce::String missing (const Sound& sound)
    {
        juce::String out;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        do
        {
            out.clear();
            for (const auto& [place, hz] : sound)
            {
                const auto heard = playNote (noteOf (place));
                const auto level = test::amplitudeAt (heard, hostRate, hz);
                if (level < 0.01)
                    out << (place == instrumentPlace ? "instrument " : "cell " + juce::String (place) + " ") << juce::String (hz, 0)
                        << " Hz at " << juce::String (level, 4) << "; ";
            }
            if (out.isEmpty())
                break;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        } while (juce::Time::getMillisecondCounterHiRes() < deadline);
        return out;
    }
};

juce::int64 presetIdIn (const juce::var& reply) { return (juce::int64) reply.getProperty ("data", {}).getProperty ("presetId", -1); }

// Every sample file a host state names.
void collectFilePaths (const juce::ValueTree& t, juce::StringArray& paths)
{
    for (const auto* name : { "filePath", "path" })
        if (const auto p = t.getProperty (name).toString(); p.startsWithChar ('/'))
            paths.addIfNotAlreadyThere (p);
    for (const auto& child : t)
        collectFilePaths (child, paths);
}

juce::StringArray filesNamedBy (const juce::MemoryBlock& hosted)
{
    const auto own = test::pluginStateFromHosted (hosted);
    juce::StringArray paths;
    collectFilePaths (parseStateBlock (own.getData(), (int) own.getSize()), paths);
    return paths;
}

// What each track does, in order, as data: uploads (the same names with other tones), an upload
// that is no audio under a name in use, preset saves, loads, renames (one onto a name a delete
// freed) and deletes, and a project reopened on another preset that then takes a new upload.
enum class Op { upload, damagedUpload, save, load, rename, remove, reopen };
struct Step
{
    int track;
    Op op;
    int place = 0;
    const char* name = "";
    double hz = 0.0;
    const char* newName = "";
};

constexpr int A = 0, B = 1, C = 2;
const Step steps[] = {
    { A, Op::upload, 0, "kick.wav", 330 },
    { A, Op::upload, 1, "kick.wav", 550 },
    { A, Op::upload, instrumentPlace, "pad.wav", 440 },
    { A, Op::damagedUpload, 2, "kick.wav" },
    { B, Op::upload, 0, "kick.wav", 660 },
    { B, Op::upload, instrumentPlace, "pad.wav", 770 },
    { B, Op::save, 0, "Kit B" },
    { A, Op::save, 0, "Kit E" },
    { B, Op::load, 0, "Kit E" },
    { A, Op::rename, 0, "Kit E", 0, "Kit F" },
    { B, Op::save, 0, "Kit H" },
    { A, Op::remove, 0, "Kit F" },
    { B, Op::remove, 0, "Kit B" },
    { A, Op::save, 0, "Kit G" },
    { A, Op::rename, 0, "Kit G", 0, "Kit B" },
    { C, Op::reopen, 0, "Kit H" },   // A's project after its uploads, opened on a session that started on Kit H
    { C, Op::upload, 2, "snare.wav", 880 },
    { B, Op::rename, 0, "Kit H", 0, "Kit J" },
    { A, Op::load, 0, "Kit B" },
};
} // namespace

// Two tracks upload into a rack and an instrument, under the same file names with other tones,
// save, load, rename and delete presets, and a third reopens a project on another preset and
// uploads; the host saves every track's project after every step. Each project then plays every
// sample it had in a fresh instance that started on another preset, each preset left plays its
// samples, and no uploaded file went or changed.
TEST (Vst3SamplePages, ProjectsAndPresetsKeepEverySampleThroughTwoTracksPresetWork)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("SamplePages", juce::File (LUMIVAREX_VST3_BUNDLE));
    int64_t otherId = -1;
    {
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        PresetDatabase db;
        ASSERT_TRUE (db.open());
        test::ProcessorRig other (rate, blockSize, false);
        const int rack = other->model().sampleRackBank.claimSlot (NodeUuid::generate());
        ASSERT_TRUE (other->model().sampleRackBank.importCellSample (rack, 0, "hat.wav", toneWav (5000.0, 0.05)));
        ASSERT_TRUE (savePresetWithSamples (*other, db, "Other", "Ann", "Drums", {}, synthesizerPresetKind, 0));
        otherId = db.findPresetIdByPath (presetFileFor (synthesizerPresetKind, "Other").getFullPathName());
        db.close();
    }
    ASSERT_GT (otherId, 0);
    const auto base = rackAndInstrumentState();

    std::array<std::unique_ptr<Track>, 3> tracks;
    std::array<Sound, 3> sounds;
    std::map<juce::String, Sound> presets;
    std::map<juce::String, juce::int64> ids { { "Other", otherId } };
    struct Project
    {
        juce::MemoryBlock state;
        Sound sound;
        juce::String what;
    };
    std::vector<Project> projects;
    std::map<juce::String, juce::MemoryBlock> uploads;
    juce::MemoryBlock firstProjectOfA;
    Sound firstSoundOfA;

    for (const int t : { A, B })
    {
        tracks[(size_t) t] = std::make_unique<Track> (relay, otherId, &base, true);
        ASSERT_NE (tracks[(size_t) t]->instance, nullptr) << tracks[(size_t) t]->host.error;
        ASSERT_NE (tracks[(size_t) t]->page, nullptr) << "no page for track " << t;
    }

    juce::StringArray history;
    int stepNumber = 0;
    for (const auto& s : steps)
    {
        auto& track = tracks[(size_t) s.track];
        auto& sound = sounds[(size_t) s.track];
        const auto who = juce::String::charToString ((juce::juce_wchar) ('A' + s.track));
        juce::var reply;
        switch (s.op)
        {
            case Op::upload:
                reply = track->call (uploadFunction (s.place), uploadArgs (s.place, s.name, toneWav (s.hz)));
                EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
                sound[s.place] = s.hz;
                history.add (who + ": upload " + s.name + " (" + juce::String (s.hz, 0) + " Hz) into place " + juce::String (s.place));
                break;
            case Op::damagedUpload:
                reply = track->call (uploadFunction (s.place), uploadArgs (s.place, s.name, juce::MemoryBlock ("no audio at all, text", 21)));
                EXPECT_FALSE (test::isOkReply (reply)) << test::oneLineJson (reply);
                history.add (who + ": upload of text named " + s.name);
                break;
            case Op::save:
                reply = track->call ("presetSave", test::oneLineJson (makeJsonObject ({ { "name", s.name } })));
                EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
                ids[s.name] = presetIdIn (reply);
                presets[s.name] = sound;
                history.add (who + ": save " + s.name);
                break;
            case Op::load:
                reply = track->call ("presetLoad", "{\"presetId\": " + juce::String (ids[s.name]) + "}");
                EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
                sound = presets[s.name];
                history.add (who + ": load " + s.name);
                break;
            case Op::rename:
                reply = track->call ("presetRename", test::oneLineJson (makeJsonObject ({ { "presetId", ids[s.name] }, { "newName", s.newName } })));
                EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
                ids[s.newName] = ids[s.name];
                presets[s.newName] = presets[s.name];
                ids.erase (s.name);
                presets.erase (s.name);
                history.add (who + ": rename " + s.name + " to " + s.newName);
                break;
            case Op::remove:
                reply = track->call ("presetDelete", "{\"presetId\": " + juce::String (ids[s.name]) + "}");
                EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
                ids.erase (s.name);
                presets.erase (s.name);
                history.add (who + ": delete " + s.name);
                break;
            case Op::reopen:
                track = std::make_unique<Track> (relay, ids[s.name], &firstProjectOfA, true);
                ASSERT_NE (track->page, nullptr);
                sound = firstSoundOfA;
                history.add (who + ": A's first project opened on a session started on " + s.name);
                break;
        }
        ++stepNumber;
        // The host saves every open track's project.
        for (int t = 0; t < 3; ++t)
        {
            if (tracks[(size_t) t] == nullptr)
                continue;
            Project p { tracks[(size_t) t]->save(), sounds[(size_t) t],
                        juce::String::charToString ((juce::juce_wchar) ('A' + t)) + "'s project after step " + juce::String (stepNumber) };
            for (const auto& path : filesNamedBy (p.state))
                if (uploads.count (path) == 0 && juce::File (path).existsAsFile())
                    juce::File (path).loadFileAsData (uploads[path]);
            if (t == A && stepNumber == 3)
                std::tie (firstProjectOfA, firstSoundOfA) = std::tie (p.state, p.sound);
            const bool same = std::any_of (projects.begin(), projects.end(), [&p] (const Project& q) { return q.state == p.state; });
            if (! same && ! p.sound.empty())
                projects.push_back (std::move (p));
        }
    }
    const auto story = "\n" + history.joinIntoString ("\n");

    for (int t = 0; t < 3; ++t)
        EXPECT_EQ (tracks[(size_t) t]->missing (sounds[(size_t) t]), "") << "track " << t << story;
    for (auto& track : tracks)
        track.reset();

    // Each project in a fresh instance whose session started on another preset.
    for (const auto& p : projects)
    {
        Track fresh (relay, otherId, &p.state, false);
        ASSERT_NE (fresh.instance, nullptr) << fresh.host.error;
        const auto missing = fresh.missing (p.sound);
        std::cout << "[ pages    ] " << p.what << " (" << describe (p.sound) << "): " << (missing.isEmpty() ? "all play" : "MISSING " + missing)
                  << std::endl;
        EXPECT_EQ (missing, "") << p.what << story;
    }
    for (const auto& [name, sound] : presets)
    {
        Track fresh (relay, ids[name], nullptr, false);
        ASSERT_NE (fresh.instance, nullptr) << fresh.host.error;
        const auto missing = fresh.missing (sound);
        std::cout << "[ pages    ] preset " << name << " (" << describe (sound) << "): " << (missing.isEmpty() ? "all play" : "MISSING " + missing)
                  << std::endl;
        EXPECT_EQ (missing, "") << "preset " << name << story;
    }
    std::cout << "[ pages    ] " << projects.size() << " projects, " << presets.size() << " presets, " << uploads.size()
              << " sample files named by the projects" << std::endl;
    EXPECT_GE (uploads.size(), 6u) << "the uploads are not where the projects say";
    for (const auto& [path, bytes] : uploads)
    {
        juce::MemoryBlock now;
        EXPECT_TRUE (juce::File (path).loadFileAsData (now) && now == bytes) << path << " went or changed" << story;
    }
    test::clearTestHome();
}

// The shortest ways an installed preset lost its samples, through the bundle's page: a browser
// pick saved as "Kit 5", exported and installed as "Kit 7", then Kit 7 renamed to "Kit 1" or
// duplicated; uploads into a cell and the instrument the same way; and a project saved after
// loading such a preset. Each preset left, opened as the session of a fresh instance, and each
// project play every sample. (Renamed or duplicated, an installed preset played nothing: its
// paths were pointed at folders of the new name that were never made.)
TEST (Vst3SamplePages, AnInstalledPresetKeepsItsSamplesRenamedOrDuplicated)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("InstalledPresets", juce::File (LUMIVAREX_VST3_BUNDLE));
    const auto base = rackAndInstrumentState();
    const auto samples = test::getTestHome().getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const auto pick = samples.getChildFile ("b0.wav");
    ASSERT_TRUE (pick.replaceWithData (toneWav (2000.0).getData(), toneWav (2000.0).getSize()));

    struct Case
    {
        const char* name;
        bool uploads;
        bool duplicate;
    };
    for (const auto& c : { Case { "a browser pick, renamed", false, false }, Case { "a browser pick, duplicated", false, true },
                           Case { "uploads, renamed", true, false }, Case { "uploads, duplicated", true, true } })
    {
        SCOPED_TRACE (c.name);
        Track track (relay, std::nullopt, &base, true);
        ASSERT_NE (track.page, nullptr);
        ASSERT_TRUE (test::isOkReply (track.call ("sampleBrowserSetRoot", test::oneLineJson (makeJsonObject ({ { "rootPath", samples.getFullPathName() } })))));
        Sound sound;
        if (c.uploads)
        {
            for (const auto& [place, hz] : { std::pair { 0, 1500.0 }, std::pair { instrumentPlace, 700.0 } })
            {
                ASSERT_TRUE (test::isOkReply (track.call (uploadFunction (place), uploadArgs (place, "up.wav", toneWav (hz)))));
                sound[place] = hz;
            }
        }
        else
        {
            ASSERT_TRUE (test::isOkReply (track.call ("sampleBrowserSelectForNode", test::oneLineJson (makeJsonObject ({
                { "kind", "rack" }, { "oscIdx", 0 }, { "nodeIdx", 0 }, { "cellIdx", 0 }, { "path", pick.getFullPathName() } })))));
            sound[0] = 2000.0;
        }
        const auto suffix = juce::String (c.uploads ? "u" : "p") + (c.duplicate ? "d" : "r");
        const auto saved = track.call ("presetSave", test::oneLineJson (makeJsonObject ({ { "name", "Kit 5" + suffix } })));
        ASSERT_TRUE (test::isOkReply (saved)) << test::oneLineJson (saved);
        const auto exported = track.call ("presetExportLpreset", "{\"presetId\": " + juce::String (presetIdIn (saved)) + "}");
        ASSERT_TRUE (test::isOkReply (exported));
        const auto installed = track.call ("presetInstallFromLpreset", test::oneLineJson (makeJsonObject ({
            { "lpreset", exported.getProperty ("data", {}).getProperty ("lpreset", {}) }, { "name", "Kit 7" + suffix } })));
        ASSERT_TRUE (test::isOkReply (installed)) << test::oneLineJson (installed);
        const auto kit7 = presetIdIn (installed);
        juce::int64 result = kit7;
        if (c.duplicate)
        {
            const auto copy = track.call ("presetDuplicate", test::oneLineJson (makeJsonObject ({ { "presetId", kit7 }, { "name", "Kit 1" + suffix } })));
            ASSERT_TRUE (test::isOkReply (copy)) << test::oneLineJson (copy);
            result = (juce::int64) copy.getProperty ("data", {}).getProperty ("newPresetId", -1);
        }
        else
        {
            ASSERT_TRUE (test::isOkReply (track.call ("presetRename", test::oneLineJson (makeJsonObject ({ { "presetId", kit7 }, { "newName", "Kit 1" + suffix } })))));
        }
        // A project saved after loading the result.
        ASSERT_TRUE (test::isOkReply (track.call ("presetLoad", "{\"presetId\": " + juce::String (result) + "}")));
        const auto project = track.save();
        track.page.reset();

        for (const auto& [what, session, state] : { std::tuple { "the result as a session", result, (const juce::MemoryBlock*) nullptr },
                                                    std::tuple { "the project saved after loading it", (juce::int64) -1, &project } })
        {
            Track fresh (relay, session > 0 ? std::optional<int64_t> (session) : std::nullopt, state, false);
            ASSERT_NE (fresh.instance, nullptr) << fresh.host.error;
            const auto missing = fresh.missing (sound);
            std::cout << "[ install  ] " << c.name << ", " << what << " (" << describe (sound) << "): "
                      << (missing.isEmpty() ? "all play" : "MISSING " + missing) << std::endl;
            EXPECT_EQ (missing, "") << what;
        }
    }
    test::clearTestHome();
}

// At a 4 MiB sample budget an instrument holding a 2.75 MiB sample takes another of its size, which
// then plays; an empty rack cell still cannot take a third. (The replacement needed room for
// both: "needs 2.7 MiB, 1.3 MiB of 4.0 MiB free".)
TEST (Vst3SamplePages, AReplacementTakesTheRoomOfTheSampleItReplaces)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("SmallBudget", juce::File (LUMIVAREX_VST3_BUNDLE));
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment small ("LUMIVAREX_SAMPLE_MEMORY_MB", "4");
    const auto base = rackAndInstrumentState();
    Track track (relay, std::nullopt, &base, true);
    ASSERT_NE (track.page, nullptr);

    // 2.75 MiB decoded: 720,896 mono frames of 32-bit floats (15 s at 48 kHz).
    const double seconds = 720896.0 / rate;
    for (const double hz : { 440.0, 660.0, 550.0 })
    {
        const auto reply = track.call (uploadFunction (instrumentPlace), uploadArgs (instrumentPlace, "long.wav", toneWav (hz, seconds)));
        std::cout << "[ budget   ] a " << juce::String (hz, 0) << " Hz sample of 2.75 MiB into the instrument: "
                  << (test::isOkReply (reply) ? juce::String ("taken") : reply.getProperty ("error", {}).toString()) << std::endl;
        EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
        EXPECT_EQ (track.missing ({ { instrumentPlace, hz } }), "");
    }
    // The page hears why from the load's event; the reply only says it failed.
    const auto refused = track.call (uploadFunction (0), uploadArgs (0, "long.wav", toneWav (330.0, seconds)));
    EXPECT_FALSE (test::isOkReply (refused)) << test::oneLineJson (refused);
    test::pumpMessagesFor (500);
    EXPECT_LT (test::amplitudeAt (track.playNote (noteOf (0)), rate, 330.0), 0.01) << "an empty cell took a sample past the budget";
    test::clearTestHome();
}

namespace
{
// The strongest component below 20 kHz that is not within 1 % of `wanted`, in dB under the wanted tone.
double strayBelow20kDb (const test::Signal& x, double sampleRate, double wanted)
{
    const auto spectrum = test::powerSpectrum (x);
    const auto bins = spectrum.size();
    const double binHz = sampleRate / (2.0 * (double) (bins - 1));
    double tone = 0.0, stray = 0.0;
    for (size_t k = 1; k < bins && k * binHz < 20000.0; ++k)
    {
        if (std::abs (k * binHz - wanted) < std::max (wanted * 0.01, 6.0 * binHz))
            tone = std::max (tone, spectrum[k]);
        else
            stray = std::max (stray, spectrum[k]);
    }
    return 10.0 * std::log10 ((stray + 1e-30) / (tone + 1e-30));
}

double centsOff (double heard, double wanted) { return 1200.0 * std::log2 (heard / wanted); }

// A second of 32-bit floats: a sine at 0.3 with the odd values over every 97th frame.
juce::MemoryBlock floatData (std::vector<float> odd)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < 48000; ++i)
        out.writeFloat (i % 97 == 5 ? odd[(size_t) (i / 97) % odd.size()] : 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * i / 48000.0));
    return out.getMemoryBlock();
}

// The MP3 with every granule's global gain byte-damaged to its highest value, 255: each frame
// still decodes, some 2,000 times too loud.
juce::MemoryBlock withLoudestGains (juce::MemoryBlock mp3)
{
    static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int rates[] = { 44100, 48000, 32000, 0 };
    auto* b = static_cast<uint8_t*> (mp3.getData());
    const auto size = mp3.getSize();
    const auto setBits = [b] (size_t start, size_t bit, int count)
    {
        for (int k = 0; k < count; ++k)
            b[start + (bit + (size_t) k) / 8] |= (uint8_t) (0x80 >> ((bit + (size_t) k) % 8));
    };
    for (size_t at = 0; at + 40 < size;)
    {
        // An MPEG-1 Layer III frame header.
        const bool header = b[at] == 0xff && (b[at + 1] & 0xfe) == 0xfa && kbps[b[at + 2] >> 4] > 0 && rates[(b[at + 2] >> 2) & 3] > 0;
        if (! header)
        {
            ++at;
            continue;
        }
        const bool mono = (b[at + 3] >> 6) == 3, crc = (b[at + 1] & 1) == 0;
        const auto length = (size_t) (144000 * kbps[b[at + 2] >> 4] / rates[(b[at + 2] >> 2) & 3] + ((b[at + 2] >> 1) & 1));
        const size_t sideInfo = at + 4 + (crc ? 2 : 0);
        const size_t first = mono ? 18 : 20;   // main_data_begin, private bits, scfsi
        for (size_t block = 0; block < (mono ? 2u : 4u) && sideInfo + (first + 59 * block + 29) / 8 < size; ++block)
            setBits (sideInfo, first + 59 * block + 21, 8);   // past part2_3_length and big_values
        at += std::max<size_t> (length, 1);
    }
    return mp3;
}
} // namespace

// Sounds and the sample browser through the bundle's page, a row each: files whose data is no
// number or far past full scale, uploaded and previewed; a 96 kHz file played at 48 kHz, and at
// 96 kHz after a host that prepared late; All Notes Off, All Sound Off and the sustain pedal on an
// instrument note;
// low roots played three octaves up; a browser folder holding links to itself and a name that is
// not UTF-8; a saved sample outside the folders a state may read.
TEST (Vst3SamplePages, SoundsAndTheBrowserAsAHostMeetsThem)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("SampleSounds", juce::File (LUMIVAREX_VST3_BUNDLE));
    const auto base = rackAndInstrumentState();
    const auto files = test::getTestHome().getChildFile ("Files");
    files.createDirectory();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");

    Track track (relay, std::nullopt, &base, true);
    ASSERT_NE (track.instance, nullptr) << track.host.error;
    ASSERT_NE (track.page, nullptr);
    const auto setRoot = [&] (int root)
    {
        return test::isOkReply (track.call ("sampleInstrumentSetConfig", "{\"oscIdx\": 1, \"nodeIdx\": 0, \"originalPitch\": " + juce::String (root) + "}"));
    };

    // Decoded range: each upload is refused or plays finite and below full scale; so does its preview.
    {
        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<std::pair<juce::String, juce::MemoryBlock>> crafted = {
            { "nan.wav", test::chunkedWav ({ test::floatFormatChunk (32), test::chunkOf ("data", floatData ({ nan, inf, -inf })) }) },
            { "huge.wav", test::chunkedWav ({ test::floatFormatChunk (32), test::chunkOf ("data", floatData ({ 1.0e30f, -0.25f })) }) },
            { "float16.wav", test::chunkedWav ({ test::floatFormatChunk (16), test::chunkOf ("data", test::pcm16Ramp (96000)) }) },
        };
        const auto mp3 = test::writeMp3File (files.getChildFile ("tone.mp3"), tones ({ { 440.0, 0.5f } }, 1.0, rate), rate);
        juce::MemoryBlock mp3Bytes;
        if (mp3 != juce::File() && mp3.loadFileAsData (mp3Bytes))
        {
            crafted.push_back ({ "tone.mp3", mp3Bytes });
            crafted.push_back ({ "gain.mp3", withLoudestGains (mp3Bytes) });
            std::mt19937 random (7);
            for (int variant = 0; variant < 12; ++variant)
            {
                auto damaged = mp3Bytes;
                auto* b = static_cast<uint8_t*> (damaged.getData());
                for (int k = 0; k < 3; ++k)
                    b[200 + random() % (damaged.getSize() - 200)] = (uint8_t) random();
                crafted.push_back ({ "damaged" + juce::String (variant) + ".mp3", damaged });
            }
        }
        else
            ADD_FAILURE() << "no MP3 fixture";
        ASSERT_TRUE (setRoot (instrumentNote));
        for (const auto& [name, bytes] : crafted)
        {
            SCOPED_TRACE (name);
            const auto uploaded = track.call ("sampleInstrumentImportSample", uploadArgs (instrumentPlace, name, bytes));
            const auto played = test::isOkReply (uploaded) ? track.render (0.5, { { 0.0, juce::MidiMessage::noteOn (1, instrumentNote, (juce::uint8) 127) },
                                                                                 { 0.4, juce::MidiMessage::noteOff (1, instrumentNote) } })
                                                           : test::Signal {};
            if (name == "tone.mp3" || (name == "nan.wav" && test::isOkReply (uploaded)))
            {
                // The undamaged file plays, and so does the sine around values that are no numbers.
                EXPECT_TRUE (test::isOkReply (uploaded)) << test::oneLineJson (uploaded);
                if (! played.empty())
                    EXPECT_GT (test::amplitudeAt (test::Signal (played.begin() + (long) (0.1 * rate), played.begin() + (long) (0.35 * rate)), rate, 440.0), 0.1);
            }
            const auto file = files.getChildFile (name);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            const auto previewed = track.call ("sampleBrowserPreviewPlay", test::oneLineJson (makeJsonObject ({ { "path", file.getFullPathName() } })));
            const auto heard = test::isOkReply (previewed) ? track.render (0.5) : test::Signal {};
            track.call ("sampleBrowserPreviewStop");
            for (const auto& [what, out, reply] : { std::tuple { "played", played, uploaded }, std::tuple { "previewed", heard, previewed } })
            {
                const auto check = test::checkSamples (out);
                std::cout << "[ range    ] " << name << " " << what << ": "
                          << (out.empty() ? "refused: " + reply.getProperty ("error", {}).toString()
                                          : "peak " + juce::String (test::toDb (test::peak (out)), 1) + " dBFS" + (check.allFinite() ? "" : ", NOT FINITE"))
                          << std::endl;
                EXPECT_TRUE (check.allFinite()) << what;
                EXPECT_LT (test::peak (out), 1.0) << what;
            }
            track.render (0.3);   // what the output's guards held fades before the next file
        }
    }

    // A 96 kHz file with tones at 1 kHz and 30 kHz: only the 1 kHz tone below 20 kHz, at a 48 kHz
    // host, and at a host that prepares at 96 kHz seconds after it restored the project.
    {
        const auto hiRate = test::encodeAudioBytes (".wav", tones ({ { 1000.0, 0.25f }, { 30000.0, 0.25f } }, 1.0, 96000.0), 96000.0);
        ASSERT_TRUE (setRoot (instrumentNote));
        ASSERT_TRUE (test::isOkReply (track.call ("sampleInstrumentImportSample", uploadArgs (instrumentPlace, "hi.wav", hiRate))));
        const auto at48 = track.playNote (instrumentNote);
        const auto stray48 = strayBelow20kDb (at48, rate, 1000.0);
        std::cout << "[ rates    ] 96 kHz file at a 48 kHz host: 1 kHz at " << test::amplitudeAt (at48, rate, 1000.0) << ", strongest other below 20 kHz "
                  << juce::String (stray48, 1) << " dB" << std::endl;
        EXPECT_GT (test::amplitudeAt (at48, rate, 1000.0), 0.05);
        EXPECT_LT (stray48, -60.0);

        const auto project = track.save();
        Track late (relay, std::nullopt, &project, false, 0.0);
        ASSERT_NE (late.instance, nullptr);
        test::pumpMessagesFor (3500);
        late.hostRate = 96000.0;
        late.instance->prepareToPlay (96000.0, blockSize);
        test::Signal at96;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        do
        {
            at96 = late.playNote (instrumentNote);
            test::pumpMessagesFor (20);
        } while ((test::amplitudeAt (at96, 96000.0, 1000.0) < 0.05 || strayBelow20kDb (at96, 96000.0, 1000.0) > -60.0)
                 && juce::Time::getMillisecondCounterHiRes() < deadline);
        const auto stray96 = strayBelow20kDb (at96, 96000.0, 1000.0);
        std::cout << "[ rates    ] the same after a late prepare at 96 kHz: 1 kHz at " << test::amplitudeAt (at96, 96000.0, 1000.0)
                  << ", strongest other below 20 kHz " << juce::String (stray96, 1) << " dB" << std::endl;
        EXPECT_GT (test::amplitudeAt (at96, 96000.0, 1000.0), 0.05);
        EXPECT_LT (stray96, -60.0);
    }

    // An instrument note let go by its note-off, All Notes Off (123) and All Sound Off (120).
    {
        ASSERT_TRUE (test::isOkReply (track.call ("sampleInstrumentImportSample", uploadArgs (instrumentPlace, "long.wav", toneWav (440.0, 3.0)))));
        ASSERT_TRUE (setRoot (instrumentNote));
        const std::pair<const char*, juce::MidiMessage> ends[] = {
            { "note off", juce::MidiMessage::noteOff (1, instrumentNote) },
            { "CC 123", juce::MidiMessage::allNotesOff (1) },
            { "CC 120", juce::MidiMessage::allSoundOff (1) },
        };
        for (const auto& [what, end] : ends)
        {
            const auto out = track.render (1.0, { { 0.0, juce::MidiMessage::noteOn (1, instrumentNote, (juce::uint8) 127) }, { 0.4, end } });
            const auto before = test::rms (out.data() + (size_t) (0.2 * rate), (size_t) (0.15 * rate));
            const auto after = test::rms (out.data() + (size_t) (0.6 * rate), (size_t) (0.3 * rate));
            std::cout << "[ notes    ] " << what << ": " << juce::String (test::toDb (before), 1) << " dBFS held, "
                      << juce::String (test::toDb (after + 1e-12), 1) << " dBFS 0.2 s after" << std::endl;
            EXPECT_GT (before, 0.05) << what;
            EXPECT_LT (after, before * 0.001) << what;
            track.render (0.2);
        }

        // The sustain pedal holds the note past its key's release, as it holds the synth's voices,
        // until it rises.
        const auto out = track.render (1.6, { { 0.0, juce::MidiMessage::controllerEvent (1, 64, 127) },
                                              { 0.0, juce::MidiMessage::noteOn (1, instrumentNote, (juce::uint8) 127) },
                                              { 0.4, juce::MidiMessage::noteOff (1, instrumentNote) },
                                              { 1.2, juce::MidiMessage::controllerEvent (1, 64, 0) } });
        const auto held = test::rms (out.data() + (size_t) (0.8 * rate), (size_t) (0.3 * rate));
        const auto after = test::rms (out.data() + (size_t) (1.3 * rate), (size_t) (0.25 * rate));
        std::cout << "[ notes    ] sustain pedal: " << juce::String (test::toDb (held + 1e-12), 1) << " dBFS after the key's release, "
                  << juce::String (test::toDb (after + 1e-12), 1) << " dBFS after the pedal's" << std::endl;
        EXPECT_GT (held, 0.05);
        EXPECT_LT (after, held * 0.001);
        track.render (0.2);
    }

    // Roots of 55 and 110 Hz played three octaves up: partials 1..3 within 2 cents.
    for (const auto& [rootHz, rootNote] : { std::pair { 55.0, 33 }, std::pair { 110.0, 45 } })
    {
        const auto bytes = test::encodeAudioBytes (".wav", tones ({ { rootHz, 0.3f }, { 2 * rootHz, 0.15f }, { 3 * rootHz, 0.1f } }, 2.0, rate), rate);
        ASSERT_TRUE (test::isOkReply (track.call ("sampleInstrumentImportSample", uploadArgs (instrumentPlace, "root.wav", bytes))));
        ASSERT_TRUE (setRoot (rootNote));
        const auto out = track.render (1.2, { { 0.0, juce::MidiMessage::noteOn (1, rootNote + 36, (juce::uint8) 127) },
                                              { 1.1, juce::MidiMessage::noteOff (1, rootNote + 36) } });
        const test::Signal steady (out.begin() + (long) (0.2 * rate), out.begin() + (long) (1.0 * rate));
        for (int partial = 1; partial <= 3; ++partial)
        {
            const double wanted = 8.0 * rootHz * partial;
            const double cents = centsOff (test::frequencyNear (steady.data(), steady.size(), rate, wanted), wanted);
            std::cout << "[ tuning   ] " << rootHz << " Hz root +36 st, partial " << partial << ": " << juce::String (cents, 3) << " cents" << std::endl;
            EXPECT_LT (std::abs (cents), 2.0) << rootHz << " Hz root, partial " << partial;
        }
        track.render (0.2);
    }

    // The browser on a folder holding three links to itself beside 100 files and a Latin-1 name:
    // the scan ends with every file listed once and the name counted.
    {
        const auto root = test::getTestHome().getChildFile ("Samples");
        test::makeSampleFiles (root, 100, "r");
        for (const char* name : { "Again1", "Again2", "Again3" })
            ASSERT_TRUE (root.createSymbolicLink (root.getChildFile (name), true));
        const std::string latin1 = root.getFullPathName().toStdString() + "/caf\xe9.wav";
        ASSERT_EQ (::close (::open (latin1.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
        const auto rootArgs = test::oneLineJson (makeJsonObject ({ { "rootPath", root.getFullPathName() } }));
        ASSERT_TRUE (test::isOkReply (track.call ("sampleBrowserSetRoot", rootArgs)));
        track.call ("sampleBrowserRefreshTree");
        bool scanned = false;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (! scanned && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            scanned = (bool) track.call ("sampleBrowserListTree").getProperty ("data", {}).getProperty ("hasCache", false);
            test::pumpMessagesFor (20);
        }
        EXPECT_TRUE (scanned) << "the scan did not end";
        const auto top = track.call ("sampleBrowserListFolder").getProperty ("data", {});
        int listedFiles = 0;
        if (const auto* entries = top.getProperty ("entries", {}).getArray())
            for (const auto& e : *entries)
                listedFiles += (bool) e.getProperty ("isFolder", false) ? 0 : 1;
        std::cout << "[ browser  ] files of the root listed: " << listedFiles << " of 100, names not listed counted: "
                  << top.getProperty ("namesNotListed", 0).toString() << std::endl;
        EXPECT_EQ (listedFiles, 100);
        EXPECT_EQ ((int) top.getProperty ("namesNotListed", 0), 1);
    }

    // A project naming a sample on another disk: said on the error output.
    {
        char pattern[] = "/tmp/lumivarex-elsewhere-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        const juce::File elsewhere (pattern);
        const auto far = test::writeSignalFile (elsewhere.getChildFile ("far.wav"), tones ({ { 330.0, 0.3f } }, 0.2, rate), rate);
        const auto state = rackAndInstrumentState ([&] (SynthModel& model, int rack)
        {
            const juce::ScopedLock hold (model.sampleRackBank.getTable().getLock());
            auto& cell = model.sampleRackBank.getRack (rack)->cells[0];
            cell.filePath = far.getFullPathName();
            cell.displayName = "far";
        });
        test::CapturedErrorOutput errors;
        Track opened (relay, std::nullopt, &state, false);
        test::pumpMessagesUntil ([&] { return errors.written().contains (far.getFullPathName()); }, 20000);
        const auto said = errors.text();
        elsewhere.deleteRecursively();
        std::cout << "[ outside  ] error output: " << said.trim().replace ("\n", " | ") << std::endl;
        EXPECT_TRUE (said.contains (far.getFullPathName())) << said;
    }
    test::clearTestHome();
}
} // namespace lumivarex

#endif
