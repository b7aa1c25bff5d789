// Every Reverb and "- K" node type: silence after the tail, a minute of noise at extreme settings
// without NaN, infinity or denormals, no allocation while processing, and a re-preparation at a
// new rate.

#include "dsp/NodeProcessor.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr int blockSize = 256;

// One node type with two parameter sets: the tail, modulation and preparation tests use the
// typical one, the noise soak the extreme one.
struct TypeCase
{
    const char* name;
    NodeRecord typical;   // ordinary settings with a tail
    NodeRecord extreme;   // settings at the edges of their ranges
    // Has to cover the decay of the typical settings only. Changing those settings may need a new
    // value here.
    double tailSeconds;   // silence expected after this long
};

// Builds the table anew on each call. A new node type is covered by all the loops below once it
// has a row here.
std::vector<TypeCase> typeCases()
{
    return {
        { "Reverb", makeNode (NodeType::Reverb, { 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f }),
          makeNode (NodeType::Reverb, { 1.0f, 60.0f, 2.0f, 500.0f, 0.0f, 1.0f, 10.0f, 1.0f }), 3.0 },
        { "Delay - K", makeNode (NodeType::DelayK, { 0.2f, 0.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f }),
          makeNode (NodeType::DelayK, { 0.0f, 0.0f, 9.0f, 1.0f, -1.0f, 1.0f, 1.0f, 1.0f }), 40.0 },
        { "Reverb - K", makeNode (NodeType::ReverbK, { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f }),
          makeNode (NodeType::ReverbK, { 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f }), 45.0 },
        { "Stereo - K", makeNode (NodeType::StereoK, { 0.7f, 0.2f, 0.0f }),
          makeNode (NodeType::StereoK, { 1.0f, -1.0f, 3.0f }), 0.1 },
        { "3-Band EQ - K", makeNode (NodeType::ThreeBandEqK, { 6.0f, -3.0f, 4.0f, 220.0f, 2200.0f }),
          makeNode (NodeType::ThreeBandEqK, { 25.0f, -25.0f, 25.0f, 20.0f, 20000.0f }), 0.5 },
        { "Chorus - K", makeNode (NodeType::ChorusK, { 7.0f, 0.8f, 0.5f, 1.0f, 0.5f, 2.0f }),
          makeNode (NodeType::ChorusK, { 30.0f, 10.0f, 1.0f, 1.0f, 1.0f, 4.0f }), 0.2 },
        { "Compressor - K", makeNode (NodeType::CompressorK, { 0.0f, 10.0f, 0.1f, 0.3f, 0.5f, 1.0f, 0.0f, 1.0f }),
          makeNode (NodeType::CompressorK, { 2.0f, 1.0f, 0.01f, 0.0f, 2.0f, 2.0f, 0.0f, 1.0f }), 0.1 },
        { "Distortion - K", makeNode (NodeType::DistortionK, { 3.0f, 0.2f, 0.3f, 1.0f, 0.7f, 1.0f }),
          makeNode (NodeType::DistortionK, { 15.0f, 1.0f, 1.0f, 4.0f, 1.0f, 1.0f }), 0.5 },
        { "Dynamics - K", makeNode (NodeType::DynamicsK, { 0.0f, 0.0f, -40.0f, 0.5f, -10.0f, 0.3f, 6.0f, 1.0f }),
          makeNode (NodeType::DynamicsK, { 24.0f, 24.0f, 0.0f, 30.0f, -80.0f, 0.0f, 24.0f, 1.0f }), 0.2 },
        { "Faturator - K", makeNode (NodeType::FaturatorK, { 0.5f, 0.0f, 0.3f, 0.5f, 1.0f }),
          makeNode (NodeType::FaturatorK, { 1.0f, 0.0f, -1.0f, 1.0f, 1.0f }), 0.2 },
        { "Filter - K", makeNode (NodeType::FilterK, { 0.0f, 800.0f, 4.0f, 0.0f, 2.0f }),
          makeNode (NodeType::FilterK, { 2.0f, 20.0f, 36.0f, 12.0f, 6.0f }), 3.0 },
        { "Flanger - K", makeNode (NodeType::FlangerK, { 1.0f, 3.0f, 0.3f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f }),
          makeNode (NodeType::FlangerK, { 10.0f, 10.0f, 10.0f, 1.0f, 10.0f, 0.999f, 1.0f, 1.0f }), 3.0 },
    };
}

// Feeds half a second of noise, then silence for the type's tail time, and then asks for one fully
// silent second. The same processor and record are used throughout, so delay lines and filter
// states carry over from step to step.
TEST (KFamilySoakTest, SilenceAfterTheTail)
{
    for (const auto& c : typeCases())
    {
        auto proc = makeProcessor();
        proc->prepareForRecord (c.typical, sr, blockSize);
        NoiseSource noise;
        std::vector<float> left (static_cast<size_t> (0.5 * sr)), right (left.size());
        fillNoise (left, right, noise, 0.5f);
        runBlocks (*proc, c.typical, sr, left, right, blockSize);

        // Silence until the tail has ended, then one more second that must be silent.
        const auto tail = static_cast<size_t> (c.tailSeconds * sr);
        // The buffers are processed in place and their output is dropped. For Reverb - K, 45 s are
        // 2,160,000 samples per channel.
        std::vector<float> quietL (tail, 0.0f), quietR (tail, 0.0f);
        runBlocks (*proc, c.typical, sr, quietL, quietR, blockSize);
        EXPECT_TRUE (silentForASecond (*proc, c.typical, sr, blockSize)) << c.name;
    }
}

TEST (KFamilySoakTest, MinuteOfNoiseAtExtremeSettingsStaysFiniteWithoutAllocating)
{
    for (const auto& c : typeCases())
    {
        // A new processor for each type, so no state from the previous soak can hide or cause a
        // failure.
        auto proc = makeProcessor();
        proc->prepareForRecord (c.extreme, sr, blockSize);
        // 60 s at 48 kHz in blocks of 256 samples are 11,250 blocks. The result carries the sample
        // checks, the largest value and the allocation count together.
        const auto soak = soakWithNoise (*proc, c.extreme, sr, blockSize, 60.0);
        EXPECT_TRUE (soak.samples.clean()) << c.name << ": " << soak.badSamples();
        EXPECT_LT (soak.largest, 1.0e9) << c.name;   // Filter - K at Q 36 × 6 sections resonates by about +187 dB
        EXPECT_EQ (soak.allocations, 0u) << c.name;
    }
}

TEST (KFamilySoakTest, ModulatedSettingsAndResetAllocateNothing)
{
    for (const auto& c : typeCases())
    {
        NodeRecord record = c.typical;
        // Parameter 0 gets an LFO whose curve rises from 0 to 100 at the midpoint and falls back.
        // It is attached before prepareForRecord, so preparation sees the modulated record.
        record.paramMods[0] = makeCurve ({ { 0.0f, 0.0f }, { 50.0f, 100.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 0.5f, 50.0f);
        auto proc = makeProcessor();
        proc->prepareForRecord (record, sr, blockSize);
        NoiseSource noise;
        std::vector<float> left (blockSize), right (blockSize);
        // Starts after the processor and the buffers exist, so their memory is not counted. From
        // here to the count check, nothing in the loop may allocate, the noise helper included.
        ScopedAllocationCounter counter;
        // 100 blocks of 256 samples are about 0.53 s of modulated sound.
        for (int b = 0; b < 100; ++b)
        {
            fillNoise (left, right, noise, 0.5f);
            proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);
        }
        // Both calls stay inside the counted range: they too must get by without memory.
        proc->reset();
        proc->invalidateParameterCache();
        EXPECT_EQ (counter.count(), 0u) << c.name;
        // Looks at the last block only, and comes after the count has been read, so anything this
        // check allocates does not matter.
        EXPECT_TRUE (checkSamples (left).clean()) << c.name;
    }
}

// Goes through the preparation states in order: never prepared, prepared at 44.1 kHz, raised to 96
// kHz, then lowered by a block. The order matters, since the last step relies on the memory taken
// for 96 kHz.
TEST (KFamilySoakTest, NewRateIsPreparedOnTheMessageThreadAndUnpreparedPasses)
{
    for (const auto& c : typeCases())
    {
        const int type = c.typical.type;
        auto proc = makeProcessor();
        // Never prepared: the audio thread may not allocate, so the node passes its input.
        std::vector<float> left (blockSize, 0.25f), right (blockSize, -0.25f);
        {
            // The inner scope ends this counter before the preparation calls below, which are
            // allowed to allocate.
            ScopedAllocationCounter counter;
            proc->processBlock (left.data(), right.data(), blockSize, c.typical, sr, nullptr, true);
            EXPECT_EQ (counter.count(), 0u) << c.name;
        }
        // Exact equality: the input must pass unchanged, not scaled or mixed.
        EXPECT_EQ (left[10], 0.25f) << c.name;
        // A block at a rate the node was never prepared for must not mark it as prepared.
        EXPECT_FALSE (proc->isPreparedFor (type, sr)) << c.name;

        proc->prepareForType (type, 44100.0);
        EXPECT_TRUE (proc->isPreparedFor (type, 44100.0)) << c.name;
        // Going up in rate is done here, outside any counter, because longer buffers may be
        // needed: one second is 44100 samples at the first rate and 96000 at this one.
        proc->prepareForType (type, 96000.0);
        EXPECT_TRUE (proc->isPreparedFor (type, 96000.0)) << c.name;
        // Back down to a lower rate needs no memory, so even a block may do it.
        std::vector<float> l2 (blockSize, 0.1f), r2 (blockSize, 0.1f);
        // Created after l2 and r2, so only the block itself is counted.
        ScopedAllocationCounter counter;
        proc->processBlock (l2.data(), r2.data(), blockSize, c.typical, 44100.0, nullptr, true);
        EXPECT_EQ (counter.count(), 0u) << c.name;
        // The block has moved the node to 44.1 kHz by itself, with no call to prepareForType.
        EXPECT_TRUE (proc->isPreparedFor (type, 44100.0)) << c.name;
    }
}

TEST (KFamilySoakTest, MovingAProcessorMovesItsEngines)
{
    // A delay of 0.01 s, 480 samples at 48 kHz, with no feedback and mix 1, so the output holds
    // the echo alone.
    const auto record = makeNode (NodeType::DelayK, { 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
    auto proc = makeProcessor();
    proc->prepareForRecord (record, sr, blockSize);
    std::vector<float> left (blockSize), right (blockSize);
    // The impulse goes in during the first block of 256 samples, and its echo is due only after
    // that block, so it is still inside the delay line when the processor is moved.
    left[0] = right[0] = 1.0f;
    proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);

    // The move has to take the engine with its stored samples, not build an empty one.
    auto moved = std::make_unique<NodeProcessor> (std::move (*proc));
    std::vector<float> l2 (blockSize * 2), r2 (blockSize * 2);
    moved->processBlock (l2.data(), r2.data(), blockSize, record, sr, nullptr, true);
    moved->processBlock (l2.data() + blockSize, r2.data() + blockSize, blockSize, record, sr, nullptr, true);
    // The echo comes 487 samples after the impulse: 480 of delay, 6 of read offset and 1 from the
    // write order. The first block used 256 of them, so it appears at index 231 of the new buffer.
    EXPECT_NEAR (l2[487 - blockSize], 1.0f, 1e-6f);   // the echo written before the move
    // The engine has one owner: after the move the source holds none, and it must report itself as
    // unprepared.
    EXPECT_EQ (proc->kEngines.delay, nullptr);
    EXPECT_FALSE (proc->isPreparedFor (NodeType::DelayK, sr));
}
} // namespace
} // namespace lumivarex::test
