/*
 * Runs the hosted plug-ins in the table's slot order and carries the routing table, follower
 * processors and parameter modulation from the message thread to the audio thread. The message
 * thread calls bindFollowers() on a table, then publish(), and later collectRetiredFollowers();
 * the audio thread copies the table in takeTable() and works on that copy. A spin lock guards the
 * published data, and the audio thread only tries it, without waiting. A version number tells
 * which table the audio thread holds and so when an old follower may be deleted. clearSlotInputs()
 * has to run before the voices add to the slot buffers, runHostedPlugins() after.
 */
#include "engine/PluginRouting.h"

#include "dsp/NodeProcessor.h"
#include "graph/PluginPool.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
//==============================================================================
PluginRouting::PluginRouting()
{
    for (auto& route : published.routes)
        route = {};
    // takeTable() copies nothing until the version moves, so the audio side needs a valid table
    // from the start.
    audioTable = published;
}

PluginRouting::~PluginRouting() = default;

// Parks the processor instead of deleting it, because the table the audio thread holds may still
// point at it. The binding is reset, so the next bindFollowers() finds no match there.
void PluginRouting::retire (FollowerBinding& binding)
{
    if (binding.processor != nullptr)
        droppedSincePublish.push_back (std::move (binding.processor));
    binding = FollowerBinding();
}

// Fills in the processor pointers of a table that is about to be published, keeping the processors
// that still fit and retiring or building the rest. It changes the table in place, so it has to
// run before publish().
void PluginRouting::bindFollowers (PluginRoutingTable& table, const std::array<NodeChain, numOscillators>& chains,
                                   double sampleRate, int blockSize)
{
    std::array<bool, numPluginSlots> inOrder {};
    const int active = std::clamp ((int) table.activeCount, 0, numPluginSlots);
    for (int k = 0; k < active; ++k)
        if (const int s = table.slotOrder[(size_t) k]; s >= 0 && s < numPluginSlots)
            inOrder[(size_t) s] = true;

    for (int s = 0; s < numPluginSlots; ++s)
    {
        auto& slotBindings = bindings[(size_t) s];
        auto& list = table.followers[(size_t) s];
        // A slot outside the active order counts as having no followers, which sends all its
        // bindings to the retire branch below.
        const int count = inOrder[(size_t) s] ? std::clamp ((int) table.followerCount[(size_t) s], 0, maxPluginFollowers) : 0;

        // Covers the unused places too: when a list shrinks from 3 followers to 1, places 1 and 2
        // are retired here.
        for (int j = 0; j < maxPluginFollowers; ++j)
        {
            auto& binding = slotBindings[(size_t) j];
            auto& follower = list.entries[(size_t) j];
            if (j >= count || follower.oscillator < 0 || follower.oscillator >= numOscillators || follower.node < 0
                || follower.node >= chains[(size_t) follower.oscillator].usedNodeCount())
            {
                retire (binding);
                // A bad entry in the middle does not lower the count; the null pointer makes
                // resolveFollower() pass over it.
                follower.processor = nullptr;
                continue;
            }

            const NodeRecord& record = chains[(size_t) follower.oscillator].nodes[follower.node];
            // A changed setting in the record is no reason to rebuild, as each processing call is
            // handed the current record. Another id, place, type or sample rate is.
            const bool same = binding.processor != nullptr && binding.nodeId == follower.nodeId
                              && binding.oscillator == follower.oscillator && binding.node == follower.node
                              && binding.type == record.type && binding.sampleRate == sampleRate;
            if (! same)
            {
                retire (binding);
                binding.processor = std::make_unique<NodeProcessor>();
                binding.processor->prepareForRecord (record, sampleRate, blockSize);
                binding.nodeId = follower.nodeId;
                binding.oscillator = follower.oscillator;
                binding.node = follower.node;
                binding.type = record.type;
                binding.sampleRate = sampleRate;
            }
            follower.processor = binding.processor.get();
        }

        if (! inOrder[(size_t) s])
            table.followerCount[(size_t) s] = 0;
    }
}

// The published table still points at these processors, so they stay alive until a later publish()
// stamps them and the audio thread has taken that version.
void PluginRouting::releaseAllFollowers()
{
    for (auto& slotBindings : bindings)
        for (auto& binding : slotBindings)
            retire (binding);
}

// Returns the new version. A null table leaves the published one in place and replaces the
// modulation lists alone, yet the version still moves on.
int32_t PluginRouting::publishLocked (const PluginRoutingTable* table, const PluginParamModLists& mods)
{
    // Built and, after the lock, deleted here on the message thread.
    auto fresh = std::make_unique<PluginParamModLists> (mods);
    // Declared ahead of the lock: locals are destroyed in reverse order, so the lock opens before
    // either set is freed.
    std::unique_ptr<PluginParamModLists> done;

    const juce::SpinLock::ScopedLockType hold (lock);
    if (table != nullptr)
        published = *table;
    publishedMods = mods;
    std::swap (pendingMods, fresh);   // a set the audio thread never took goes too
    std::swap (retiredMods, done);
    // Raised while the lock is held, so a reader that sees this version also holds this table.
    return version.fetch_add (1, std::memory_order_acq_rel) + 1;
}

void PluginRouting::publish (const PluginRoutingTable& table, const PluginParamModLists& mods)
{
    // The dropped followers are stamped with the first version whose table no longer names them.
    const int32_t v = publishLocked (&table, mods);
    for (auto& p : droppedSincePublish)
        retired.push_back ({ std::move (p), v });
    droppedSincePublish.clear();
}

// Followers dropped so far stay unstamped, because the table that may name them remains published.
void PluginRouting::publishParamMods (const PluginParamModLists& mods)
{
    publishLocked (nullptr, mods);
}

void PluginRouting::collectRetiredFollowers()
{
    // With the audio thread at version 6, a follower stamped 7 stays (6 - 7 = -1); once it reports
    // 7 the difference is 0 and the follower is deleted.
    const int32_t taken = audioVersion.load (std::memory_order_acquire);
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [taken] (const RetiredFollower& r) { return taken - r.mark >= 0; }),
                   retired.end());
}

PluginRoutingTable PluginRouting::getPublishedTable() const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    return published;
}

PluginParamModLists PluginRouting::getPublishedParamMods() const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    return publishedMods;
}

// audio thread
void PluginRouting::clearSlotInputs (PluginPool& pool, int numSamples) noexcept
{
    // Buffer addresses and instance flags are refreshed for all slots before the lock is tried, so
    // they do not depend on getting it.
    for (int s = 0; s < numPluginSlots; ++s)
    {
        inputs.buffers[(size_t) s] = &pool.getBuffer (s);
        inputs.hasInstance[(size_t) s] = pool.getInstance (s) != nullptr;
    }

    // With the lock, the newest table decides which slots to clear; if the message thread holds
    // it, the audio thread's own copy serves instead.
    const bool taken = lock.tryEnter();
    const PluginRoutingTable& table = taken ? published : audioTable;
    const int active = std::clamp ((int) table.activeCount, 0, numPluginSlots);
    for (int k = 0; k < active; ++k)
    {
        const int s = table.slotOrder[(size_t) k];
        if (s < 0 || s >= numPluginSlots)
            continue;
        auto& buffer = pool.getBuffer (s);
        // A buffer that JUCE marks as cleared already holds zeros.
        if (buffer.hasBeenCleared())
            continue;
        // Taking a write pointer marks the buffer as not clear, so after this it counts as written
        // although it holds zeros, and a slot routed here adds to it instead of copying.
        const int length = std::min (numSamples, buffer.getNumSamples());
        if (length > 0)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (c), length);
    }
    if (taken)
        lock.exit();
}

// audio thread
void PluginRouting::takeTable() noexcept
{
    // Without the lock the block goes on with the old table and lists. `audioVersion` stays as it
    // is too, which keeps that table's followers alive.
    if (! lock.tryEnter())
        return;

    const int32_t v = version.load (std::memory_order_relaxed);
    // Every publication moves the version under this lock, and audioVersion is the version of the
    // copy (the constructor's is version 0): an unchanged version has nothing new to copy, and the
    // table is kilobytes while most blocks follow no publication at all.
    if (v != audioVersion.load (std::memory_order_relaxed))
        audioTable = published;
    // The message thread empties the retired place whenever it publishes, so it is free here.
    if (pendingMods != nullptr && retiredMods == nullptr)
    {
        // Both moves land in an empty pointer, so the audio thread frees nothing here.
        retiredMods = std::move (audioMods);
        audioMods = std::move (pendingMods);
    }
    lock.exit();
    // Comes after the copy: once the message thread sees this value, it may delete the followers
    // that only the previous table named.
    audioVersion.store (v, std::memory_order_release);
}

//==============================================================================
float evaluatePluginModCurve (const KnobModSettings& settings, float x) noexcept
{
    const int count = settings.usedPointCount();
    if (count < 1)
        return 0.0f;
    const auto* p = settings.points;
    if (x <= p[0].x)
        return p[0].y;
    // Finds the first point at or past x and draws a straight line to it from the one before: (0,
    // 20) and (50, 80) give 50 at x = 25. The points have to be in order of rising x. Where two
    // share an x, the earlier one counts at x itself and the later one just past it.
    for (int i = 1; i < count; ++i)
    {
        if (p[i].x < x)
            continue;
        const float span = p[i].x - p[i - 1].x;
        // Keeps the division below away from a zero or NaN span.
        if (! (span > 0.0f))
            return p[i - 1].y;
        return p[i - 1].y + (p[i].y - p[i - 1].y) * (x - p[i - 1].x) / span;
    }
    return p[count - 1].y;
}

// audio thread
void applyPluginParamModulation (const PluginRoutingTable& table, PluginPool& pool, PluginParamModLists& mods,
                                 int numSamples, double sampleRate) noexcept
{
    // Written as a negation so that a NaN rate is turned away as well.
    if (table.activeCount < 1 || numSamples < 1 || ! (sampleRate > 0.0))
        return;

    const int active = std::min ((int) table.activeCount, numPluginSlots);
    for (int k = 0; k < active; ++k)
    {
        const int s = table.slotOrder[(size_t) k];
        if (s < 0 || s >= numPluginSlots)
            continue;
        auto* instance = pool.getInstance (s);
        if (instance == nullptr)
            continue;
        const auto& parameters = instance->getParameters();

        for (auto& entry : mods[(size_t) s])
        {
            auto& m = entry.mod;
            const auto& settings = m.settings;
            // A curve with fewer than two points does not modulate: the parameter is left where it
            // is.
            if (entry.paramIdx < 0 || entry.paramIdx >= parameters.size() || ! settings.enabled || settings.pointCount <= 1
                || ! (settings.intervalMs > 0.0f))
                continue;

            // Moves on by the share of the interval that these samples cover: 480 samples at 48000
            // Hz with an interval of 1000 ms add 0.01.
            float phase = m.phase + (float) ((double) numSamples / ((double) settings.intervalMs * 0.001 * sampleRate));
            // An LFO starts over, so 1.25 becomes 0.25; another type runs through once and stays
            // at 1, the end of its curve.
            if (settings.type == KnobModSettings::typeLfo)
                phase -= std::floor (phase);
            else
                phase = std::min (phase, 1.0f);
            // Kept in the lists passed in, so newly published lists go on from the phase they
            // carry.
            m.phase = phase;

            const float h = evaluatePluginModCurve (settings, phase * 100.0f);
            // The weight sets how far the curve pulls the base down: height 50 at weight 0.5 gives
            // (0.5 - 1) * 0.5 + 1 = 0.75, so a base of 0.8 is sent as 0.6. It starts from the
            // stored base and not from the parameter's present value, so the steps do not build up
            // on each other.
            const float value = juce::jlimit (0.0f, 1.0f, ((h / 100.0f - 1.0f) * settings.weight + 1.0f) * m.baseNorm);
            parameters.getUnchecked (entry.paramIdx)->setValueNotifyingHost (value);
        }
    }
}

namespace
{
// Null means the follower is skipped in this block. The frame's chains and the table reach the
// audio thread separately, so the indices are checked again here.
const NodeRecord* resolveFollower (const AudioGraphFrame& frame, const PluginFollower& f) noexcept
{
    if (f.processor == nullptr || f.oscillator < 0 || f.oscillator >= numOscillators)
        return nullptr;
    const auto* snapshot = frame.chains[f.oscillator];
    if (snapshot == nullptr || f.node < 0 || f.node >= snapshot->chain.usedNodeCount())
        return nullptr;
    const auto& record = snapshot->chain.nodes[f.node];
    // A place that holds another node than the table was built for is skipped until the
    // table and the chains agree again.
    return record.id == f.nodeId ? &record : nullptr;
}
} // namespace

// audio thread
void processPluginSlots (const PluginRoutingTable& table, const AudioGraphFrame& frame, juce::AudioBuffer<float>& output,
                         const juce::MidiBuffer& midi, PluginPool& pool, double sampleRate, const StepGrid& grid,
                         PluginRouting::FollowerSteps& steps) noexcept
{
    const int n = output.getNumSamples();
    if (table.activeCount < 1 || n < 1 || output.getNumChannels() < 1)
        return;
    const int outputChannels = std::min (output.getNumChannels(), 2);

    const int active = std::min ((int) table.activeCount, numPluginSlots);
    for (int k = 0; k < active; ++k)
    {
        const int s = table.slotOrder[(size_t) k];
        // Routes go by the place in the order, k; buffers, instances and followers go by the slot
        // number, s.
        const auto& route = table.routes[(size_t) k];
        if (s < 0 || s >= numPluginSlots)
            continue;
        // One not yet prepared at the host's rate sits this block out.
        auto* instance = pool.getPreparedInstance (s);
        if (instance == nullptr)
            continue;
        auto& buffer = pool.getBuffer (s);
        if (buffer.getNumSamples() < n || buffer.getNumChannels() < outputChannels)
            continue;
        const int ins = instance->getTotalNumInputChannels();
        const int outs = instance->getTotalNumOutputChannels();
        const int channels = std::max (ins, outs);
        // The view below wraps the raw channel pointers, so a plug-in with more channels than the
        // buffer has would reach past them.
        if (channels < 1 || ins > buffer.getNumChannels() || outs > buffer.getNumChannels())
            continue;

        // Channels beyond the inputs may still hold old samples, which the plug-in would find in
        // its buffer: with 2 inputs and 6 outputs, channels 2 to 5 are zeroed.
        if (! buffer.hasBeenCleared())
            for (int c = ins; c < channels; ++c)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (c), n);

        // An instance that takes no MIDI gets an empty list.
        pool.fillMidiBuffer (s, midi, pool.wantsMidi (s) ? n : 0);
        auto& slotMidi = pool.getMidiBuffer (s);

        // Taking the write pointers marks the slot buffer not clear: it now holds the plug-in's
        // output, so the next block zeroes it before the voices add their input.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        instance->processBlock (view, slotMidi);

        const int count = std::clamp ((int) table.followerCount[(size_t) s], 0, maxPluginFollowers);
        if (count > 0 && outs > 0)
        {
            float* left = view.getWritePointer (0);
            // With a single output both pointers name the same samples.
            float* right = outs > 1 ? view.getWritePointer (1) : left;
            for (int j = 0; j < count; ++j)
            {
                const auto& follower = table.followers[(size_t) s].entries[(size_t) j];
                const auto* record = resolveFollower (frame, follower);
                if (record == nullptr || ! record->enabled)
                    continue;
                auto& begun = steps[(size_t) s][(size_t) j];
                // A follower begins once for each step of the grid, and again at once when its
                // place holds another processor, even in mid-step. Further calls within the same
                // step only process.
                if (begun.processor != follower.processor || begun.step != grid.stepNumber())
                {
                    begun = { follower.processor, grid.stepNumber() };
                    const GridStep rest = grid.rest();
                    follower.processor->beginBlock (rest.samples(), *record, sampleRate);
                }
                follower.processor->processSamplesInPlace (left, right, n, *record, sampleRate, nullptr, true);
            }
        }

        if (route.mode == PluginSlotRoute::toSlot && route.targetSlot >= 0 && route.targetSlot < numPluginSlots)
        {
            // The target reads its buffer when its own turn comes, so it hears this in the same
            // block only if it stands later in the order.
            auto& target = pool.getBuffer (route.targetSlot);
            if (target.getNumSamples() >= n)
            {
                // Asked before a write pointer is taken, since that drops the mark. A buffer not
                // marked clear may hold input from the voices or another slot, so it is added to.
                const bool wasClear = target.hasBeenCleared();
                const int targetChannels = std::min (target.getNumChannels(), 2);
                for (int c = 0; c < targetChannels; ++c)
                {
                    // A plug-in with one output feeds both channels (channel 1 takes source 0);
                    // one with no outputs sends nothing.
                    const int source = c < outs ? c : (outs == 1 ? 0 : -1);
                    if (source < 0)
                        continue;
                    if (wasClear)
                        juce::FloatVectorOperations::copy (target.getWritePointer (c), view.getReadPointer (source), n);
                    else
                        juce::FloatVectorOperations::add (target.getWritePointer (c), view.getReadPointer (source), n);
                }
            }
        }
        else
        {
            // Reached also when the route names a slot out of range: the sound then joins the main
            // output.
            for (int c = 0; c < std::min (outs, outputChannels); ++c)
                output.addFrom (c, 0, view, c, 0, n);
            if (outs == 1 && outputChannels > 1)
                output.addFrom (1, 0, view, 0, 0, n);
        }
    }

    pool.notePassFinished();
}

// audio thread
void runHostedPlugins (PluginRouting& routing, PluginPool& pool, const AudioGraphFrame& frame,
                       juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, double sampleRate,
                       const StepGrid& grid) noexcept
{
    // Taken once and first, so modulation and processing in this call use the same table.
    routing.takeTable();
    const auto& table = routing.getAudioTable();
    if (grid.atStepStart())
    {
        // Modulation moves once per grid step and by that step's length, so a step spread over
        // several blocks does not advance the phase twice. It comes before processing, so the
        // plug-ins already have the new values.
        const GridStep step = grid.step();
        applyPluginParamModulation (table, pool, routing.getAudioParamMods(), step.samples(), sampleRate);
    }
    processPluginSlots (table, frame, output, midi, pool, sampleRate, grid, routing.getFollowerSteps());
}
} // namespace lumivarex
