// Hostile, damaged and large sample files through the entry points the page and a restore use:
// each is refused with a clear error naming the file, or loads no more than its bytes hold,
// within a time and memory bound; a large file decodes while the editor keeps answering.

#include "engine/SynthProcessor.h"
#include "support/AllocationCounter.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <unistd.h>

namespace lumivarex
{
namespace
{
using namespace test;
using Clock = std::chrono::steady_clock;

void putLe (juce::MemoryOutputStream& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((v >> (8 * i)) & 0xff));
}

// A RIFF/WAVE header claiming `dataBytes` of PCM, followed by `present` bytes of audio.
juce::MemoryBlock wavBytes (int channels, uint32_t rate, int bits, uint32_t dataBytes, size_t present)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    putLe (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLe (out, 16, 4);
    putLe (out, 1, 2);
    putLe (out, (uint32_t) channels, 2);
    putLe (out, rate, 4);
    putLe (out, rate * (uint32_t) (channels * bits / 8), 4);
    putLe (out, (uint32_t) (channels * bits / 8), 2);
    putLe (out, (uint32_t) bits, 2);
    out.write ("data", 4);
    putLe (out, dataBytes, 4);
    for (size_t i = 0; i < present; ++i)
        out.writeByte ((char) ((i * 7) & 0x7f));
    return out.getMemoryBlock();
}

// An AIFF claiming `channels` channels and `frames` frames of 16-bit audio, with 6 KB of data.
juce::MemoryBlock aiffBytes (int channels, uint32_t frames)
{
    const auto be = [] (juce::MemoryOutputStream& out, uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.writeByte ((char) ((v >> (8 * i)) & 0xff));
    };
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    be (out, 4 + 26 + 16 + 6144, 4);
    out.write ("AIFFCOMM", 8);
    be (out, 18, 4);
    be (out, (uint32_t) channels, 2);
    be (out, frames, 4);
    be (out, 16, 2);
    const unsigned char rate44100[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    be (out, 8 + 6144, 4);
    be (out, 0, 4);
    be (out, 0, 4);
    for (int i = 0; i < 6144; ++i)
        out.writeByte ((char) (i & 0x3f));
    return out.getMemoryBlock();
}

// A real FLAC whose stream header claims `claimedFrames` (its data holds 4800).
juce::MemoryBlock flacClaiming (uint64_t claimedFrames)
{
    auto bytes = makeAudioFileBytes ({ ".flac", 1, 48000.0, 4800, 16 });
    auto* b = static_cast<uint8_t*> (bytes.getData());
    // STREAMINFO from byte 8: the 36-bit sample count ends at byte 25.
    b[21] = (uint8_t) ((b[21] & 0xf0) | ((claimedFrames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (uint8_t) (claimedFrames >> (8 * (3 - i)));
    return bytes;
}

juce::MemoryBlock randomBytes (size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    juce::MemoryBlock bytes (n);
    for (size_t i = 0; i < n; ++i)
        static_cast<uint8_t*> (bytes.getData())[i] = (uint8_t) random();
    return bytes;
}

juce::MemoryBlock truncated (juce::MemoryBlock bytes, double share)
{
    bytes.setSize ((size_t) ((double) bytes.getSize() * share));
    return bytes;
}

// One second of a sine followed by `silentSeconds` of digital silence, at 48 kHz.
juce::MemoryBlock endingInSilence (const char* extension, double silentSeconds)
{
    juce::AudioBuffer<float> signal (1, (int) ((1.0 + silentSeconds) * 48000.0));
    signal.clear();
    for (int i = 0; i < 48000; ++i)
        signal.setSample (0, i, fixtureSample (0, i, 48000.0));
    return encodeAudioBytes (extension, signal, 48000.0);
}

struct Crafted
{
    const char* name;
    const char* fileName;
    juce::MemoryBlock bytes;
    const char* error;     // a part of the error; nullptr: it loads
    int leastFrames = 0;   // when it loads: its length at 48 kHz lies within these
    int mostFrames = 0;
};

std::vector<Crafted> craftedFiles()
{
    std::vector<Crafted> files;
    files.push_back ({ "a WAV claiming 3000 channels", "wide.wav", wavBytes (3000, 44100, 16, 6000, 6000), "claims 3000 channels" });
    files.push_back ({ "an AIFF claiming 3000 channels", "wide.aif", aiffBytes (3000, 1000000), "claims 3000 channels" });
    files.push_back ({ "a 52-byte WAV claiming 512 MiB", "tiny.wav", wavBytes (2, 48000, 16, 512u << 20, 8), nullptr, 2, 16 });
    // Its header takes 104 bytes: the rest of the first half holds 23987 frames.
    files.push_back ({ "a WAV cut to half its data", "half.wav",
                       truncated (makeAudioFileBytes ({ ".wav", 2, 48000.0, 48000, 16 }), 0.5), nullptr, 23987, 23987 });
    files.push_back ({ "a 4 KB FLAC claiming 2^25 frames", "claims.flac", flacClaiming (uint64_t { 1 } << 25), nullptr, 4800, 4800 });
    files.push_back ({ "a 4 KB FLAC claiming more than the frame cap", "huge.flac", flacClaiming (uint64_t { 1 } << 30), nullptr,
                       4800, 4800 });
    // Cut in the middle, a compressed file ends where its data does, not padded to what its
    // header claimed (48000 frames).
    files.push_back ({ "a FLAC cut in the middle", "cut.flac",
                       truncated (makeAudioFileBytes ({ ".flac", 2, 48000.0, 48000, 16 }), 0.5), nullptr, 12000, 36000 });
    // Four seconds, so that the audio spans several Ogg pages (a cut page is dropped whole).
    files.push_back ({ "an Ogg cut in the middle", "cut.ogg",
                       truncated (makeAudioFileBytes ({ ".ogg", 2, 48000.0, 192000, 16 }), 0.5), nullptr, 12000, 96000 });
    // Silence the data really holds is kept, however long.
    files.push_back ({ "a FLAC ending in 4 s of silence", "quiet.flac", endingInSilence (".flac", 4.0), nullptr, 240000, 240000 });
    files.push_back ({ "an Ogg ending in 4 s of silence", "quiet.ogg", endingInSilence (".ogg", 4.0), nullptr, 240000, 240000 });
    files.push_back ({ "a WAV at 500 Hz", "slow.wav", wavBytes (1, 500, 16, 1000, 1000), "sample rate" });
    files.push_back ({ "a WAV of 12-bit samples", "odd.wav", wavBytes (1, 48000, 12, 1200, 1200), "12 bits" });
    files.push_back ({ "an empty WAV", "empty.wav", wavBytes (1, 48000, 16, 0, 0), "no audio" });
    files.push_back ({ "a WAV whose list chunk runs past its end", "cutlist.wav", wavWithCutOffList(), nullptr, 4800, 4800 });
    files.push_back ({ "a 1 KB WAV whose cue chunk claims 2 GiB", "cues.wav", wavWithHugeCueChunk(), nullptr, 240, 240 });
    files.push_back ({ "a 1 KB WAV whose sampler chunk claims 2 GiB before its audio", "smpl.wav", wavWithHugeSamplerChunk(),
                       "its \"smpl\" chunk runs past the end of the file" });
    unsigned seed = 1;
    for (const char* extension : { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3" })
        files.push_back ({ "random bytes", extension, randomBytes (64 * 1024, seed++), "not an audio file" });
    return files;
}

class SampleLoading : public FunctionPageTest
{
protected:
    static constexpr int rackNode = 0, instrumentNode = 1, drumsNode = 2;
    juce::File root;

    void SetUp() override
    {
        clearTestHome();
        for (const int type : { 22, 23, 46 })
            ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (type) + "}")));
        root = getTestHome().getChildFile ("Samples");
        ASSERT_TRUE (root.createDirectory());
        ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", oneLineJson (makeJsonObject ({ { "rootPath", root.getFullPathName() } })))));
    }

    void TearDown() override { clearTestHome(); }

    juce::var select (const char* kind, int node, const juce::File& file)
    {
        return rig.call ("sampleBrowserSelectForNode",
                                     oneLineJson (makeJsonObject ({ { "kind", kind }, { "nodeIdx", node },
                                                                    { "path", file.getFullPathName() } })));
    }

    static const SampleRack& rackOf (SynthProcessor& p) { return *p.model().sampleRackBank.getRack (p.model().chains[0].nodes[rackNode].sampleRackSlot); }
    const SampleRack& rack() const { return rackOf (synth()); }

    // A new instance, not prepared yet, as a host makes one to restore a project into.
    static std::unique_ptr<SynthProcessor> newInstance()
    {
        ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        return std::make_unique<SynthProcessor>();
    }
};

// Every crafted file, loaded into a rack cell, an instrument and a drum slot as the browser does:
// an error naming the file, or a sample no longer than its bytes hold; quickly, without charging
// the memory budget for what the header only claimed, and without growing the heap for it.
TEST_F (SampleLoading, CraftedFilesAreRefusedOrLoadWhatTheyHold)
{
    for (const auto& c : craftedFiles())
    {
        SCOPED_TRACE (juce::String (c.name) + " (" + c.fileName + ")");
        const auto file = root.getChildFile (juce::String (c.fileName).startsWithChar ('.') ? juce::String ("junk") + c.fileName
                                                                                           : juce::String (c.fileName));
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        PeakWatch heap;
        for (const auto& [kind, node] : { std::pair { "rack", rackNode }, std::pair { "instrument", (int) instrumentNode },
                                          std::pair { "drums", (int) drumsNode } })
        {
            SCOPED_TRACE (kind);
            const auto started = Clock::now();
            const auto reply = select (kind, node, file);
            const auto seconds = std::chrono::duration<double> (Clock::now() - started).count();
            EXPECT_LT (seconds, 10.0);
            const auto result = rig.loadResult (file);
            ASSERT_TRUE (result.isObject()) << "no result reached the page";
            if (c.error != nullptr)
            {
                EXPECT_EQ (replyError (reply), "load failed: " + result["error"].toString()) << "the reply says why too";
                EXPECT_FALSE ((bool) result["ok"]);
                const auto error = result["error"].toString();
                EXPECT_TRUE (error.startsWith (file.getFileName() + " cannot be loaded: ")) << error;
                EXPECT_TRUE (error.contains (c.error)) << error;
            }
            else
            {
                ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply) << " " << result["error"].toString();
                ASSERT_TRUE ((bool) result["ok"]) << result["error"].toString();
                const double frames = (double) result["data"]["durationMs"] * 48.0;
                EXPECT_LE (frames, c.mostFrames + 0.5);
                EXPECT_GE (frames, c.leastFrames - 0.5);
            }
        }
        // Nothing more is held than the samples loaded so far (a rack cell, an instrument and a drum
        // slot, each at most 5 s of stereo here), however much a header claimed.
        EXPECT_LE (synth().model().sampleMemoryBudget.getUsed(), 3 * 240000 * 2 * 4);
        heap.stop();
        EXPECT_LT (heap.grown(), 64.0 * 1024 * 1024);
    }
}

// A state naming a file whose header claims 3000 channels is restored at once: the graph is
// there when setStateInformation returns, and the load fails on its own without holding anything.
TEST_F (SampleLoading, AStateNamingAHostileFileRestoresAtOnce)
{
    const auto wide = root.getChildFile ("wide.wav");
    const auto bytes = wavBytes (3000, 44100, 16, 6000, 6000);
    ASSERT_TRUE (wide.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto good = writeAudioFile (root.getChildFile ("good.wav"), { ".wav", 1, 48000.0, 480, 16 });
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, good)));
    {
        const juce::ScopedLock hold (synth().model().sampleRackBank.getTable().getLock());
        auto& cells = synth().model().sampleRackBank.getRack (synth().model().chains[0].nodes[rackNode].sampleRackSlot)->cells;
        cells[1] = cells[0];
        cells[1].filePath = wide.getFullPathName();
    }
    juce::MemoryBlock state;
    synth().getStateInformation (state);
    rig.page.clear();

    synth().model().sampleRackBank.freeAllSlots();
    const auto started = Clock::now();
    synth().setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - started).count(), 2.0);
    EXPECT_EQ (synth().model().chains[0].usedNodeCount(), 3);

    const auto failed = rig.loadResult (wide);
    EXPECT_FALSE ((bool) failed["ok"]);
    EXPECT_TRUE (failed["error"].toString().startsWith ("wide.wav cannot be loaded: it claims 3000 channels")) << oneLineJson (failed);
    EXPECT_TRUE ((bool) rig.loadResult (good)["ok"]);
    EXPECT_EQ (rack().cellAudio[1], nullptr);
    EXPECT_NE (rack().cellAudio[0], nullptr);
}

// A host restores a state naming a crafted file of metadata chunks before a good sample, then
// prepares: both samples arrive (or the crafted one fails) within a time and memory bound, and
// the instance closes at once. (The cut-off list held the loader, the good sample and the close
// for good; the 2 GiB claims grew the heap by some 40 MB a second without end.)
TEST_F (SampleLoading, AStateNamingACraftedFileRestoresAndClosesAtOnce)
{
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        int frames;   // -1: the load fails
    } crafted[] = { { "cutlist.wav", wavWithCutOffList(), 4800 },
                    { "cues.wav", wavWithHugeCueChunk(), 240 },
                    { "smpl.wav", wavWithHugeSamplerChunk(), -1 } };
    const auto good = writeAudioFile (root.getChildFile ("good.wav"), { ".wav", 1, 48000.0, 480, 16 });
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, good)));
    for (const auto& c : crafted)
    {
        SCOPED_TRACE (c.name);
        const auto file = root.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        {
            const juce::ScopedLock hold (synth().model().sampleRackBank.getTable().getLock());
            auto& cells = synth().model().sampleRackBank.getRack (synth().model().chains[0].nodes[rackNode].sampleRackSlot)->cells;
            cells[1] = cells[0];
            cells[1].filePath = good.getFullPathName();
            cells[0].filePath = file.getFullPathName();
        }
        juce::MemoryBlock state;
        synth().getStateInformation (state);

        auto restored = newInstance();
        PeakWatch heap;
        const auto started = Clock::now();
        restored->setStateInformation (state.getData(), (int) state.getSize());
        restored->prepareToPlay (48000.0, 512);
        const bool arrived = restored->model().sampleLoader.waitUntilIdle (30000);
        const auto restoreSeconds = std::chrono::duration<double> (Clock::now() - started).count();
        heap.stop();
        if (! arrived)
        {
            // Destroying it would wait for the load for good.
            restored.release();
            FAIL() << "the restored samples never arrived";
        }
        const auto& rack = rackOf (*restored);
        EXPECT_EQ (rack.cellAudio[0] != nullptr ? rack.cellAudio[0]->getNumSamples() : -1, c.frames);
        ASSERT_NE (rack.cellAudio[1], nullptr) << "the good sample after it";
        EXPECT_EQ (rack.cellAudio[1]->getNumSamples(), 480);
        EXPECT_LT (restoreSeconds, 10.0);
        EXPECT_LT (heap.grown(), 64.0 * 1024 * 1024);

        const auto closing = Clock::now();
        restored.reset();
        const auto teardownSeconds = std::chrono::duration<double> (Clock::now() - closing).count();
        EXPECT_LT (teardownSeconds, 5.0);
        std::printf ("[ restore  ] %s: samples in %.3f s, heap grown by %.1f MiB at the peak, closed in %.3f s\n", c.name,
                     restoreSeconds, heap.grown() / (1024.0 * 1024.0), teardownSeconds);
    }
}

// Over the budget a load is refused with an error naming the file, and the sample it would have
// replaced stays; a replaced sample gives its memory back.
TEST_F (SampleLoading, TheMemoryBudgetRefusesALoadNamingTheFile)
{
    const auto file = writeAudioFile (root.getChildFile ("long.wav"), { ".wav", 2, 48000.0, 48000, 16 });
    constexpr int64_t bytes = 48000 * 2 * 4;
    synth().model().sampleMemoryBudget.setLimit (bytes - 1);
    const auto refusal = replyError (select ("rack", rackNode, file));
    const auto refused = rig.loadResult (file);
    EXPECT_EQ (refusal, "load failed: " + refused["error"].toString());
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_TRUE (refused["error"].toString().startsWith ("long.wav cannot be loaded: the sample memory budget is used up (needs 0.4 MiB"))
        << oneLineJson (refused);
    EXPECT_EQ (rack().cellAudio[0], nullptr);

    synth().model().sampleMemoryBudget.setLimit (bytes);
    EXPECT_TRUE (isOkReply (select ("rack", rackNode, file)));
    EXPECT_EQ (synth().model().sampleMemoryBudget.getUsed(), bytes);
    const auto* loaded = rack().cellAudio[0].get();
    ASSERT_NE (loaded, nullptr);

    // A sample that replaces another counts the replaced one's memory as free: the budget holds one.
    EXPECT_TRUE (isOkReply (select ("rack", rackNode, file)));
    EXPECT_NE (rack().cellAudio[0].get(), loaded);
    EXPECT_EQ (synth().model().sampleMemoryBudget.getUsed(), bytes) << "the replaced sample still holds its memory";
}

// At a small budget (the setting, in MiB), a sample in a rack cell, an instrument or a drum slot
// is replaced by another of its size as often as wanted, and by a larger one only as far as the
// budget holds both; a load into an empty place still needs its own room. The old audio plays
// until the new is in, so the peak is both for that moment only, and the memory used afterwards
// is the new sample's. (A replacement needed room for both: at 4 MiB a 2.75 MiB sample could never
// be replaced.)
TEST (SampleMemoryBudget, AReplacedSampleLendsItsRoomToWhatReplacesIt)
{
    clearTestHome();
    ScopedEnvironment small (SampleMemoryBudget::environmentVariable, "4");
    ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");

    // 2.75 MiB decoded: 360,448 stereo frames of 32-bit floats.
    constexpr int frames = 360448;
    constexpr int64_t bytes = int64_t { frames } * 2 * 4;
    const auto folder = getTestHome().getChildFile ("Samples");
    const auto fileOf = [&] (const juce::String& name, int length)
    {
        return writeAudioFile (folder.getChildFile (name), { ".wav", 2, 48000.0, length, 16 });
    };
    const auto first = fileOf ("first.wav", frames), second = fileOf ("second.wav", frames), third = fileOf ("third.wav", frames);
    const auto larger = fileOf ("larger.wav", frames + 48000), huge = fileOf ("huge.wav", 3 * frames / 2);

    // A place of each kind: loads into it, and the audio it holds.
    struct Place
    {
        const char* name;
        std::function<bool (SynthModel&, const juce::File&)> load;
        std::function<const juce::AudioBuffer<float>* (SynthModel&)> audio;
    };
    const Place places[] = {
        { "rack cell", [] (SynthModel& m, const juce::File& f) { return m.sampleRackBank.loadCellSample (0, 0, f); },
          [] (SynthModel& m) { return m.sampleRackBank.getRack (0)->copyCellForVoice (0).buffer.get(); } },
        { "instrument", [] (SynthModel& m, const juce::File& f) { return m.sampleInstrumentBank.loadSample (0, f); },
          [] (SynthModel& m) { return m.sampleInstrumentBank.getInstrument (0)->copyForVoice().sample.buffer.get(); } },
        { "drum slot", [] (SynthModel& m, const juce::File& f) { return m.drumKitBank.loadSample (0, 0, 0, f); },
          [] (SynthModel& m) { return m.drumKitBank.getKit (0)->slotAudio[0][0].get(); } },
    };
    for (const auto& place : places)
    {
        SCOPED_TRACE (place.name);
        ProcessorRig rig;
        auto& model = rig->model();
        auto& budget = model.sampleMemoryBudget;
        ASSERT_EQ (budget.getLimit(), int64_t { 4 } << 20);
        ASSERT_EQ (model.sampleRackBank.claimSlot (NodeUuid::generate()), 0);
        ASSERT_EQ (model.sampleInstrumentBank.claimSlot (NodeUuid::generate()), 0);
        ASSERT_EQ (model.drumKitBank.claimSlot (NodeUuid::generate()), 0);

        ASSERT_TRUE (place.load (model, first));
        for (const auto& next : { second, third, first })
        {
            const auto* before = place.audio (model);
            EXPECT_TRUE (place.load (model, next)) << next.getFileName();
            EXPECT_NE (place.audio (model), before) << next.getFileName() << " did not come in";
            EXPECT_EQ (budget.getUsed(), bytes) << "only the new sample stays charged";
        }
        // 3.1 MiB in place of 2.75: within the limit and the replaced sample's room.
        EXPECT_TRUE (place.load (model, larger));
        ASSERT_NE (place.audio (model), nullptr);
        EXPECT_EQ (budget.getUsed(), (int64_t) place.audio (model)->getNumSamples() * 2 * 4);
        // 4.1 MiB passes the limit by itself: refused, and the sample it would have replaced stays.
        const auto* kept = place.audio (model);
        EXPECT_FALSE (place.load (model, huge));
        EXPECT_EQ (place.audio (model), kept);

        // An empty place of another kind has no sample to lend it room.
        const auto& other = &place == &places[0] ? places[1] : places[0];
        EXPECT_FALSE (other.load (model, first)) << "loaded into an empty place past the budget";
        EXPECT_EQ (other.audio (model), nullptr);
    }
    clearTestHome();
}

// A preview is charged to the sample memory budget like a loaded sample: over it the preview is
// refused with an error naming the file; its audio is charged while it plays and given back
// once it ended. (Previews decoded outside the budget: 400 MiB for a 200 MiB file under 100 MiB.)
TEST_F (SampleLoading, PreviewsAreChargedToTheSampleMemoryBudget)
{
    const auto file = writeAudioFile (root.getChildFile ("long.wav"), { ".wav", 2, 48000.0, 24000, 16 });
    constexpr int64_t bytes = 24000 * 2 * 4;
    auto& budget = synth().model().sampleMemoryBudget;
    auto& preview = synth().model().samplePreviewPlayer;
    const auto play = [&] { return rig.call ("sampleBrowserPreviewPlay", oneLineJson (makeJsonObject ({ { "path", file.getFullPathName() } }))); };

    budget.setLimit (bytes - 1);
    EXPECT_TRUE (replyError (play()).startsWith ("decode failed: long.wav cannot be loaded: the sample memory budget is used up"));
    EXPECT_TRUE (rig.loadResult (file)["error"].toString().startsWith ("long.wav cannot be loaded: the sample memory budget is used up"))
        << oneLineJson (rig.loadResult (file));
    EXPECT_FALSE (preview.isActive());
    EXPECT_EQ (budget.getUsed(), 0);

    budget.setLimit (bytes);
    ASSERT_TRUE (isOkReply (play()));
    EXPECT_EQ (budget.getUsed(), bytes);
    for (int i = 0; i < 60 && preview.isActive(); ++i)
        rig.render();
    EXPECT_FALSE (preview.isActive());
    rig.bridge().timerCallback();
    EXPECT_EQ (budget.getUsed(), 0) << "an ended preview still holds its memory";
}

// A host restores a state before it prepares (as hosts do when they open a project): its samples
// wait for the host's rate and are decoded once, at that rate, without a second buffer for a
// conversion. (They were decoded at 44.1 kHz and converted: 881 MB at the peak instead of 526 MB.)
TEST_F (SampleLoading, AStateRestoredBeforeTheHostPreparesIsDecodedOnceAtItsRate)
{
    constexpr int frames = 20 * 48000;
    const auto file = writeAudioFile (root.getChildFile ("long.wav"), { ".wav", 2, 48000.0, frames, 16 });
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, file)));
    juce::MemoryBlock state;
    synth().getStateInformation (state);

    auto restored = newInstance();
    PeakWatch heap;
    PeakWatch decoded ([&restored] { return (double) restored->model().sampleMemoryBudget.getUsed(); });
    restored->setStateInformation (state.getData(), (int) state.getSize());
    restored->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (restored->model().sampleLoader.waitUntilIdle (30000));
    heap.stop();
    decoded.stop();
    const auto& rack = rackOf (*restored);
    ASSERT_NE (rack.cellAudio[0], nullptr);
    EXPECT_EQ (rack.cellAudio[0]->getNumSamples(), frames);
    EXPECT_EQ (rack.bufferRate[0], 48000.0);
    const double decodedBytes = frames * 2.0 * sizeof (float);
    EXPECT_EQ (decoded.grown(), decodedBytes) << "a second buffer was made";
    std::printf ("[ restore  ] %.1f MiB of audio: decoded audio held %.1f MiB, the heap grew by %.1f MiB at the peak\n",
                 decodedBytes / (1024.0 * 1024.0), decoded.grown() / (1024.0 * 1024.0), heap.grown() / (1024.0 * 1024.0));
}

// A host that prepares only after the loader stopped waiting for its rate (rateWaitMs) finds the
// restored samples decoded at the banks' first rate, 44.1 kHz, where a 30 kHz tone folds to
// 14.1 kHz. Each prepare at another rate has every sample (rack cell, instrument, drum slot)
// decoded again at that rate: its tones are where they belong, at their level, with nothing
// else within 80 dB of them. (They stayed at 44.1 kHz, the alias as loud as the 1 kHz tone.)
TEST_F (SampleLoading, ALatePrepareDecodesRestoredSamplesAgainAtTheHostsRate)
{
    constexpr double fileRate = 96000.0;
    juce::AudioBuffer<float> tones (1, (int) fileRate);
    for (int i = 0; i < tones.getNumSamples(); ++i)
        tones.setSample (0, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / fileRate)
                                        + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 30000.0 * i / fileRate)));
    const auto file = writeSignalFile (root.getChildFile ("tones96k.wav"), tones, fileRate);
    ASSERT_NE (file, juce::File());
    for (const auto& [kind, node] : { std::pair { "rack", rackNode }, std::pair { "instrument", (int) instrumentNode },
                                      std::pair { "drums", (int) drumsNode } })
        ASSERT_TRUE (isOkReply (select (kind, node, file))) << kind;
    juce::MemoryBlock state;
    synth().getStateInformation (state);

    auto restored = newInstance();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (restored->model().sampleLoader.waitUntilIdle (30000));

    // Each place's audio and the rate it was decoded at.
    const auto places = [&restored]
    {
        auto& model = restored->model();
        const auto& nodes = model.chains[0].nodes;
        std::vector<std::pair<SharedSampleBuffer, double>> held;
        const auto& rack = *model.sampleRackBank.getRack (nodes[rackNode].sampleRackSlot);
        held.emplace_back (rack.cellAudio[0], rack.bufferRate[0]);
        const auto* instrument = model.sampleInstrumentBank.getTable().get (nodes[instrumentNode].sampleInstrumentSlot);
        held.emplace_back (instrument != nullptr ? instrument->sampleAudio : nullptr, instrument != nullptr ? instrument->bufferRate : 0.0);
        const auto* kit = model.drumKitBank.getKit (nodes[drumsNode].drumsSlot);
        held.emplace_back (kit != nullptr ? kit->slotAudio[0][0] : nullptr, kit != nullptr ? kit->bufferRate[0][0] : 0.0);
        return held;
    };
    for (const auto& [buffer, rate] : places())
    {
        ASSERT_NE (buffer, nullptr);
        EXPECT_EQ (rate, 44100.0);
    }

    for (const double hostRate : { 96000.0, 48000.0, 192000.0, 88200.0, 44100.0 })
    {
        SCOPED_TRACE ("prepared at " + juce::String (hostRate) + " Hz");
        restored->prepareToPlay (hostRate, 512);
        ASSERT_TRUE (restored->model().sampleLoader.waitUntilIdle (30000));
        std::vector<double> wanted { 1000.0 };
        if (30000.0 < 0.91 * 0.5 * std::min (fileRate, hostRate))
            wanted.push_back (30000.0);
        for (const auto& [buffer, rate] : places())
        {
            ASSERT_NE (buffer, nullptr);
            EXPECT_EQ (rate, hostRate);
            ASSERT_EQ (buffer->getNumSamples(), (int) hostRate);
            const float* x = buffer->getReadPointer (0) + 2000;
            const size_t n = (size_t) buffer->getNumSamples() - 4000;
            for (const double hz : wanted)
                EXPECT_NEAR (amplitudeAt (x, n, hostRate, hz), 0.4, 0.004) << hz;
            EXPECT_LT (strayLevelDb (x, n, hostRate, wanted), -80.0);
        }
    }
}

// A 200 MiB file decodes on the loader: the call returns at once and the editor keeps answering
// while it decodes; then the call is answered and the sample is there, whole.
TEST_F (SampleLoading, ALargeFileLoadsWhileTheEditorAnswers)
{
    constexpr int frames = 200 * 1024 * 1024 / 4;   // 16-bit stereo
    const auto file = root.getChildFile ("large.wav");
    {
        const auto header = wavBytes (2, 48000, 16, (uint32_t) frames * 4, 0);
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.write (header.getData(), header.getSize());
        std::vector<int16_t> block (1 << 16);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (int16_t) ((i % 200) * 100 - 10000);
        for (int64_t written = 0; written < (int64_t) frames * 2; written += (int64_t) block.size())
            out.write (block.data(), block.size() * sizeof (int16_t));
    }

    const auto started = Clock::now();
    const int callId = rig.page.call ("sampleBrowserSelectForNode",
                                      oneLineJson (makeJsonObject ({ { "kind", "instrument" }, { "nodeIdx", instrumentNode },
                                                                     { "path", file.getFullPathName() } })));
    juce::var reply;
    const auto answered = [&]
    {
        for (const auto& m : rig.page.messages())
            if (m.kind == PageMessage::Kind::reply && m.callId == callId)
                reply = m.payload;
        return ! reply.isVoid();
    };
    // The reply reaches the page through the message loop once the file is decoded: a call that
    // had decoded it would be answered already.
    EXPECT_FALSE (answered()) << "the call does not decode";

    // While the loader decodes, other functions answer promptly, and the page hears its progress.
    int answeredWhileLoading = 0;
    double slowest = 0.0;
    while (! synth().model().sampleLoader.isIdle())
    {
        const auto asked = Clock::now();
        EXPECT_TRUE (isOkReply (rig.page.callAndWait ("sampleBrowserGetRoot", "{}")));
        slowest = std::max (slowest, std::chrono::duration<double> (Clock::now() - asked).count());
        ++answeredWhileLoading;
        rig.bridge().timerCallback();
        juce::Thread::sleep (20);
    }
    const auto loading = std::chrono::duration<double> (Clock::now() - started).count();
    EXPECT_GT (answeredWhileLoading, 0);
    // Answers that waited for the decoding would take about as long as it; on a loaded machine
    // half a second may pass for one answer that did not.
    EXPECT_LT (slowest, std::max (0.5, 0.5 * loading)) << "the load took " << loading << " s";
    bool progressed = false;
    for (const auto& event : rig.page.events ("state/sampleLoad"))
        progressed = progressed || (! (bool) event.payload["finished"] && (double) event.payload["progress"] > 0.0);
    EXPECT_TRUE (progressed) << "no progress reached the page";

    ASSERT_TRUE (pumpMessagesUntil (answered, 10000));
    EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    const auto& instrument = *synth().model().sampleInstrumentBank.getInstrument (synth().model().chains[0].nodes[instrumentNode].sampleInstrumentSlot);
    ASSERT_NE (instrument.sampleAudio, nullptr);
    EXPECT_EQ (instrument.sampleAudio->getNumSamples(), frames);
    EXPECT_TRUE (synth().model().sampleInstrumentEngine.hasVoices (synth().model().chains[0].nodes[instrumentNode].sampleInstrumentSlot));
}

// A file over the size cap is refused before anything is read.
TEST_F (SampleLoading, AFileOverTheSizeCapIsRefusedAtOnce)
{
    const auto file = root.getChildFile ("over.wav");
    ASSERT_TRUE (file.replaceWithData ("RIFF", 4));
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), maxSampleFileBytes + 1), 0);
    for (const char* function : { "sampleBrowserSelectForNode", "sampleBrowserPreviewPlay" })
    {
        SCOPED_TRACE (function);
        rig.page.clear();
        const auto reply = rig.call (function, oneLineJson (makeJsonObject ({ { "kind", "rack" }, { "nodeIdx", rackNode },
                                                                                { "path", file.getFullPathName() } })));
        EXPECT_EQ (replyError (reply), (juce::String (function) == "sampleBrowserPreviewPlay" ? "decode failed: " : "load failed: ")
                                           + rig.loadResult (file)["error"].toString());
        EXPECT_TRUE (rig.loadResult (file)["error"].toString().startsWith ("over.wav cannot be loaded: it is larger than 256.0 MiB"));
    }
}

// 22.05 kHz and 16 kHz MP3s load (their frames hold half as many samples as the header count
// assumed), and the preview's audio is let go once it ended.
TEST_F (SampleLoading, LowRateMp3sLoadAndAnEndedPreviewHoldsNoAudio)
{
    for (const double rate : { 22050.0, 16000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto mp3 = writeMp3File (root.getChildFile ("low" + juce::String ((int) rate) + ".mp3"), { ".wav", 1, rate, (int) rate, 16 });
        ASSERT_NE (mp3, juce::File()) << "lame is not installed";
        ASSERT_TRUE (isOkReply (select ("rack", rackNode, mp3)));
        // One second and what the encoder adds: its delay and padding, a few frames of 576
        // samples at these low rates (the header's count would have made it two seconds).
        const double durationMs = rig.loadResult (mp3)["data"]["durationMs"];
        EXPECT_GE (durationMs, 1000.0);
        EXPECT_LE (durationMs, 1000.0 + 6 * (rate < 32000.0 ? 576.0 : 1152.0) / rate * 1000.0);
    }

    auto& preview = synth().model().samplePreviewPlayer;
    const auto wav = writeAudioFile (root.getChildFile ("short.wav"), { ".wav", 1, 48000.0, 480, 16 });
    const auto reply = rig.call ("sampleBrowserPreviewPlay", oneLineJson (makeJsonObject ({ { "path", wav.getFullPathName() } })));
    EXPECT_NEAR ((double) reply["data"]["durationSec"], 0.01, 1.0e-9);
    EXPECT_EQ (preview.getNumHeldBuffers(), 1u);
    for (int i = 0; i < 4; ++i)
        rig.render();
    EXPECT_FALSE (preview.isActive());
    rig.bridge().timerCallback();
    EXPECT_EQ (preview.getNumHeldBuffers(), 0u);
}
} // namespace
} // namespace lumivarex
