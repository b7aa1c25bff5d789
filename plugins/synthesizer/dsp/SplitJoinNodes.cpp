/*
 * Connects the two split nodes, the join node and the stereo splitter to the node processor. The
 * split rack engine and the crossover are held through atomic pointers: each is fully set up
 * before a release store publishes it, and the audio functions load the pointer and cope with
 * null. fillRows enters the hooks for the two split types, while the multi-output split, join and
 * splitter functions are called directly with three-element arrays. Parameter slots are read after
 * any per-sample modulation has been applied.
 */
#include "dsp/SplitJoinNodes.h"

#include "dsp/FxSplitCrossover.h"
#include "dsp/NodeProcessor.h"
#include "dsp/SplitRackEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumivarex
{
SplitJoinEngines::~SplitJoinEngines() { destroy(); }

SplitJoinEngines& SplitJoinEngines::operator= (SplitJoinEngines&& other) noexcept
{
    if (this != &other)
    {
        // take overwrites the pointers without deleting what they held, so the old engines must go
        // first or they would leak.
        destroy();
        take (other);
    }
    return *this;
}

void SplitJoinEngines::take (SplitJoinEngines& other) noexcept
{
    splitRack.store (other.splitRack.exchange (nullptr), std::memory_order_release);
    crossover.store (other.crossover.exchange (nullptr), std::memory_order_release);
}

void SplitJoinEngines::destroy() noexcept
{
    // Exchanging with null before the delete leaves nothing to free twice if destroy runs again
    // from the destructor.
    delete splitRack.exchange (nullptr);
    delete crossover.exchange (nullptr);
}

namespace
{
// A slot above zero wins over the record's field, and the result is held to 20..20000. Slot 0 with
// field 250 gives 250; slot 5 gives 20.
float pickFrequency (float slot, float field) noexcept
{
    return std::clamp (slot > 0.0f ? slot : field, 20.0f, 20000.0f);
}

//======================================================================================
// FX Split (37)

void fxSplitBlock (NodeProcessor& p, int n, const NodeRecord& r, double) noexcept
{
    if (auto* engine = p.splitJoin.getSplitRack())
    {
        engine->setTempo (p.getHostTempo());
        engine->beginBlock (n, readSplitParams (r, p.getParams()), p.heldNotes, p.heldNoteCount);
    }
}

StereoSample fxSplitSample (NodeProcessor& p, StereoSample in, const NodeRecord& r, double) noexcept
{
    auto* engine = p.splitJoin.getSplitRack();
    return engine != nullptr ? engine->process (in, readSplitParams (r, p.getParams())) : in;
}

// The rack engine is made by rack synchronisation; preparing the node moves it to the host's rate.
bool prepareSplitRack (NodeProcessor& p, double sr, int maxBlockSize, bool mayAllocate)
{
    auto* engine = p.splitJoin.getSplitRack();
    // Without an engine there is nothing to prepare, and an engine already at this rate keeps its
    // state. Both count as success, so neither asks for another try with allocation allowed.
    if (engine == nullptr || engine->sampleRate == sr)
        return true;
    if (! mayAllocate)
        return false;   // passes its input until the message thread prepares it
    engine->prepare (sr, maxBlockSize);
    return true;
}

bool fxSplitRinging (const NodeProcessor& p, const NodeRecord& r) noexcept
{
    auto* engine = p.splitJoin.getSplitRack();
    return engine != nullptr && engine->isRinging (r.fxs_mode);
}

void resetSplitEngines (NodeProcessor& p)
{
    // The FX Split v2 crossover is deliberately kept: only the rack restarts.
    if (auto* engine = p.splitJoin.getSplitRack())
        engine->reset();
}

// A position that no longer runs an FX Split lets its rack engine, branch engines and all, go.
void transferSplitRack (NodeProcessor& to, NodeProcessor& from)
{
    // The inner exchange empties the source and the outer one installs its engine and returns the
    // old one for deletion. If the source had none, the target ends up with none too.
    delete to.splitJoin.splitRack.exchange (from.splitJoin.splitRack.exchange (nullptr));
}

//======================================================================================
// FX Split v2 (38): the crossover is made when the node is prepared, never on the audio thread.

bool prepareCrossover (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto* crossover = p.splitJoin.getCrossover();
    if (crossover == nullptr)
    {
        if (! mayAllocate)
            return false;
        crossover = new FxSplitCrossover();
        // Prepared before the store, so a thread that loads the pointer finds the filters set for
        // this rate.
        crossover->prepare (sr);
        p.splitJoin.crossover.store (crossover, std::memory_order_release);
        return true;
    }
    crossover->prepare (sr);
    return true;
}

void transferCrossover (NodeProcessor& to, NodeProcessor& from)
{
    delete to.splitJoin.crossover.exchange (from.splitJoin.crossover.exchange (nullptr));
}

// The crossover's filters ring with what they were given: a reset silences them.
void resetCrossover (NodeProcessor& p) noexcept
{
    if (auto* crossover = p.splitJoin.getCrossover())
        crossover->clearState();
}

void fxSplitV2Block (NodeProcessor& p, int, const NodeRecord& r, double) noexcept
{
    if (auto* crossover = p.splitJoin.getCrossover())
    {
        // Slots 0 and 1 hold the two split frequencies, with the record's fields as fallback.
        const float* s = p.getParams();
        crossover->setFrequencies (pickFrequency (s[0], r.fxs_fc1), pickFrequency (s[1], r.fxs_fc2));
    }
}

void beginSample (NodeProcessor& p, const NodeRecord& r, double sr, const float* phases, bool noteHeld) noexcept
{
    // Refreshes the parameter slots for this sample, so callers run it before they use the slot
    // values. Without modulation the slots keep what they had.
    if (p.modulationActive)
        p.applyNodeParameters (r, static_cast<float> (sr), phases, noteHeld);
}
} // namespace

//======================================================================================

void SplitJoinNodes::fillRows (NodeTypeHooks* table) noexcept
{
    auto& split = table[NodeType::FxSplit];
    split.prepare = &prepareSplitRack;
    split.beginBlock = &fxSplitBlock;
    split.processSample = &fxSplitSample;
    split.isRinging = &fxSplitRinging;
    split.reset = &resetSplitEngines;
    split.transfer = &transferSplitRack;

    // processSample of FX Split v2 passes its input; the plan walks call processFxSplitV2.
    auto& v2 = table[NodeType::FxSplitV2];
    v2.prepare = &prepareCrossover;
    v2.beginBlock = &fxSplitV2Block;
    v2.reset = &resetCrossover;
    v2.transfer = &transferCrossover;
}

void SplitJoinNodes::syncSplitRack (NodeProcessor& p, Published<SplitRack>& feed, const SplitRack& latest, double sr)
{
    if (auto* engine = p.splitJoin.getSplitRack())
    {
        // Branch processors for the latest rack are ensured before the engine is told to follow
        // the feed, so that a new branch finds its processor.
        engine->ensureProcessors (latest);
        engine->followRack (feed);
        return;
    }
    // A new engine gets its rate, its branch processors and its rack before the audio thread can see it.
    auto engine = std::make_unique<SplitRackEngine>();
    // The engine is still private to this function here, so plain writes are enough; the release
    // store at the end makes them visible together with the pointer.
    engine->sampleRate = sr;
    engine->crossover.prepare (sr);
    engine->reset();
    engine->ensureProcessors (latest);
    engine->followRack (feed);
    p.splitJoin.splitRack.store (engine.release(), std::memory_order_release);
}

void SplitJoinNodes::processFxSplitV2 (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr,
                                       const float* phases, bool noteHeld, StereoSample (&out)[3]) noexcept   // audio thread
{
    auto* crossover = p.splitJoin.getCrossover();
    if (! r.enabled || crossover == nullptr || ! p.isPreparedFor (NodeType::FxSplitV2, sr))
    {
        out[0] = out[1] = in;
        return;
    }
    beginSample (p, r, sr, phases, noteHeld);
    const float* s = p.getParams();
    // Set again for each sample, because modulation may have moved slots 0 and 1 since the block
    // began.
    crossover->setFrequencies (pickFrequency (s[0], r.fxs_fc1), pickFrequency (s[1], r.fxs_fc2));
    const SplitBands bands = crossover->split (in.left, in.right, r.fxs_mode);
    for (int k = 0; k < 3; ++k)
    {
        // Slots 3 to 5 are linear gains for the three bands.
        const float g = s[3 + k];
        out[k] = { bands.left[k] * g, bands.right[k] * g };
    }
}

StereoSample SplitJoinNodes::processFxJoin (NodeProcessor& p, const StereoSample (&x)[3], const NodeRecord& r, double sr,
                                            const float* phases, bool noteHeld) noexcept   // audio thread
{
    if (! r.enabled)
        return x[0];
    beginSample (p, r, sr, phases, noteHeld);
    const float* s = p.getParams();

    // One solo anywhere makes the mutes irrelevant: a branch that is both soloed and muted passes,
    // and an unmuted one without solo is dropped.
    const bool anySolo = r.fxj_solo[0] || r.fxj_solo[1] || r.fxj_solo[2];
    StereoSample in[3];
    for (int k = 0; k < 3; ++k)
    {
        const bool passes = anySolo ? r.fxj_solo[k] : ! r.fxj_mute[k];
        if (passes)
            in[k] = { x[k].left * r.fxj_gain[k], x[k].right * r.fxj_gain[k] };
    }

    // A slot at zero or below falls back to the record's width. Width 0 removes the side signal, 1
    // keeps it and 2 doubles it.
    const float width = std::clamp (s[0] > 0.0f ? s[0] : r.fxj_msWidth, 0.0f, 2.0f);
    StereoSample y;
    // Mode 1 takes branch 0 as mid and branch 1 as side, each averaged to mono first, and ignores
    // branch 2. Mid 0.5 and side 0.2 at width 1 decode to left 0.7 and right 0.3.
    if (r.fxj_mode == 1)
    {
        const float mid = (in[0].left + in[0].right) * 0.5f;
        const float side = (in[1].left + in[1].right) * 0.5f * width;
        y = { mid + side, mid - side };
    }
    else
    {
        y = { in[0].left + in[1].left + in[2].left, in[0].right + in[1].right + in[2].right };
    }

    // Slot 1 is in dB: -6 gives about 0.5, and -100 or less is full silence instead of a tiny
    // gain.
    const float gain = s[1] > -100.0f ? std::pow (10.0f, s[1] / 20.0f) : 0.0f;
    return { y.left * gain, y.right * gain };
}

void SplitJoinNodes::processStereoSplitter (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr,
                                            const float* phases, bool noteHeld, StereoSample (&out)[3]) noexcept   // audio thread
{
    if (! r.enabled)
    {
        out[0] = out[1] = in;
        out[2] = {};
        return;
    }
    beginSample (p, r, sr, phases, noteHeld);
    // Runs after the modulation step, so the slot values for this sample are in place before they
    // are smoothed and read.
    p.smoothParameters (sr);
    const float mono = (in.left + in.right) * 0.5f;
    const float* raw = p.getParams();
    const float* smoothed = p.getSmoothedParams();
    for (int k = 0; k < 2; ++k)
    {
        // Both outputs carry the same mono sum, each at its own pan. The gate gain is worked out
        // from the unsmoothed pan, the position from the smoothed one, held to -1..1.
        const float g = p.panGateGain (k, raw[k], sr);
        out[k] = NodeProcessor::equalPowerPan (mono, std::clamp (smoothed[k], -1.0f, 1.0f), g, raw[k]);
    }
    out[2] = {};
    // Raised after the loop, so that both outputs go through their first sample before the gate
    // counts as started.
    p.panGateStarted = true;
}
} // namespace lumivarex
