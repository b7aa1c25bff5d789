// Harmonizer and Human Harmony over long runs: a minute each of noise, silence and a swept sine
// at ordinary and extreme settings, the end of the tail, knob modulation and reset without heap
// calls, and preparation again at another rate.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "graph/NodeFactories.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr int blockSize = 256;
constexpr double pi = 3.14159265358979323846;

// One setup to soak: the record to run and the notes held from the start. The tests build a new
// processor from it each time, so no case inherits sound from another.
struct HarmonyCase
{
    // Printed with failures, but also read by soakEveryCase: a name containing "extreme" or
    // "sixteen" gets the sixty-second run, so renaming a case can change how long it is tested.
    std::string name;
    NodeRecord record;
    // MIDI note numbers in any order. Empty means no held notes, passed on as a count of zero.
    std::vector<int32_t> held;
};

std::vector<HarmonyCase> harmonyCases()
{
    std::vector<HarmonyCase> cases;
    {
        auto r = makeHarmonizerNode();
        cases.push_back ({ "Harmonizer, tracked", r, {} });
    }
    {
        // Every sound-shaping setting at its edge, five held notes and their octaves.
        auto r = makeHarmonizerNode();
        // Copied whole over r.p, so the order of these eight values is the order of the node's
        // parameters. The hz_ fields are separate and are set one by one below.
        const float p[8] { 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 22.0f, 1.0f, 1.0f };
        std::copy (std::begin (p), std::end (p), r.p);
        r.hz_tuningMode = 2;
        r.hz_octaveOn = true;
        r.hz_noteShift = 12.0f;
        r.hz_warbleRate = 1.0f;
        r.hz_widenAmt = 1.0f;
        r.hz_filterHz = 50.0f;
        r.hz_resonance = 0.95f;
        // Unsorted on purpose of coverage: both ends of the MIDI range, 127 and 0, are here, and
        // neither comes in pitch order.
        cases.push_back ({ "Harmonizer, extreme", r, { 127, 120, 0, 64, 100 } });
    }
    {
        auto r = makeHarmonizerNode();
        r.p[2] = -1.0f;
        r.hz_tuningMode = 1;
        r.hz_pitchMono = 0;
        r.hz_noteShift = -12.0f;
        r.hz_filterHz = 18000.0f;
        cases.push_back ({ "Harmonizer, lowest fixed note", r, {} });
    }
    {
        auto r = makeHumanHarmonyNode();
        cases.push_back ({ "Human Harmony, a chord", r, { 60, 64, 67 } });
    }
    {
        auto r = makeHumanHarmonyNode();
        const float p[8] { 0.4f, 1.0f, 1.5f, 1.0f, 0.0f, 2.0f, 1.0f, 1.0f };
        std::copy (std::begin (p), std::end (p), r.p);
        std::vector<int32_t> all;
        for (int n = 0; n < 16; ++n)
            all.push_back (n * 8 + 7);   // 7 .. 127
        cases.push_back ({ "Human Harmony, sixteen voices", r, all });
    }
    {
        auto r = makeHumanHarmonyNode();
        r.p[4] = 1.0f;   // gate at its highest threshold
        // The soaks with sound still expect more than 0.01 from this case, so their input has to
        // open the gate at least once.
        cases.push_back ({ "Human Harmony, gated", r, { 0, 127 } });
    }
    return cases;
}

// Gives back a processor that has its notes but has not yet processed a sample.
std::unique_ptr<NodeProcessor> preparedFor (const HarmonyCase& c)
{
    auto p = makeProcessor();
    p->prepareForRecord (c.record, sr, blockSize);
    p->setHeldNotes (c.held.data(), static_cast<int> (c.held.size()));
    return p;
}

/** A sine sweeping up from 20 Hz to 20 kHz and back, over `seconds`, at half scale. */
struct Sweep
{
    // The phase carries over from block to block, so one Sweep serves one run and its blocks must
    // be asked for in order.
    double seconds, phase = 0.0;
    void fill (std::vector<float>& left, std::vector<float>& right, int block)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Time comes from the block number, which is right only while all blocks have the same
            // length: block 10 of 256 samples starts at 2560 / 48000 = 0.053 s.
            const double t = (static_cast<double> (block) * left.size() + i) / sr;
            // With seconds = 60, t = 30 gives u = 1 and 20 kHz; t = 45 gives u = 1.5, exponent 0.5
            // and about 632 Hz on the way down. A ten-second run ends at u = 1/3, which is 200 Hz.
            const double u = std::fmod (t / (seconds / 2.0), 2.0);   // 0..2: up, then down
            // Adding up phase steps keeps the sine continuous while its frequency moves; the sine
            // of frequency times time would not follow the sweep.
            phase += 2.0 * pi * 20.0 * std::pow (1000.0, u < 1.0 ? u : 2.0 - u) / sr;
            left[i] = right[i] = 0.5f * static_cast<float> (std::sin (phase));
        }
    }
};

using Fill = std::function<void (std::vector<float>&, std::vector<float>&, int)>;

/** A minute of one signal through the extreme cases, ten seconds through the others: clean
    output, bounded, and no heap call while processing. */
void soakEveryCase (const char* signal, const std::function<Fill()>& makeFill, bool silent, int onlyType = -1)
{
    for (const auto& c : harmonyCases())
    {
        // A negative onlyType lets every case through.
        if (onlyType >= 0 && c.record.type != onlyType)
            continue;
        const bool extreme = c.name.find ("extreme") != std::string::npos || c.name.find ("sixteen") != std::string::npos;
        auto proc = preparedFor (c);
        // makeFill is called once per case, so each case hears the same signal from its beginning,
        // with fresh noise or phase.
        const auto result = soakWith (*proc, c.record, sr, blockSize, extreme ? 60.0 : 10.0, makeFill());
        EXPECT_TRUE (result.samples.clean()) << c.name << " (" << signal << "): " << result.badSamples();
        EXPECT_EQ (result.allocations, 0u) << c.name << " (" << signal << ")";
        if (silent)
        {
            // Exactly zero, even with notes held: a voice may not sound, however faintly, without
            // input.
            EXPECT_EQ (result.largest, 0.0) << c.name;
        }
        else
        {
            EXPECT_LT (result.largest, 4.0) << c.name << " (" << signal << ")";
            // A muted output would pass the checks for clean and bounded samples, so some sound is
            // required too.
            EXPECT_GT (result.largest, 0.01) << c.name << " (" << signal << ")";
        }
    }
}
} // namespace

TEST (HarmonySoakTest, MinuteOfNoise)
{
    soakEveryCase ("noise", []
    {
        // Blocks 0 to 399 are full-scale noise and 400 to 599 silence, then it repeats: about 2.1
        // s on and 1.1 s off, so the cases also meet sudden stops and starts. The lambda is
        // mutable because the noise source advances inside it.
        return Fill ([noise = NoiseSource (777u)] (std::vector<float>& left, std::vector<float>& right, int b) mutable
                     { fillNoise (left, right, noise, (b / 200) % 3 == 2 ? 0.0f : 1.0f); });
    }, false);
}

TEST (HarmonySoakTest, MinuteOfSilence)
{
    soakEveryCase ("silence", []
    {
        return Fill ([] (std::vector<float>& left, std::vector<float>& right, int)
                     { std::fill (left.begin(), left.end(), 0.0f), std::fill (right.begin(), right.end(), 0.0f); });
    }, true);
}

// The sweep in two halves, one per node type, so that they can run side by side.
void soakWithSweep (int type)
{
    soakEveryCase ("sweep", []
    {
        return Fill ([sweep = Sweep { 60.0 }] (std::vector<float>& left, std::vector<float>& right, int b) mutable { sweep.fill (left, right, b); });
    }, false, type);
}

TEST (HarmonySoakTest, MinuteOfSweptSineThroughTheHarmonizer) { soakWithSweep (NodeType::Harmonizer); }

TEST (HarmonySoakTest, MinuteOfSweptSineThroughHumanHarmony) { soakWithSweep (NodeType::HumanHarmony); }

TEST (HarmonySoakTest, SilentOnceTheTailAndTheVoicesHaveEnded)
{
    for (const auto& c : harmonyCases())
    {
        // The processor must first be seen ringing; otherwise the later check that it has stopped
        // would prove nothing.
        auto proc = preparedFor (c);
        NoiseSource noise;
        Signal left (static_cast<size_t> (sr)), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.4f * static_cast<float> (std::sin (2.0 * pi * 196.0 * i / sr)) + noise.next (0.02f);
        runBlocks (*proc, c.record, sr, left, right, blockSize);
        EXPECT_TRUE (proc->isRinging (c.record)) << c.name;

        // The notes are let go and the input stops: within three seconds everything has ended.
        proc->setHeldNotes (nullptr, 0);
        // Human Harmony voices need the longest known wait: fading with a 150 ms time constant to
        // 1e-4 takes about 1.38 s, well within three seconds.
        Signal quietL (static_cast<size_t> (3.0 * sr), 0.0f), quietR (quietL.size(), 0.0f);
        runBlocks (*proc, c.record, sr, quietL, quietR, blockSize);
        EXPECT_FALSE (proc->isRinging (c.record)) << c.name;
        // Checked apart from isRinging, since a processor could report its end while still giving
        // out sound.
        EXPECT_TRUE (silentForASecond (*proc, c.record, sr, blockSize)) << c.name;
    }
}

TEST (HarmonySoakTest, ModulatedSettingsAndResetAllocateNothing)
{
    for (const auto& c : harmonyCases())
    {
        NodeRecord record = c.record;
        // Parameter 0 stays unmodulated; the other seven follow a curve that rises from 0 to 1 and
        // falls back.
        for (int i = 1; i < 8; ++i)
            record.paramMods[i] = makeCurve ({ { 0.0f, 0.0f }, { 50.0f, 1.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 0.5f, 50.0f);
        // Prepared with the modulated record, the same one processBlock receives below, not with
        // the plain c.record.
        auto proc = preparedFor ({ c.name, record, c.held });
        NoiseSource noise;
        Signal left (blockSize), right (blockSize);
        // Counting starts once the buffers and processor exist, so their own allocations are left
        // out.
        ScopedAllocationCounter counter;
        for (int b = 0; b < 400; ++b)
        {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = 0.5f * static_cast<float> (std::sin (2.0 * pi * 220.0 * (b * blockSize + (int) i) / sr)) + noise.next (0.05f);
            proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);
        }
        proc->reset();
        // Both engines are reset directly as well, whichever node type the case uses. The block
        // after them shows that processing resumes without a heap call.
        proc->creative.harmonizer.reset();
        proc->creative.humanHarmony.reset();
        proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);
        EXPECT_EQ (counter.count(), 0u) << c.name;
        EXPECT_TRUE (checkSamples (left).clean()) << c.name;
    }
}

TEST (HarmonySoakTest, ResetLeavesTheEnginesAsNew)
{
    // After a sung tone and a reset, a processor sounds exactly as one that never ran.
    for (const auto& c : harmonyCases())
    {
        auto used = preparedFor (c), fresh = preparedFor (c);
        Signal left (24000), right (24000);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.4f * static_cast<float> (std::sin (2.0 * pi * 196.0 * i / sr));
        // Kept because runBlocks writes its output over left and right; both processors later need
        // the untouched input.
        const Signal tone = left;
        runBlocks (*used, c.record, sr, left, right, blockSize);
        {
            ScopedAllocationCounter counter;
            used->reset();
            EXPECT_EQ (counter.count(), 0u) << c.name;
        }
        // Handed over again so that both processors start the comparison with the same held notes.
        used->setHeldNotes (c.held.data(), static_cast<int> (c.held.size()));
        Signal a = tone, aR = tone, b = tone, bR = tone;
        runBlocks (*used, c.record, sr, a, aR, blockSize);
        runBlocks (*fresh, c.record, sr, b, bR, blockSize);
        // Compared sample for sample without tolerance, so any filter, phase or voice state
        // surviving the reset shows up. The level check after it rules out two equal silences.
        EXPECT_EQ (a, b) << c.name;
        EXPECT_GT (rms (a), 0.001) << c.name;
    }
}

TEST (HarmonySoakTest, PreparedAgainAtAnotherRateWithoutHeapCallsOnTheAudioThread)
{
    for (const auto& c : harmonyCases())
    {
        const int type = c.record.type;
        auto proc = makeProcessor();
        Signal left (blockSize, 0.1f), right (blockSize, 0.1f);
        {
            // Never prepared: the node passes its input rather than allocate on the audio thread.
            ScopedAllocationCounter counter;
            proc->processBlock (left.data(), right.data(), blockSize, c.record, sr, nullptr, true);
            EXPECT_EQ (counter.count(), 0u) << c.name;
            EXPECT_EQ (left, Signal (blockSize, 0.1f)) << c.name;
        }
        // Two rates in a row: the second preparation has to replace the first, as the check for 96
        // kHz confirms.
        proc->prepareForType (type, 44100.0);
        proc->prepareForType (type, 96000.0);
        EXPECT_TRUE (proc->isPreparedFor (type, 96000.0)) << c.name;
        ScopedAllocationCounter counter;
        // Prepared for 96 kHz but run at 48 kHz: the processor must switch rate inside this call,
        // without the heap, and report 48 kHz afterwards. Only this step down in rate is covered
        // here.
        proc->processBlock (left.data(), right.data(), blockSize, c.record, sr, nullptr, true);
        EXPECT_EQ (counter.count(), 0u) << c.name;
        EXPECT_TRUE (proc->isPreparedFor (type, sr)) << c.name;
    }
}
} // namespace lumivarex::test
