// The offline renderer: timed notes and a test tone into a second synthesiser, the WAV it writes,
// the signal metrics of what it played, and the command-line tool built on it.

#include "engine/NoteQueues.h"
#include "support/FakeHostedPlugin.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/WavParsing.h"
#include "web/JsonValues.h"
#include "web/functions/OfflineRender.h"
#include "web/functions/SignalMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <unistd.h>

namespace lumivarex
{
namespace
{
using namespace test;

juce::AudioBuffer<float> stereo (int frames, std::function<float (int channel, int frame)> sample)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, sample (ch, i));
    return buffer;
}

juce::AudioBuffer<float> sine (int frames, double hz, double rate, float leftLevel, float rightLevel)
{
    return stereo (frames, [=] (int ch, int i)
    {
        return (ch == 0 ? leftLevel : rightLevel) * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
    });
}

double number (const juce::var& metrics, const juce::String& path)
{
    return (double) at (metrics, path);
}

//==============================================================================
TEST (SignalMetrics, SilenceAndTheTimeGrid)
{
    const auto metrics = computeSignalMetrics (stereo (48000, [] (int, int) { return 0.0f; }), 48000.0);
    EXPECT_EQ (keysOf (metrics).joinIntoString (","),
               "durationS,peakDbFs,rmsDbFs,leftRmsDb,rightRmsDb,stereoImbalanceDb,peakHz,dcOffset,nanCount,infCount,"
               "clipSamples,rmsTimeSeries,windows");
    EXPECT_EQ (number (metrics, "durationS"), 1.0);
    for (const auto* key : { "peakDbFs", "rmsDbFs", "leftRmsDb", "rightRmsDb" })
        EXPECT_EQ (number (metrics, key), -144.0) << key;
    EXPECT_EQ (number (metrics, "stereoImbalanceDb"), 0.0);
    EXPECT_EQ (number (metrics, "peakHz"), 11.71875) << "bin 1 of 4096 at 48 kHz";

    const auto series = at (metrics, "rmsTimeSeries");
    ASSERT_EQ (series.size(), 10);
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_NEAR ((double) series[k]["timeMs"], 100.0 * k, 1e-9);
        EXPECT_EQ ((double) series[k]["rmsDb"], -144.0);
    }
    const auto windows = at (metrics, "windows");
    ASSERT_EQ (windows.size(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR ((double) windows[k]["tStartS"], 0.125 * k, 1e-12);

    // 480 frames: too short for a 100 ms window or eight sections above 256 frames.
    const auto shortOne = computeSignalMetrics (stereo (480, [] (int, int) { return 0.0f; }), 48000.0);
    EXPECT_EQ (at (shortOne, "rmsTimeSeries").size(), 0);
    EXPECT_EQ (at (shortOne, "windows").size(), 0);

    EXPECT_EQ (keysOf (computeSignalMetrics (juce::AudioBuffer<float> (2, 0), 48000.0)).size(), 0);
}

TEST (SignalMetrics, LevelsBalanceAndFrequencyOfATone)
{
    // 1 kHz: full level left, half right; the mono mix is 0.75 of the sine.
    const double rate = 48000.0;
    const auto tone = sine (96000, 1000.0, rate, 0.8f, 0.4f);
    const auto metrics = computeSignalMetrics (tone, rate);

    const double mixAmplitude = 0.6;
    EXPECT_NEAR (number (metrics, "peakDbFs"), 20.0 * std::log10 (mixAmplitude), 0.01);
    EXPECT_NEAR (number (metrics, "rmsDbFs"), 20.0 * std::log10 (mixAmplitude / std::sqrt (2.0)), 0.01);
    EXPECT_NEAR (number (metrics, "leftRmsDb"), 20.0 * std::log10 (0.8 / std::sqrt (2.0)), 0.01);
    EXPECT_NEAR (number (metrics, "stereoImbalanceDb"), 20.0 * std::log10 (2.0), 0.01);
    EXPECT_NEAR (number (metrics, "dcOffset"), 0.0, 1e-4);
    EXPECT_NEAR (number (metrics, "peakHz"), 1000.0, rate / 4096.0);
    EXPECT_EQ ((int) at (metrics, "clipSamples"), 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR ((double) at (metrics, "windows." + juce::String (k) + ".peakHz"), 1000.0, rate / 4096.0) << k;
}

TEST (SignalMetrics, ClippingAndInvalidSamplesAreCounted)
{
    // Mono mix values: 1.0 clips, 0.999 does not; -1.5 clips; NaN and infinity are counted and
    // left out of the sums, while the RMS still divides by every frame.
    const float values[] { 1.0f, 0.999f, -1.5f, std::nanf (""), INFINITY, 0.5f, 0.0f, 0.0f };
    const auto buffer = stereo (8, [&] (int, int i) { return values[i]; });
    const auto metrics = computeSignalMetrics (buffer, 48000.0);
    EXPECT_EQ ((int) at (metrics, "clipSamples"), 2);
    EXPECT_EQ ((int) at (metrics, "nanCount"), 1);
    EXPECT_EQ ((int) at (metrics, "infCount"), 1);
    EXPECT_NEAR (number (metrics, "peakDbFs"), 20.0 * std::log10 (1.5), 1e-4);
    const double sumSquares = 1.0 + 0.999 * 0.999 + 2.25 + 0.25;
    EXPECT_NEAR (number (metrics, "rmsDbFs"), 20.0 * std::log10 (std::sqrt (sumSquares / 8.0)), 1e-4);
    EXPECT_NEAR (number (metrics, "dcOffset"), (1.0 + 0.999 - 1.5 + 0.5) / 8.0, 1e-6);
}

TEST (SignalMetrics, DominantFrequencyTransformSizeAndTies)
{
    const double rate = 48000.0;
    std::vector<float> x (5000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (juce::MathConstants<double>::twoPi * 3000.0 * (double) i / rate);

    EXPECT_EQ (findDominantFrequency (x.data(), 63, rate), 0.0f);
    // 3000 Hz sits on bin 4 of 64 (750 Hz bins), bin 256 of 4096.
    EXPECT_EQ (findDominantFrequency (x.data(), 100, rate), 3000.0f);
    EXPECT_EQ (findDominantFrequency (x.data(), 5000, rate), 3000.0f);

    const std::vector<float> silence (4096, 0.0f);
    EXPECT_EQ (findDominantFrequency (silence.data(), 4096, rate), (float) (rate / 4096.0));
}

//==============================================================================
TEST (OfflineRender, NoteEventsAreReadWithTheirDefaultsAndLimits)
{
    struct Case
    {
        const char* json;
        bool accepted;
        std::array<uint8_t, 3> message;
        double atMs;
    };
    const Case cases[] {
        { R"({})", true, { 0x90, 60, 100 }, 0.0 },
        { R"(5)", true, { 0x90, 60, 100 }, 0.0 },
        { R"({"atMs": 12.5, "type": "noteOff", "midi": 61, "velocity": 90})", true, { 0x80, 61, 0 }, 12.5 },
        { R"({"midi": 300})", true, { 0x90, 44, 100 }, 0.0 },
        { R"({"velocity": 200})", true, { 0x90, 60, 127 }, 0.0 },
        { R"({"velocity": 300})", true, { 0x90, 60, 44 }, 0.0 },
        { R"({"type": "noteon"})", false, {}, 0.0 },
        { R"({"type": "NoteOff"})", false, {}, 0.0 },
        { R"({"type": "cc"})", false, {}, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto event = parseTestMidiEvent (juce::JSON::parse (c.json));
        ASSERT_EQ (event.has_value(), c.accepted);
        if (! c.accepted)
            continue;
        EXPECT_EQ (event->message, c.message);
        EXPECT_EQ (event->atMs, c.atMs);
    }

    const auto events = parseTestMidiEvents (juce::JSON::parse (R"([{"atMs": 500, "type": "noteOff"}, {"atMs": 0}, {"type": "x"}])"));
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].message[0], 0x90);
    EXPECT_EQ (events[1].atMs, 500.0);
    EXPECT_TRUE (parseTestMidiEvents (juce::JSON::parse (R"({"atMs": 0})")).empty());
}

/** A unity-gain effect that notes where each event of the render landed and how long each block was. */
struct EventLog : FakeHostedPlugin
{
    EventLog() : FakeHostedPlugin (2, 2) {}

    struct Landed
    {
        int frame;
        int status;
    };
    std::vector<Landed> events;
    std::vector<int> blocks;
    int frame = 0;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto m : midi)
            events.push_back ({ frame + m.samplePosition, m.getMessage().getRawData()[0] });
        blocks.push_back (buffer.getNumSamples());
        frame += buffer.getNumSamples();
        FakeHostedPlugin::processBlock (buffer, midi);
    }
};

TEST (OfflineRender, EventsLandOnTheirFrameAndTheInputPassesThrough)
{
    EventLog log;
    const auto events = parseTestMidiEvents (juce::JSON::parse (R"([{"atMs": 500, "type": "noteOff"}, {"atMs": 0},
                                                                   {"atMs": 10.01}, {"atMs": -5}, {"atMs": 1000}])"));
    // A mono input is played into both channels.
    juce::AudioBuffer<float> input (1, 47000);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, (float) i / 65536.0f);

    const auto result = renderOffline (log, events, 1.0f, 48000.0, 512, &input);
    ASSERT_EQ (result.getNumSamples(), 48000);
    ASSERT_EQ (result.getNumChannels(), 2);

    // -5 ms lands at 0, 10.01 ms at frame 480 (480.48 rounded), 500 ms at 24000; 1000 ms is past the end.
    ASSERT_EQ (log.events.size(), 4u);
    EXPECT_EQ (log.events[0].frame, 0);
    EXPECT_EQ (log.events[1].frame, 0);
    EXPECT_EQ (log.events[2].frame, 480);
    EXPECT_EQ (log.events[3].frame, 24000);
    EXPECT_EQ (log.events[3].status, 0x80);

    EXPECT_EQ (log.blocks.size(), 94u);   // 93 of 512 and one of 384
    EXPECT_EQ (log.blocks.back(), 48000 - 93 * 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (result.getSample (ch, 46999), 46999.0f / 65536.0f) << ch;
        EXPECT_EQ (result.getSample (ch, 47000), 0.0f) << "past the input's end " << ch;
    }
}

//==============================================================================
struct RenderPage : TestModeOn, FunctionPage
{
    juce::var render (const juce::String& args) { return call ("testHarness/renderAudio", args); }

    // An empty render folder, and a folder outside it holding a file no render may touch.
    void makeFolders()
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (victim.replaceWithText ("not a render"));
    }

    const juce::File folder = getRenderFolder();
    const juce::File outside = getTestHome().getChildFile ("outside");
    const juce::File victim = outside.getChildFile ("victim.wav");
};

TEST (OfflineRender, RefusedRenders)
{
    RenderPage page;
    struct Case
    {
        NativeArgs args;
        juce::String error;
    };
    const Case cases[] {
        { NativeArgs {}, "missing args" },
        { NativeArgs { 3 }, "missing args" },
        { NativeArgs { juce::JSON::parse ("{}") }, "seconds must be > 0" },
        { NativeArgs { juce::JSON::parse (R"({"seconds": -1})") }, "seconds must be > 0" },
        { NativeArgs { juce::JSON::parse (R"({"seconds": 0})") }, "seconds must be > 0" },
        { NativeArgs { juce::JSON::parse (R"({"seconds": 0.1, "blockSize": 0})") }, "blockSize must be 1 to 65536" },
        { NativeArgs { juce::JSON::parse (R"({"seconds": 0.1, "sampleRate": 0})") }, "sampleRate must be above 5 and at most 768000" },
        { NativeArgs { juce::JSON::parse (R"({"seconds": 100000})") }, "seconds too long: at most 33554432 frames" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (replyError (page.call ("testHarness/renderAudio", c.args)), c.error) << oneLineJson (c.args[0]);

    // A folder where the file should be: nothing can be written there.
    const auto blocked = getRenderFolder().getChildFile ("render-blocked");
    ASSERT_TRUE (blocked.createDirectory());
    const auto reply = page.render (R"({"seconds": 0.01, "wavPath": ")" + blocked.getFullPathName() + "\"}");
    EXPECT_EQ (replyError (reply), "failed to write wav: " + blocked.getFullPathName());
    blocked.deleteRecursively();
}

// The page names the file; it lands inside the render folder or nowhere: not above it by "..",
// not elsewhere by an absolute path, and not through a link planted inside it.
TEST (OfflineRender, TheWavPathStaysInsideTheRenderFolder)
{
    RenderPage page;
    ASSERT_NO_FATAL_FAILURE (page.makeFolders());
    const auto& [folder, outside, victim] = std::tie (page.folder, page.outside, page.victim);
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("planted"), true));
    ASSERT_TRUE (victim.createSymbolicLink (folder.getChildFile ("linked.wav"), true));

    for (const auto& refused : { juce::String ("../escaped.wav"), juce::String ("sub/../../escaped.wav"), juce::String ("../../outside/x.wav"),
                                 outside.getChildFile ("absolute.wav").getFullPathName(), getTestHome().getChildFile ("escaped.wav").getFullPathName(),
                                 folder.getChildFile ("../escaped.wav").getFullPathName(), juce::String ("planted/x.wav"),
                                 juce::String ("linked.wav") })
    {
        const auto reply = page.render (oneLineJson (makeJsonObject ({ { "seconds", 0.01 }, { "wavPath", refused } })));
        EXPECT_EQ (replyError (reply), "wavPath must lie inside the render folder: " + refused) << refused;
    }
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 1) << "nothing was written outside";
    EXPECT_EQ (victim.loadFileAsString(), "not a render");
    EXPECT_FALSE (folder.getSiblingFile ("escaped.wav").exists());
    EXPECT_FALSE (getTestHome().getChildFile ("escaped.wav").exists());

    // Inside it, in folders of its own or named in full, a render is written.
    for (const auto& inside : { juce::String ("takes/one.wav"), folder.getChildFile ("two.wav").getFullPathName() })
    {
        const auto reply = page.render (oneLineJson (makeJsonObject ({ { "seconds", 0.01 }, { "wavPath", inside } })));
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        const juce::File written (reply["data"]["wavPath"].toString());
        EXPECT_TRUE (written.isAChildOf (folder)) << written.getFullPathName();
        EXPECT_TRUE (parseWavFile (written).has_value());
    }
    folder.deleteRecursively();
    outside.deleteRecursively();
}

// A name in the render folder that is a hard link to a file elsewhere shares that file's content:
// the render replaces the name and leaves the other file as it was. A render folder that is
// itself a link (or lies in one) leads elsewhere: nothing is written there.
TEST (OfflineRender, AHardLinkInTheRenderFolderOrALinkedRenderFolderLeavesFilesElsewhereAlone)
{
    RenderPage page;
    ASSERT_NO_FATAL_FAILURE (page.makeFolders());
    const auto& [folder, outside, victim] = std::tie (page.folder, page.outside, page.victim);
    const auto planted = folder.getChildFile ("planted.wav");
    ASSERT_EQ (::link (victim.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);

    const auto reply = page.render (R"({"seconds": 0.01, "wavPath": "planted.wav"})");
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    EXPECT_EQ (victim.loadFileAsString(), "not a render") << "the render was written through the hard link";
    EXPECT_TRUE (parseWavFile (planted).has_value());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << "no temporary file is left";

    // The render folder, or the folder it lies in, made a link to the outside folder.
    for (const auto& linked : { folder, folder.getParentDirectory() })
    {
        getRenderFolder().getParentDirectory().getParentDirectory().getChildFile ("tasks").deleteRecursively();
        ASSERT_TRUE (linked.getParentDirectory().createDirectory());
        ASSERT_TRUE (outside.createSymbolicLink (linked, true));
        for (const auto& wavPath : { juce::String(), juce::String ("through-link.wav"), getRenderFolder().getChildFile ("named.wav").getFullPathName() })
        {
            const auto refused = page.render (oneLineJson (makeJsonObject ({ { "seconds", 0.01 }, { "wavPath", wavPath } })));
            EXPECT_EQ (replyError (refused), "wavPath must lie inside the render folder: " + wavPath) << linked.getFullPathName() << " " << wavPath;
        }
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing was written outside";
        linked.deleteFile();
    }
    EXPECT_EQ (victim.loadFileAsString(), "not a render");
    getRenderFolder().getParentDirectory().deleteRecursively();
    outside.deleteRecursively();
}

TEST (OfflineRender, ADefaultRenderGoesToTheUsersRenderFolder)
{
    RenderPage page;
    juce::MemoryBlock stateBefore;
    page.processor->getStateInformation (stateBefore);

    const auto reply = page.render (R"({"seconds": 1})");
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    EXPECT_EQ (keysOf (reply["data"]).joinIntoString (","), "wavPath,metrics");

    const juce::File file (reply["data"]["wavPath"].toString());
    EXPECT_EQ (file.getParentDirectory(), getRenderFolder());
    EXPECT_TRUE (file.isAChildOf (getTestHome())) << "inside the user's own folders";
    const auto name = file.getFileName();
    EXPECT_TRUE (name.matchesWildcard ("pw-render-????????-????-????-????-????????????.wav", false)) << name;
    EXPECT_EQ (name, name.toLowerCase());

    const auto wav = parseWavFile (file);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->channels, 2);
    EXPECT_EQ (wav->bitsPerSample, 24);
    EXPECT_EQ (wav->sampleRate, 48000);
    EXPECT_EQ (wav->frames(), 48000);
    EXPECT_EQ (number (reply, "data.metrics.durationS"), 1.0);
    EXPECT_EQ (at (reply, "data.metrics.rmsTimeSeries").size(), 10);
    EXPECT_EQ (at (reply, "data.metrics.windows").size(), 8);

    // The live synthesiser is only read.
    juce::MemoryBlock stateAfter;
    page.processor->getStateInformation (stateAfter);
    EXPECT_TRUE (stateAfter == stateBefore);
    file.deleteFile();
}

TEST (OfflineRender, TheLiveSoundIsRenderedInANewFolderAndReplacesAnOldFile)
{
    RenderPage page;
    const auto folder = getRenderFolder().getChildFile ("render-new").getChildFile ("deeper");
    folder.getParentDirectory().deleteRecursively();
    const auto file = folder.getChildFile ("a4.wav");

    // A held A4 through oscillator 0, whose level the live synthesiser sets.
    page.setParameter ("osc_1_level", 0.5f);
    const juce::String args = R"({"seconds": 0.5, "sampleRate": 44100, "blockSize": 300,
                                  "midi": [{"atMs": 0, "midi": 69}], "wavPath": ")" + file.getFullPathName() + "\"}";
    const auto reply = page.render (args);
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);

    const auto wav = parseWavFile (file);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->sampleRate, 44100);
    EXPECT_EQ (wav->frames(), 22050);
    const auto& left = wav->samples[0];
    const std::vector<float> settled (left.begin() + 4410, left.end());
    EXPECT_NEAR (frequencyByZeroCrossings (settled, 44100.0), 440.0, 2.0);
    EXPECT_GT (rms (settled), 0.01);
    EXPECT_TRUE (checkSamples (left).clean());
    EXPECT_EQ ((int) at (reply, "data.metrics.nanCount"), 0);
    EXPECT_NEAR (number (reply, "data.metrics.peakHz"), 440.0, 44100.0 / 4096.0);

    // Rendering again to the same path replaces the file, silence this time.
    const auto quiet = page.render (R"({"seconds": 0.1, "wavPath": ")" + file.getFullPathName() + "\"}");
    ASSERT_TRUE (isOkReply (quiet));
    const auto second = parseWavFile (file);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->frames(), 4800);
    EXPECT_EQ (peak (second->samples[0]), 0.0);
    folder.getParentDirectory().deleteRecursively();
}

TEST (OfflineRender, SuppressedNotesAndTheKeyboardFlagHoldNotesBackAsLive)
{
    RenderPage page;
    const juce::String notes = R"({"seconds": 0.2, "midi": [{"midi": 69}], "wavPath": "suppressed.wav"})";
    const auto level = [&] { return number (page.render (notes), "data.metrics.peakDbFs"); };

    EXPECT_GT (level(), -40.0);
    setNoteSuppressed (page.processor->engine().suppressedNotes, 69, true);
    EXPECT_EQ (level(), -144.0);
    setNoteSuppressed (page.processor->engine().suppressedNotes, 69, false);
    page.processor->engine().keyboardNotesEnabled.store (false);
    EXPECT_EQ (level(), -144.0);
}

TEST (OfflineRender, TheTestToneIsAHalfLevelSineOnBothChannels)
{
    const auto tone = makeTestTone (1000.0, 0.5f, 48000.0);
    ASSERT_EQ (tone.getNumChannels(), 2);
    ASSERT_EQ (tone.getNumSamples(), 24000);
    const Signal left (tone.getReadPointer (0), tone.getReadPointer (0) + 24000);
    const Signal right (tone.getReadPointer (1), tone.getReadPointer (1) + 24000);
    EXPECT_EQ (left, right);
    EXPECT_NEAR (peak (left), 0.5, 1e-4);
    EXPECT_NEAR (rms (left), 0.5 / std::sqrt (2.0), 1e-4);
    EXPECT_NEAR (frequencyByZeroCrossings (left, 48000.0), 1000.0, 1.0);
    EXPECT_EQ (tone.getSample (0, 0), 0.0f);
    EXPECT_EQ (makeTestTone (1000.0, 0.00001f, 48000.0).getNumSamples(), 1) << "never empty";
}

//==============================================================================
TEST (RenderTool, RendersSimpleSineWithAMiddleC)
{
    // A freshly installed synthesiser: its factory library holds "Simple Sine".
    clearTestHome();
    const auto out = getTestHome().getChildFile ("c4.wav");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { LUMIVAREX_RENDER_TOOL, "--preset", "Simple Sine", "--seconds", "1",
                                                 "--out", out.getFullPathName() },
                             juce::ChildProcess::wantStdOut));
    const auto printed = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << printed;

    const auto data = juce::JSON::parse (printed);
    ASSERT_TRUE (data.isObject()) << printed;
    EXPECT_EQ (data["wavPath"].toString(), out.getFullPathName());
    const auto metrics = data["metrics"];
    EXPECT_EQ ((int) metrics["nanCount"], 0);
    EXPECT_EQ ((int) metrics["infCount"], 0);
    EXPECT_EQ ((int) metrics["clipSamples"], 0);
    EXPECT_GT ((double) metrics["rmsDbFs"], -40.0);
    EXPECT_NEAR ((double) metrics["peakHz"], 261.63, 48000.0 / 4096.0);

    const auto wav = parseWavFile (out);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->frames(), 48000);
    EXPECT_NEAR (frequencyByZeroCrossings (wav->samples[0], 48000.0), 261.63, 1.0);
}

TEST (RenderTool, RefusesWhatItCannotRender)
{
    for (const auto& args : { juce::StringArray { "--preset", "No Such Preset" }, juce::StringArray { "--seconds", "0" },
                              juce::StringArray { "--midi", "{}" }, juce::StringArray { "--bogus", "1" },
                              juce::StringArray { "--seconds" } })
    {
        juce::ChildProcess tool;
        juce::StringArray command { LUMIVAREX_RENDER_TOOL };
        command.addArray (args);
        ASSERT_TRUE (tool.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
        const auto printed = tool.readAllProcessOutput();
        ASSERT_TRUE (tool.waitForProcessToFinish (60000));
        EXPECT_EQ (tool.getExitCode(), 1u) << args.joinIntoString (" ");
        EXPECT_TRUE (printed.contains ("usage: lumivarex_render")) << printed;
    }
}
} // namespace
} // namespace lumivarex
