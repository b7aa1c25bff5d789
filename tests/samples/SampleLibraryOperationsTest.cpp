// Every library operation on presets that carry samples, as two instances of one host meet them
// through the page's functions: presets saved, installed from an exported file, renamed and
// duplicated, with and without sample folders of their own, holding uploads and browser picks in
// rack cells and the instrument; then renamed, duplicated, exported and installed, overwritten,
// saved as, saved into another bank, their source deleted. The host saves both projects after
// every step. Afterwards every preset left and every project, each opened in a fresh instance,
// plays every sample it had, told by the spectrum of its output.
//
// Beside the table, seeded random sequences of the same operations (LUMIVAREX_LIBRARY_SEQUENCES
// sets how many; the failures name their seeds).

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "platform/Environment.h"
#include "samples/PresetSampleFolders.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SamplePlaces.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <map>
#include <random>

namespace lumivarex::test
{
namespace
{
// Drives two plugin instances through the page's functions while keeping its own record of what
// should sound. An operation calls the page, changes the record the same way (tones per instance,
// tones and id per preset name) and ends in note(), which logs the step and keeps both projects'
// states. Nothing is reopened until silences() runs at the end, so a project saved early has to
// survive the renames and deletes that came after it. start() must come before each round, as the
// record, the test home and the instances are only valid together.
class LibraryOperations : public ::testing::Test
{
protected:
    // The tones are the test's expectation and are never read back from the plugin. They change
    // only when an operation here should have changed the sound.
    struct Instance
    {
        std::unique_ptr<FunctionPage> page;
        PlaceTones tones;
        juce::String preset;   // the preset it last loaded or saved; empty for none
    };

    // A host project as saved after one step, with the tones its instance had at that moment.
    // Later steps leave both alone.
    struct Project
    {
        // Also the key by which note() recognises a project it already holds.
        juce::MemoryBlock state;
        PlaceTones tones;
        juce::String what;
    };

    void SetUp() override { start(); }
    void TearDown() override
    {
        // The instances go first, so that no running plugin still works with the home while its
        // files are cleared.
        for (auto& instance : instances)
            instance.page.reset();
        clearTestHome();
    }

    // Brings everything back to an empty library with two new instances. SetUp calls it for the
    // first round and the tests call it for the later ones, so any new member that carries over
    // between steps has to be reset here too. It returns void because ASSERT_TRUE needs that.
    void start()
    {
        // Destroys the old pages before the home is cleared, as in TearDown.
        for (auto& instance : instances)
            instance = {};
        clearTestHome();
        presets.clear();
        ids.clear();
        projects.clear();
        history.clear();
        // Tones and file names start over, so a round gives the same ones whether it runs first or
        // last.
        nextTone = 0;
        // Makes otherBank() create the bank again when a step next needs it.
        bankId = -1;
        library = getTestHome().getChildFile ("Samples");
        ASSERT_TRUE (library.createDirectory());
        // Both instances open the same state, so a place number means the same cell or instrument
        // in either.
        const auto sound = rackAndInstrumentState();
        for (auto& instance : instances)
        {
            instance.page = std::make_unique<FunctionPage>();
            (*instance.page)->setStateInformation (sound.getData(), (int) sound.getSize());
            // Both browsers are rooted in the folder where pick() writes its files.
            ASSERT_TRUE (isOkReply (call (instance, "sampleBrowserSetRoot",
                                          oneLineJson (makeJsonObject ({ { "rootPath", library.getFullPathName() } })))));
        }
    }

    // The raw reply, errors included; the operations go through expectOk().
    juce::var call (Instance& instance, const juce::String& name, const juce::String& json)
    {
        return instance.page->call (name, json);
    }

    // The call's reply, which must be ok.
    juce::var expectOk (Instance& instance, const juce::String& name, const juce::String& json)
    {
        const auto reply = call (instance, name, json);
        // Arguments may hold a whole WAV or an exported preset, so the message shows only their
        // first 200 characters. The check is an EXPECT, since the function returns a value and the
        // round should go on to show what else broke.
        EXPECT_TRUE (isOkReply (reply)) << name << " " << json.substring (0, 200) << ": " << oneLineJson (reply) << "\n" << story();
        return reply.getProperty ("data", {});
    }

    // Arguments naming a preset by id, plus one text property when a key is given, such as
    // "newName" for a rename.
    static juce::String idArgs (int64_t id, const juce::String& key = {}, const juce::String& value = {})
    {
        // juce::var takes juce::int64; int64_t is a different type on some platforms, where
        // passing it straight in would be ambiguous. The casts on the ids in the replies go the
        // other way.
        auto object = makeJsonObject ({ { "presetId", (juce::int64) id } });
        if (key.isNotEmpty())
            object.getDynamicObject()->setProperty (key, value);
        return oneLineJson (object);
    }

    // The tones rise in steps of 37 Hz: 300, 337, 374 and so on up to 300 + 37 * 59 = 2483, then
    // start again at 300. A round asks for fewer than 60, so no two of its samples share a pitch
    // and a swapped sample shows up as a missing tone. The call also moves nextTone on, which
    // upload() and pick() use for their file names.
    double newTone() { return 300.0 + 37.0 * (double) (nextTone++ % 60); }

    //==============================================================================
    // The operations; each notes what it did and what each preset and instance now plays.
    void upload (int i, int place)
    {
        // Taken before the name, which depends on nextTone after the increment. The first upload
        // of a round gets 300 Hz and leaves nextTone at 1, so it is "pad.wav".
        const auto hz = newTone();
        // The same few names again and again, each time another sound.
        const auto name = juce::String (nextTone % 2 == 0 ? "kick.wav" : "pad.wav");
        expectOk (instances[(size_t) i], uploadFunctionOf (place), uploadArgumentsOf (place, name, toneWavBytes (hz)));
        instances[(size_t) i].tones[place] = hz;
        note (i, "upload " + name + " " + juce::String (hz, 0) + " Hz into " + placeName (place));
    }

    void pick (int i, int place)
    {
        const auto hz = newTone();
        // nextTone only grows within a round, so each pick gets a file of its own: after the
        // second tone it is "pick2.wav". Uploads, in contrast, reuse their names.
        const auto file = library.getChildFile ("pick" + juce::String (nextTone) + ".wav");
        const auto bytes = toneWavBytes (hz);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        expectOk (instances[(size_t) i], "sampleBrowserSelectForNode", pickArgumentsOf (place, file));
        instances[(size_t) i].tones[place] = hz;
        note (i, "browser pick " + file.getFileName() + " " + juce::String (hz, 0) + " Hz into " + placeName (place));
    }

    // Saves the instance's sound under a name and makes that its current preset. The record is
    // keyed by name alone, so when the name is already there, as with a save into another bank, it
    // follows the id in the reply from then on.
    void save (int i, const juce::String& name, bool intoOtherBank = false)
    {
        auto args = makeJsonObject ({ { "name", name } });
        // otherBank() may itself call the page to create the bank, so that happens before the
        // save.
        if (intoOtherBank)
            args.getDynamicObject()->setProperty ("bankId", (juce::int64) otherBank (i));
        const auto data = expectOk (instances[(size_t) i], "presetSave", oneLineJson (args));
        ids[name] = (int64_t) (juce::int64) data.getProperty ("presetId", -1);
        presets[name] = instances[(size_t) i].tones;
        instances[(size_t) i].preset = name;
        note (i, (intoOtherBank ? "save into another bank " : "save ") + name);
    }

    // Saves over the instance's current preset, or does nothing, not even a note, when it has
    // none. Only the preset's expected tones change: if the other instance is on the same preset,
    // it has not loaded it again and should keep its own sound.
    void overwrite (int i)
    {
        auto& instance = instances[(size_t) i];
        if (instance.preset.isEmpty() || ids.count (instance.preset) == 0)
            return;
        expectOk (instance, "presetSaveOverwrite", idArgs (ids[instance.preset]));
        presets[instance.preset] = instance.tones;
        note (i, "overwrite " + instance.preset);
    }

    void load (int i, const juce::String& name)
    {
        expectOk (instances[(size_t) i], "presetLoad", idArgs (ids[name]));
        // The instance's earlier tones are dropped as a whole; from here it should play what the
        // preset was last saved with.
        instances[(size_t) i].tones = presets[name];
        instances[(size_t) i].preset = name;
        note (i, "load " + name);
    }

    // The preset keeps its id and gets a new name. The two names must differ, or the erase below
    // would remove the entry just written.
    void rename (int i, const juce::String& from, const juce::String& to)
    {
        expectOk (instances[(size_t) i], "presetRename", idArgs (ids[from], "newName", to));
        ids[to] = ids[from];
        presets[to] = presets[from];
        ids.erase (from);
        presets.erase (from);
        // Both instances follow the new name, whichever of them did the rename; otherwise a later
        // overwrite() by the other would not find its preset.
        for (auto& instance : instances)
            if (instance.preset == from)
                instance.preset = to;
        note (i, "rename " + from + " to " + to);
    }

    // The copy gets an id of its own, under "newPresetId" in this reply. Neither instance moves to
    // the copy, so an overwrite() afterwards still goes to the preset it was on.
    void duplicate (int i, const juce::String& from, const juce::String& to)
    {
        const auto data = expectOk (instances[(size_t) i], "presetDuplicate", idArgs (ids[from], "name", to));
        ids[to] = (int64_t) (juce::int64) data.getProperty ("newPresetId", -1);
        presets[to] = presets[from];
        note (i, "duplicate " + from + " as " + to);
    }

    // Hands the exported "lpreset" value on to the install unchanged, with only the name new. The
    // installed preset should play what the exported one did, and the instance stays on its
    // current preset.
    void exportAndInstall (int i, const juce::String& from, const juce::String& to)
    {
        const auto exported = expectOk (instances[(size_t) i], "presetExportLpreset", idArgs (ids[from]));
        const auto args = makeJsonObject ({ { "lpreset", exported.getProperty ("lpreset", {}) }, { "name", to } });
        const auto data = expectOk (instances[(size_t) i], "presetInstallFromLpreset", oneLineJson (args));
        ids[to] = (int64_t) (juce::int64) data.getProperty ("presetId", -1);
        presets[to] = presets[from];
        note (i, "export " + from + ", install as " + to);
    }

    void remove (int i, const juce::String& name)
    {
        expectOk (instances[(size_t) i], "presetDelete", idArgs (ids[name]));
        ids.erase (name);
        presets.erase (name);
        // An instance that was on the deleted preset has none now, so overwrite() skips it. Its
        // tones stay: deleting a preset must not silence a session that plays its samples.
        for (auto& instance : instances)
            if (instance.preset == name)
                instance.preset.clear();
        note (i, "delete " + name);
    }

    // The id of a second bank, created on first use and then shared by both instances until the
    // next start().
    int64_t otherBank (int i)
    {
        if (bankId < 0)
            bankId = (int64_t) (juce::int64) expectOk (instances[(size_t) i], "bankCreate", "{\"name\": \"Moved\"}").getProperty ("bankId", -1);
        return bankId;
    }

    static juce::String placeName (int place) { return place == instrumentPlace ? "the instrument" : "cell " + juce::String (place); }

    // The step in the story; the host saves both projects after it.
    void note (int i, const juce::String& what)
    {
        history.add (juce::String::charToString ((juce::juce_wchar) ('A' + i)) + ": " + what);
        // Both are saved although only one acted, since a step in one instance may touch files the
        // other's project refers to.
        for (int k = 0; k < 2; ++k)
        {
            Project p;
            (*instances[(size_t) k].page)->getStateInformation (p.state);
            p.tones = instances[(size_t) k].tones;
            p.what = juce::String::charToString ((juce::juce_wchar) ('A' + k)) + "'s project after \"" + history[history.size() - 1] + "\"";
            // Many steps leave the other instance's state unchanged. A state equal byte for byte
            // to one already kept is skipped, as reopening it would repeat the same check; so are
            // projects with no tones, which have nothing to lose.
            const bool same = std::any_of (projects.begin(), projects.end(), [&p] (const Project& q) { return q.state == p.state; });
            if (! same && ! p.tones.empty())
                projects.push_back (std::move (p));
        }
    }

    juce::String story() const { return "\n  " + history.joinIntoString ("\n  "); }

    //==============================================================================
    // What is silent that should play: each instance now, each preset left opened in a fresh
    // instance, each project opened in a fresh instance whose session started on another preset.
    juce::StringArray silences()
    {
        juce::StringArray found;
        for (int i = 0; i < 2; ++i)
            if (const auto missing = missingTones (*instances[(size_t) i].page, instances[(size_t) i].tones); missing.isNotEmpty())
                found.add ("instance " + juce::String (i) + " plays no " + missing);

        // Opened only to turn preset ids into file paths. It is closed again before the projects
        // are reopened.
        PresetDatabase db;
        EXPECT_TRUE (db.open());
        for (const auto& [name, tones] : presets)
        {
            ProcessorRig fresh;
            // Relies on presets and ids having the same names: an operation that adds or removes a
            // name in one does so in the other.
            const auto file = fileFromPath (db.getPreset (ids[name]).filePath);
            if (loadPresetWithSamples (*fresh, file) != lpresetLoaded)
                found.add ("preset " + name + " does not load");
            else if (const auto missing = missingTones (fresh, tones); missing.isNotEmpty())
                found.add ("preset " + name + " (" + describeTones (tones) + ") plays no " + missing);
        }
        // The preset files serve as the sessions that the projects are reopened on.
        juce::StringArray sessions;
        for (const auto& [name, tones] : presets)
            sessions.add (fileFromPath (db.getPreset (ids[name]).filePath).getFullPathName());
        db.close();

        int k = 0;
        for (const auto& p : projects)
        {
            ProcessorRig fresh;
            // Goes round the presets in name order: with three presets, projects 0 to 3 get
            // sessions 0, 1, 2 and 0. A project is thus mostly opened beside a preset it has
            // nothing to do with, and has to find its samples without that preset's help.
            const auto session = sessions.isEmpty() ? juce::String() : sessions[k++ % sessions.size()];
            // Must come before the state is set, so that the project arrives in a session that
            // already points elsewhere.
            pointSampleImportsAt (fresh->model(), session.isEmpty() ? juce::File() : juce::File (session));
            fresh->setStateInformation (p.state.getData(), (int) p.state.getSize());
            if (const auto missing = missingTones (fresh, p.tones); missing.isNotEmpty())
                found.add (p.what + " (" + describeTones (p.tones) + ") plays no " + missing);
        }
        return found;
    }

    std::array<Instance, 2> instances;
    // What each preset left should play. The map is sorted by name, so a seeded choice from it is
    // repeatable.
    std::map<juce::String, PlaceTones> presets;
    std::map<juce::String, int64_t> ids;
    std::vector<Project> projects;
    juce::StringArray history;
    juce::File library;
    int nextTone = 0;
    int64_t bankId = -1;
};

// How the preset the operation acts on came to be.
enum class Source { saved, installed, renamed, renamedInstall, duplicated, duplicatedInstall };
// What is done to it, by the other instance.
enum class Operation { rename, duplicate, exportAndInstall, overwrite, saveAs, saveIntoOtherBank, deleteTheOriginal };

// The rows of the table and the words that name them in traces and output. A source is tested only
// if it is listed here and has a case in the test's first switch.
const std::pair<Source, const char*> sources[] = {
    { Source::saved, "saved" },
    { Source::installed, "installed from an exported file" },
    { Source::renamed, "saved and renamed" },
    { Source::renamedInstall, "installed and renamed" },
    { Source::duplicated, "a duplicate of a saved preset" },
    { Source::duplicatedInstall, "a duplicate of an installed preset" },
};
// The columns, with the same rule for the second switch. Their number is odd, so an operation
// falls on an odd row for one source and an even row for the next, and meets the instrument both
// with an upload and with a pick.
const std::pair<Operation, const char*> operations[] = {
    { Operation::rename, "renamed" },
    { Operation::duplicate, "duplicated" },
    { Operation::exportAndInstall, "exported and installed" },
    { Operation::overwrite, "loaded, changed and overwritten" },
    { Operation::saveAs, "loaded, changed and saved as another" },
    { Operation::saveIntoOtherBank, "loaded and saved into another bank" },
    { Operation::deleteTheOriginal, "its original deleted, then loaded" },
};

// Runs 6 sources times 7 operations, 42 rounds, in one test. In each, instance 0 builds "Orig" and
// from it "Src", instance 1 acts on "Src", and both then handle the result once more before
// silences() checks what is left.
TEST_F (LibraryOperations, EveryOperationOnEveryKindOfPresetKeepsItsSamples)
{
    int row = 0;
    for (const auto& [source, sourceName] : sources)
        for (const auto& [operation, operationName] : operations)
        {
            SCOPED_TRACE (juce::String ("a preset ") + sourceName + ", " + operationName);
            // SetUp has already started the first round. The increment also means that row is 1
            // during that round, so its instrument gets a pick.
            if (row++ > 0)
                start();

            // A: uploads and browser picks in the cells and the instrument (an upload in even
            // rows, a pick in odd ones), saved as "Orig".
            upload (0, 0);
            pick (0, 1);
            // The third tone of the round, so nextTone is 3 and this is "pad.wav" again, at 374
            // Hz, beside the 300 Hz "pad.wav" in cell 0. If one replaced the other, a tone would
            // be missing.
            upload (0, 2);
            if (row % 2 == 0)
                upload (0, instrumentPlace);
            else
                pick (0, instrumentPlace);
            save (0, "Orig");

            // Each case leaves a preset "Src" and also one called "Orig", which deleteTheOriginal
            // needs.
            switch (source)
            {
                case Source::saved: save (0, "Src"); break;
                case Source::installed: exportAndInstall (0, "Orig", "Src"); break;
                // The rename uses up "Orig", so it is saved again from the same session.
                case Source::renamed: rename (0, "Orig", "Src"); save (0, "Orig"); break;
                case Source::renamedInstall: exportAndInstall (0, "Orig", "Mid"); rename (0, "Mid", "Src"); break;
                case Source::duplicated: duplicate (0, "Orig", "Src"); break;
                case Source::duplicatedInstall: exportAndInstall (0, "Orig", "Mid"); duplicate (0, "Mid", "Src"); break;
            }

            switch (operation)
            {
                case Operation::rename: rename (1, "Src", "Result"); break;
                case Operation::duplicate: duplicate (1, "Src", "Result"); break;
                case Operation::exportAndInstall: exportAndInstall (1, "Src", "Result"); break;
                // overwrite() acts on the current preset, so the load has to come first. The pick
                // replaces the 374 Hz upload in cell 2 of "Src", while "Orig" must still play it.
                case Operation::overwrite: load (1, "Src"); pick (1, 2); overwrite (1); break;
                case Operation::saveAs: load (1, "Src"); pick (1, instrumentPlace); save (1, "Result"); break;
                // The name stays "Src", so the steps below go on with the preset in the other
                // bank.
                case Operation::saveIntoOtherBank: load (1, "Src"); save (1, "Src", true); break;
                // Deleted by the instance that made it and loaded by the other, which shows
                // whether "Src" still leaned on the files of "Orig".
                case Operation::deleteTheOriginal: remove (0, "Orig"); load (1, "Src"); break;
            }
            // And the result once more, by the first instance.
            const auto result = presets.count ("Result") != 0 ? juce::String ("Result") : juce::String ("Src");
            rename (0, result, "Again");
            load (1, "Again");

            const auto silent = silences();
            EXPECT_TRUE (silent.isEmpty()) << silent.joinIntoString ("\n") << story();
            std::cout << "[ library  ] a preset " << sourceName << ", " << operationName << ": " << presets.size() << " presets, "
                      << projects.size() << " projects, " << (silent.isEmpty() ? juce::String ("all play") : juce::String (silent.size()) + " silent")
                      << std::endl;
        }
}

// Seeded random sequences of the same operations on two instances; each sequence's failures
// name its seed. LUMIVAREX_LIBRARY_SEQUENCES sets how many run (a few by default).
TEST_F (LibraryOperations, RandomSequencesKeepEverySample)
{
    const int sequences = (int) platform::readEnvironmentNumber ("LUMIVAREX_LIBRARY_SEQUENCES", 10, 1, 1 << 20);
    constexpr int steps = 24;
    juce::StringArray failedSeeds;
    for (int sequence = 0; sequence < sequences; ++sequence)
    {
        // The seed depends only on the position: 5007 is the eighth sequence however many run, so
        // a reported seed comes back in any run that is long enough.
        const auto seed = 5000u + (unsigned) sequence;
        SCOPED_TRACE ("seed " + juce::String (seed));
        if (sequence > 0)
            start();
        // The numbers are used directly with %, as the output of mt19937 is fixed by the standard
        // while that of the library's distributions is not. A seed therefore draws the same
        // numbers on any platform.
        std::mt19937 random (seed);
        // Returns a copy of the name, since rename() and remove() erase the map entry it came from
        // while still using it. Empty when there are no presets.
        const auto any = [&random] (const std::map<juce::String, PlaceTones>& from) -> juce::String
        {
            if (from.empty())
                return {};
            auto it = from.begin();
            std::advance (it, (long) (random() % from.size()));
            return it->first;
        };
        int names = 0;
        // P1, P2 and so on, never used twice in a sequence, so a save, rename, duplicate or
        // install under such a name cannot hit an existing preset.
        const auto freshName = [&names] { return "P" + juce::String (++names); };
        for (int s = 0; s < steps; ++s)
        {
            // The draws are separate statements, which fixes their order. Adding or moving one
            // changes what all the seeds do.
            const int i = (int) (random() % 2);
            const int place = (int) (random() % numSamplePlaces);
            const auto some = any (presets);
            switch (random() % 11)
            {
                case 0: case 1: upload (i, place); break;
                case 2: pick (i, place); break;
                case 3: save (i, freshName()); break;
                case 4: overwrite (i); break;
                case 5: if (some.isNotEmpty()) load (i, some); break;
                case 6: if (some.isNotEmpty()) rename (i, some, freshName()); break;
                case 7: if (some.isNotEmpty()) duplicate (i, some, freshName()); break;
                case 8: if (some.isNotEmpty()) exportAndInstall (i, some, freshName()); break;
                // Loaded first, so that what goes into the other bank is this preset's own sound
                // and not whatever the instance was playing.
                case 9: if (some.isNotEmpty()) { load (i, some); save (i, some, true); } break;
                // Deletes only from three presets up, so at least two are left for the check at
                // the end.
                default: if (some.isNotEmpty() && presets.size() > 2) remove (i, some); break;
            }
        }
        const auto silent = silences();
        if (! silent.isEmpty())
            failedSeeds.add (juce::String (seed));
        EXPECT_TRUE (silent.isEmpty()) << silent.joinIntoString ("\n") << story();
        std::cout << "[ library  ] seed " << seed << ": " << presets.size() << " presets, " << projects.size() << " projects, "
                  << (silent.isEmpty() ? juce::String ("all play") : juce::String (silent.size()) + " silent") << std::endl;
    }
    // Gathers the seeds in one line after the last sequence, as the failures themselves may lie
    // far apart in a long run.
    if (! failedSeeds.isEmpty())
        std::cout << "[ library  ] seeds with silent presets or projects: " << failedSeeds.joinIntoString (", ") << std::endl;
}
} // namespace
} // namespace lumivarex::test
