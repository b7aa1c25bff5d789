// Random sequences of what a person does with samples and presets in two instances of one process
// (two tracks of a host): uploads under names used before, browser picks, preset saves,
// overwrites, renames, deletes and loads, with the host saving both projects after every step.
// After each sequence every saved project, reopened in a fresh instance whose session started on
// some other preset, and every preset still plays each sample it had, told apart by pitch; and no
// uploaded file ever went or changed.

#include "library/PresetTestSupport.h"
#include "samples/PresetSampleFolders.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace lumivarex::test
{
namespace
{
// Rack cells 0..2 and the instrument.
constexpr int numPlaces = 4;
// The cells are the places below this one, so their place number serves directly as the cell
// index.
constexpr int instrumentPlace = 3;
// About 85 ms at 48 kHz. An FFT over it has bins of 48000 / 4096 = 11.7 Hz, finer than the 15 Hz
// tolerance in differences(), and it is well above the 1024 samples that playedFrequency() asks
// for.
constexpr int sampleFrames = 4096;

// Place -> the frequency of the sine it plays.
using Sound = std::map<int, double>;

juce::MemoryBlock sineWav (double hz)
{
    return encodeAudioBytes (".wav", sineSignal (hz, sampleFrames, 48000.0), 48000.0);
}

// Works on the models and the library functions directly, without the page. step() carries out one
// random action and updates the expected sounds, saveProjects() keeps what a host would have
// saved, and noteUploads() remembers the files behind the uploads. The test then compares all of
// these with what really plays, using differences().
class SampleLibrarySequences : public PresetLibraryFixture
{
protected:
    struct Instance
    {
        std::unique_ptr<ProcessorRig> rig;
        // Claimed in startInstance(). Imports and picks go to these slots for as long as the
        // instance lives.
        int rackSlot = -1, instrumentSlot = -1;
        // What the instance should play, kept up by step(). A place that is not in it should be
        // silent.
        Sound sound;
        juce::String preset;   // the current preset's name; empty for none
    };

    struct SavedProject
    {
        juce::MemoryBlock state;
        // A copy from the moment of saving, so later steps do not change what this project is held
        // to.
        Sound sound;
        juce::String description;
    };

    // Gives an instance one rack and one instrument, each under a new node id, all still empty.
    void startInstance (Instance& instance)
    {
        instance.rig = std::make_unique<ProcessorRig>();
        auto& model = (*instance.rig)->model();
        instance.rackSlot = model.sampleRackBank.claimSlot (NodeUuid::generate());
        instance.instrumentSlot = model.sampleInstrumentBank.claimSlot (NodeUuid::generate());
    }

    // Looked up by the preset's file each time and not stored, so there are no ids to keep in step
    // with renames. It has to be called while the preset still has that name, before a rename or
    // delete takes effect.
    int64_t idOf (const juce::String& name) { return db.findPresetIdByPath (presetFile (name).getFullPathName()); }

    // The frequency of what a place of the model plays; 0 for silence.
    static double playedFrequency (SynthModel& model, int place)
    {
        SamplePlayback playback;
        if (place == instrumentPlace)
        {
            // Takes the first used slot because a fresh instance that has just opened a project or
            // preset has no recorded slot numbers. With no slot in use the playback stays empty,
            // which counts as silence.
            if (const auto slots = model.sampleInstrumentBank.getUsedSlots(); ! slots.empty())
                playback = model.sampleInstrumentBank.getInstrument (slots.front())->copyForVoice().sample;
        }
        else if (const auto slots = model.sampleRackBank.getUsedSlots(); ! slots.empty())
        {
            playback = model.sampleRackBank.getRack (slots.front())->copyCellForVoice (place);
        }
        if (playback.buffer == nullptr || playback.buffer->getNumSamples() < 1024)
            return 0.0;
        const auto* data = playback.buffer->getReadPointer (0);
        const auto n = (size_t) playback.buffer->getNumSamples();
        // A buffer with hardly any signal counts as silent; otherwise the FFT would still name
        // some frequency for it.
        if (rms (data, n) < 0.1)
            return 0.0;
        // Uses the rate of the buffer itself, so the result is in Hz whatever rate the sample is
        // held at.
        return frequencyByFft (data, n, playback.bufferRate);
    }

    // Empty when the model plays `expected`, else what differs.
    static juce::String differences (SynthModel& model, const Sound& expected)
    {
        // Samples load in the background, so reading the banks before the loader is idle could
        // take a sample still on its way for a missing one.
        EXPECT_TRUE (model.sampleLoader.waitUntilIdle (120000)) << "sample loads still running";
        juce::String out;
        for (int place = 0; place < numPlaces; ++place)
        {
            const auto found = expected.find (place);
            // A place without an entry wants 0 Hz, so a sample that turns up where none belongs is
            // reported as well as one that is gone.
            const double wanted = found == expected.end() ? 0.0 : found->second;
            const double heard = playedFrequency (model, place);
            // Upload tones lie 60 Hz apart, so 15 Hz absorbs the coarseness of the FFT but not a
            // mix-up: for a wanted 260 Hz, 254 passes and the neighbouring 200 does not.
            if (std::abs (heard - wanted) > 15.0)
                out << " place " << place << ": " << juce::String (heard, 0) << " Hz, wanted " << juce::String (wanted, 0) << " Hz;";
        }
        return out;
    }

    void saveProjects (const juce::String& step)
    {
        // Both instances are saved after a step of either, as a rename or delete in one can move
        // files that the other's project needs.
        for (int i = 0; i < 2; ++i)
        {
            SavedProject project;
            (*instances[i].rig)->getStateInformation (project.state);
            project.sound = instances[i].sound;
            project.description = "instance " + juce::String (i) + " after " + step;
            projects.push_back (std::move (project));
        }
    }

    // Every file an upload was kept as, with its content: none may go or change.
    void noteUploads (Instance& instance)
    {
        auto& model = (*instance.rig)->model();
        juce::StringArray paths;
        if (const auto* rack = model.sampleRackBank.getRack (instance.rackSlot))
            for (const auto& cell : rack->cells)
                paths.add (cell.filePath);
        if (const auto* instrument = model.sampleInstrumentBank.getInstrument (instance.instrumentSlot))
            paths.add (instrument->settings.filePath);
        // Only a path not seen before is read, so the content kept is that from the first
        // sighting. Reading it again later would hide a file that had been overwritten in between.
        for (const auto& path : paths)
            if (path.isNotEmpty() && uploads.count (path) == 0)
                juce::File (path).loadFileAsData (uploads[path]);
    }

    // A random preset name, or an empty one when there is none to choose and also in one of four
    // draws otherwise. Callers take the empty name as "do nothing" or "no preset". An empty name
    // to avoid rules nothing out.
    juce::String existingPresetOtherThan (std::mt19937& random, const juce::String& name)
    {
        juce::StringArray candidates;
        for (const auto& [preset, sound] : presets)
            if (preset != name)
                candidates.add (preset);
        if (candidates.isEmpty() || random() % 4 == 0)
            return {};
        return candidates[(int) (random() % (unsigned) candidates.size())];
    }

    juce::String freeName (std::mt19937& random)
    {
        // A small pool, so names come back after a delete or a rename.
        for (;;)
        {
            const auto name = "Kit " + juce::String::charToString ((juce::juce_wchar) ('A' + random() % 5));
            if (presets.count (name) == 0)
                return name;
        }
    }

    // One step on instance i; a description of it.
    juce::String step (std::mt19937& random, int i)
    {
        // Returns what it did even when there was nothing to do, as in "no rename", so the history
        // has one line per step. The expected sounds change only together with the action that
        // should change them.
        auto& instance = instances[i];
        // The first star opens the unique_ptr, the second gets the processor from the rig.
        auto& synth = **instance.rig;
        auto& model = synth.model();
        const int place = (int) (random() % numPlaces);
        const auto placeText = " place " + juce::String (place);
        // Of the nine numbers, 0 and 1 both upload, which makes uploads twice as likely as any
        // other action; 8 falls to the default and loads.
        switch (random() % 9)
        {
            case 0:
            case 1:
            {
                // The same few names again and again, each time new audio.
                const auto name = juce::String (random() % 2 == 0 ? "kick.wav" : "snare.wav");
                // From 200 Hz in steps of 60 up to 200 + 60 * 39 = 2540, then over again. A
                // sequence has 14 steps, so its uploads never share a pitch, and all stay below
                // the 3000 Hz where the library files begin.
                const double hz = 200.0 + 60.0 * (double) (nextTone++ % 40);
                const auto bytes = sineWav (hz);
                const bool ok = place == instrumentPlace
                                    ? model.sampleInstrumentBank.importSample (instance.instrumentSlot, name, bytes)
                                    : model.sampleRackBank.importCellSample (instance.rackSlot, place, name, bytes);
                EXPECT_TRUE (ok);
                instance.sound[place] = hz;
                // Done right after the import, before another step has a chance to touch the new
                // file.
                noteUploads (instance);
                return "upload " + name + placeText;
            }
            case 2:
            {
                // Bytes that are no audio, named like an earlier upload: refused, nothing changes.
                const auto name = juce::String (random() % 2 == 0 ? "kick.wav" : "snare.wav");
                juce::MemoryBlock junk ("not audio at all, just text", 27);
                const bool ok = place == instrumentPlace
                                    ? model.sampleInstrumentBank.importSample (instance.instrumentSlot, name, junk)
                                    : model.sampleRackBank.importCellSample (instance.rackSlot, place, name, junk);
                // The expected sound is left alone, so the place must still play what it had
                // before, now and in the projects saved after this step.
                EXPECT_FALSE (ok);
                return "damaged upload " + name + placeText;
            }
            case 3:
            {
                const int pick = (int) (random() % library.size());
                const bool ok = place == instrumentPlace ? model.sampleInstrumentBank.loadSample (instance.instrumentSlot, library[(size_t) pick].first)
                                                         : model.sampleRackBank.loadCellSample (instance.rackSlot, place, library[(size_t) pick].first);
                EXPECT_TRUE (ok);
                // The pitch belongs to the file, so the same pick in two places is expected to
                // sound the same in both.
                instance.sound[place] = library[(size_t) pick].second;
                return "browser pick " + juce::String (pick) + placeText;
            }
            case 4:
            {
                const auto name = freeName (random);
                // A refused save leaves the expectations, the current preset and the model's id as
                // they were.
                if (! savePresetWithSamples (synth, db, LibraryName::of (name), "Ann", "Drums", {}, "synthesizer", 0))
                    return "save " + name + " refused";
                // The library functions are called directly here, so the test sets the current
                // preset's id itself, as it does after a load.
                model.currentPresetId = idOf (name);
                presets[name] = instance.sound;
                instance.preset = name;
                return "save " + name;
            }
            case 5:
            {
                if (instance.preset.isEmpty())
                    return "no overwrite";
                EXPECT_TRUE (overwritePresetWithSamples (synth, db, idOf (instance.preset)));
                presets[instance.preset] = instance.sound;
                return "overwrite " + instance.preset;
            }
            case 6:
            {
                const auto from = existingPresetOtherThan (random, {});
                if (from.isEmpty())
                    return "no rename";
                // Chosen while the old name is still taken, so the new one always differs from it
                // and the erase below cannot remove the entry just written.
                const auto to = freeName (random);
                EXPECT_TRUE (renamePresetWithSamples (model, db, idOf (from), LibraryName::of (to)));
                presets[to] = presets[from];
                presets.erase (from);
                // The rename holds for both instances; the one that did not do it would otherwise
                // look up an overwrite under a name that is gone.
                for (auto& other : instances)
                    if (other.preset == from)
                        other.preset = to;
                return "rename " + from + " to " + to;
            }
            case 7:
            {
                const auto name = existingPresetOtherThan (random, {});
                if (name.isEmpty())
                    return "no delete";
                EXPECT_TRUE (deletePresetWithSamples (model, db, idOf (name)));
                presets.erase (name);
                // The instances lose their current preset but not their expected sound: what they
                // loaded from it must go on playing.
                for (auto& other : instances)
                    if (other.preset == name)
                        other.preset.clear();
                return "delete " + name;
            }
            default:
            {
                const auto name = existingPresetOtherThan (random, {});
                if (name.isEmpty())
                    return "no load";
                EXPECT_EQ (loadPresetWithSamples (synth, presetFile (name)), 0);
                model.currentPresetId = idOf (name);
                // Replaces the whole expected sound, so places the preset leaves empty must fall
                // silent.
                instance.sound = presets[name];
                instance.preset = name;
                return "load " + name;
            }
        }
    }

    std::array<Instance, 2> instances;
    std::vector<SavedProject> projects;
    std::map<juce::String, Sound> presets;
    // File path to its content when first seen.
    std::map<juce::String, juce::MemoryBlock> uploads;
    // The files that browser picks choose from, each with its pitch.
    std::vector<std::pair<juce::File, double>> library;
    // Not reset between sequences, so a later one carries on with the next tones.
    int nextTone = 0;
};

TEST_F (SampleLibrarySequences, EverySavedProjectAndPresetKeepsPlayingItsSamples)
{
    constexpr int numSequences = 6, stepsPerSequence = 14;
    for (int sequence = 0; sequence < numSequences; ++sequence)
    {
        SCOPED_TRACE ("sequence " + juce::String (sequence));
        // Replaces the library with an empty one for each sequence. The test framework has already
        // called SetUp and will call TearDown after the test, so this order keeps the two paired.
        TearDown();
        SetUp();
        instances = {};
        projects.clear();
        presets.clear();
        uploads.clear();
        library.clear();
        for (int i = 0; i < 3; ++i)
        {
            // 3000, 3250 and 3500 Hz, clear of all the upload tones, so a pick can't be taken for
            // an upload.
            const double hz = 3000.0 + 250.0 * i;
            library.emplace_back (getTestHome().getChildFile ("Samples/lib" + juce::String (i) + ".wav"), hz);
            ASSERT_TRUE (library.back().first.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (library.back().first.replaceWithData (sineWav (hz).getData(), sineWav (hz).getSize()));
        }
        for (auto& instance : instances)
            startInstance (instance);

        std::mt19937 random (1234u + (unsigned) sequence);
        juce::StringArray steps;
        for (int s = 0; s < stepsPerSequence; ++s)
        {
            const int i = (int) (random() % 2);
            steps.add (juce::String (i) + ": " + step (random, i));
            saveProjects (steps[steps.size() - 1]);
        }
        const auto history = steps.joinIntoString ("\n");

        // The two running instances are checked first, before the fresh ones below load anything.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (differences ((*instances[i].rig)->model(), instances[i].sound), "") << "instance " << i << "\n" << history;

        // A generator of its own, so the choice of sessions has no effect on the steps a sequence
        // draws.
        std::mt19937 sessions (99u + (unsigned) sequence);
        for (const auto& project : projects)
        {
            ProcessorRig fresh;
            const auto session = existingPresetOtherThan (sessions, {});
            // Set before the state, so that the project opens in a session already on another
            // preset, or on none, and may not depend on it to find its samples.
            pointSampleImportsAt (fresh->model(), session.isEmpty() ? juce::File() : presetFile (session));
            fresh->setStateInformation (project.state.getData(), (int) project.state.getSize());
            EXPECT_EQ (differences (fresh->model(), project.sound), "")
                << project.description << ", reopened on " << (session.isEmpty() ? "no preset" : session) << "\n" << history;
        }
        for (const auto& [name, sound] : presets)
        {
            ProcessorRig fresh;
            // Fatal, unlike the other checks: a preset that does not load leaves nothing to
            // compare.
            ASSERT_EQ (loadPresetWithSamples (*fresh, presetFile (name)), 0) << name;
            EXPECT_EQ (differences (fresh->model(), sound), "") << "preset " << name << "\n" << history;
        }
        // Comes last, so it also catches a file that was changed by reopening the projects and
        // presets above.
        for (const auto& [path, bytes] : uploads)
        {
            juce::MemoryBlock now;
            EXPECT_TRUE (juce::File (path).loadFileAsData (now) && now == bytes) << path << " went or changed\n" << history;
        }
        // Lets go of both instances before the next TearDown, by the loop or by the framework,
        // clears the library under them.
        instances = {};
    }
}
} // namespace
} // namespace lumivarex::test
