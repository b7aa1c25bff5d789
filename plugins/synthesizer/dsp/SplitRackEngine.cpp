/*
 * Runs a stereo signal through two or three parallel chains of node processors and mixes the
 * result with the dry input. The message thread creates and prepares the processors and chooses
 * the publication to follow; the audio thread takes its newest rack in beginBlock, then calls
 * process sample by sample on that same rack. The two sides meet in atomic pointers, so a slot's
 * processor may be null and readers check for it. cachedType holds the node type each slot was
 * last reset for at a block start, which is how a slot's change of type is noticed.
 */
#include "dsp/SplitRackEngine.h"

#include "dsp/NodeProcessor.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// Bounds each loop over a branch to the array, whatever count the rack holds: -1 gives 0.
int clampedCount (int n) noexcept { return std::clamp (n, 0, SplitRack::maxBranchNodes); }

// A slot at zero or below hands the choice to the record: slot 0 with field 250 gives 250 Hz,
// while slot 5 counts as set and is raised to 20 Hz.
float pickFrequency (float slot, float field) noexcept
{
    return std::clamp (slot > 0.0f ? slot : field, 20.0f, 20000.0f);
}

// Any mode but 3 uses the first two branches, unknown values included.
int branchesOfMode (int mode) noexcept { return mode == 3 ? 3 : 2; }
} // namespace

// Every branch processor with its slot's node type in `rack`: -1 past the branch's count, or
// without a rack.
template <typename Fn>
void SplitRackEngine::forEachBranchProcessor (const SplitRack* rack, Fn&& fn) const
{
    // Walks the branches the current mode leaves out as well, so a later change of mode finds them
    // reset too.
    for (int b = 0; b < numBranches; ++b)
        for (int j = 0; j < maxBranchNodes; ++j)
            if (auto* proc = getProcessor (b, j))
                fn (*proc, rack != nullptr && j < clampedCount (rack->nodeCount[b]) ? rack->branches[b][j].type : -1);
}

SplitParams readSplitParams (const NodeRecord& record, const float* params) noexcept
{
    // Reads params[0] to params[4], so the caller's array needs at least five values.
    SplitParams p;
    p.mode = record.fxs_mode;
    p.fc1 = pickFrequency (params[0], record.fxs_fc1);
    p.fc2 = pickFrequency (params[1], record.fxs_fc2);
    p.msWidth = std::clamp (params[2], 0.0f, 2.0f);
    p.dryWet = std::clamp (params[3], 0.0f, 1.0f);
    p.trimDb = std::clamp (params[4], -24.0f, 24.0f);
    for (int b = 0; b < 3; ++b)
    {
        p.branchGain[b] = record.fxs_gain[b];
        p.mute[b] = record.fxs_mute[b];
        p.solo[b] = record.fxs_solo[b];
    }
    return p;
}

SplitRackEngine::SplitRackEngine()
{
    // -1 differs from any real node type, so the first beginBlock to reach a slot resets its
    // processor.
    for (auto& row : cachedType)
        std::fill (std::begin (row), std::end (row), -1);
}

SplitRackEngine::~SplitRackEngine()
{
    for (auto& row : processors)
        for (auto& slot : row)
            delete slot.exchange (nullptr);
}

void SplitRackEngine::followRack (Published<SplitRack>& newFeed) noexcept
{
    // Only the pointer changes here; the rack itself is taken by the next beginBlock.
    feed.store (&newFeed, std::memory_order_release);
}

void SplitRackEngine::stopFollowing (const Published<SplitRack>& gone) noexcept
{
    auto* expected = const_cast<Published<SplitRack>*> (&gone);
    // Clears the feed only while it still is `gone`; one followed since then stays.
    feed.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel);
}

void SplitRackEngine::ensureProcessors (const SplitRack& rack)
{
    for (int b = 0; b < numBranches; ++b)
    {
        // Slots past the count keep their processors, so a branch that shrinks and grows again
        // reuses them.
        const int n = clampedCount (rack.nodeCount[b]);
        for (int j = 0; j < n; ++j)
        {
            auto& slot = processors[b][j];
            NodeProcessor* p = slot.load (std::memory_order_acquire);
            const bool created = p == nullptr;
            if (created)
                p = new NodeProcessor();
            // Prepared before the audio thread can see the record that needs it.
            p->prepareForRecord (rack.branches[b][j], sampleRate, 0);
            // Stored only after preparation, with a release that pairs with the acquire in
            // getProcessor: a reader gets either null or a prepared processor.
            if (created)
                slot.store (p, std::memory_order_release);
        }
    }
}

void SplitRackEngine::prepare (double newSampleRate, int maxBlockSize)
{
    // Kept for later calls too: ensureProcessors prepares new processors at this rate.
    sampleRate = newSampleRate;
    crossover.prepare (newSampleRate);
    // The rack that will be published next is prepared by the rack synchronisation that follows.
    if (const SplitRack* rack = currentRack())
        for (int b = 0; b < numBranches; ++b)
            for (int j = 0; j < clampedCount (rack->nodeCount[b]); ++j)
                if (auto* p = getProcessor (b, j))
                    p->prepareForRecord (rack->branches[b][j], newSampleRate, maxBlockSize);
}

const SplitRack* SplitRackEngine::currentRack() const noexcept
{
    if (auto* f = feed.load (std::memory_order_acquire))
        return &f->current();
    return nullptr;
}

NodeProcessor* SplitRackEngine::getProcessor (int branch, int slot) const noexcept
{
    if (branch < 0 || branch >= numBranches || slot < 0 || slot >= maxBranchNodes)
        return nullptr;
    return processors[branch][slot].load (std::memory_order_acquire);
}

void SplitRackEngine::beginBlock (int numSamples, const SplitParams& p, const int32_t* heldNotes, int heldCount) noexcept   // audio thread
{
    // The one place in this class that takes a newer rack, so the records stay the same for every
    // sample up to the next call.
    if (auto* f = feed.load (std::memory_order_acquire))
        f->acquireLatest();

    // Set before the check for a rack, because process splits and mixes even without one.
    crossover.setFrequencies (p.fc1, p.fc2);

    const SplitRack* rack = currentRack();
    if (rack == nullptr)
        return;
    const int n = branchesOfMode (p.mode);
    for (int b = 0; b < n; ++b)
        for (int j = 0; j < clampedCount (rack->nodeCount[b]); ++j)
            if (auto* proc = getProcessor (b, j))
            {
                const NodeRecord& record = rack->branches[b][j];
                // A record edited without changing its type skips this reset, so its processor
                // keeps its running state.
                if (record.type != cachedType[b][j])
                {
                    proc->resetFor (record.type);
                    cachedType[b][j] = record.type;
                }
                proc->setHostTempo (tempo);
                proc->setHeldNotes (heldNotes, heldCount);
                proc->beginBlock (numSamples, record, sampleRate);
            }
}

StereoSample SplitRackEngine::process (StereoSample in, const SplitParams& p) noexcept   // audio thread
{
    const SplitBands bands = crossover.split (in.left, in.right, p.mode);
    const SplitRack* rack = currentRack();

    // One solo makes the solo flags decide alone: a branch that is both soloed and muted is heard.
    const bool anySolo = p.solo[0] || p.solo[1] || p.solo[2];
    const int n = branchesOfMode (p.mode);
    StereoSample o[3];
    for (int b = 0; b < n; ++b)
    {
        const bool audible = anySolo ? p.solo[b] : ! p.mute[b];
        // The processors of a silenced branch get no samples and stand still, while the crossover
        // above has already moved on.
        if (! audible)
            continue;
        StereoSample s { bands.left[b], bands.right[b] };
        if (rack != nullptr)
            for (int j = 0; j < clampedCount (rack->nodeCount[b]); ++j)
            {
                const NodeRecord& record = rack->branches[b][j];
                auto* proc = getProcessor (b, j);
                // A disabled node, or a slot without a processor, passes the sample on unchanged
                // to the next slot.
                if (record.enabled && proc != nullptr)
                    s = proc->processSample (s, record, sampleRate, nullptr, true);
            }
        o[b] = { s.left * p.branchGain[b], s.right * p.branchGain[b] };
    }

    StereoSample wet;
    if (p.mode == 1)
    {
        // Each branch is folded to one value, then decoded. With branch 0 at 0.5 and branch 1 at
        // 0.2 on both channels and a width of 1, left is 0.7 and right 0.3; width 0 leaves the mid
        // alone on both sides.
        const float mid = (o[0].left + o[0].right) * 0.5f;
        const float side = (o[1].left + o[1].right) * 0.5f * p.msWidth;
        wet = { mid + side, mid - side };
    }
    else if (p.mode == 3)
    {
        wet = { o[0].left + o[1].left + o[2].left, o[0].right + o[1].right + o[2].right };
    }
    else
    {
        wet = { o[0].left + o[1].left, o[0].right + o[1].right };
    }

    const float trim = p.trimDb > -100.0f ? std::pow (10.0f, p.trimDb / 20.0f) : 0.0f;
    const float mix = std::clamp (p.dryWet, 0.0f, 1.0f);
    // The trim scales dry and wet alike. With input 1, wet 0.6 and mix 0.25 the sum is 0.9 before
    // the trim.
    return { (in.left + (wet.left - in.left) * mix) * trim, (in.right + (wet.right - in.right) * mix) * trim };
}

void SplitRackEngine::reset() noexcept
{
    crossover.clearState();
    forEachBranchProcessor (currentRack(), [] (NodeProcessor& proc, int type)
    {
        if (type >= 0)
            proc.resetFor (type);
        else
            proc.resetRunningState();
    });
    // Makes the next beginBlock reset each slot it reaches again, for the type it then holds.
    for (auto& row : cachedType)
        std::fill (std::begin (row), std::end (row), -1);
}

void SplitRackEngine::restartBranches() noexcept
{
    // cachedType is left as it is, so a slot of unchanged type gets no full reset at the next
    // block.
    forEachBranchProcessor (currentRack(), [] (NodeProcessor& proc, int type)
    {
        if (type >= 0)
            proc.restartFor (type);
        else
            proc.resetRunningState();
    });
}

void SplitRackEngine::releaseUnusedEngines (const SplitRack& latest)
{
    // Types come from the rack passed in, not from currentRack().
    forEachBranchProcessor (&latest, [] (NodeProcessor& proc, int type) { proc.releaseEnginesExcept (type); });
}

bool SplitRackEngine::isRinging (int mode) const noexcept
{
    const SplitRack* rack = currentRack();
    if (rack == nullptr)
        return false;
    // Mutes and solos are not looked at, so the tail of a muted branch still counts.
    for (int b = 0; b < branchesOfMode (mode); ++b)
        for (int j = 0; j < clampedCount (rack->nodeCount[b]); ++j)
            if (auto* proc = getProcessor (b, j))
                if (proc->isRinging (rack->branches[b][j]))
                    return true;
    return false;
}
} // namespace lumivarex
