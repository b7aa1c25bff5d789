/*
 * Moves learned controller values from the audio thread into the chain records without the audio
 * thread taking a lock. A sink made from a learn id scales its input and posts it to one mailbox
 * slot; a timer on the message thread gathers the pending slots into a scratch copy of the chain
 * and commits that. Flags per oscillator and per slot let a look that finds nothing new skip the
 * edit lock.
 */
#include "model/ChainParamLearnSink.h"

#include "dsp/NodeParamInfo.h"

#include "model/ChainEditing.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
ChainLearnMailbox::ChainLearnMailbox (SynthModel& m) : model (m) {}

ChainLearnMailbox::~ChainLearnMailbox()
{
    // Ended here because a callback runs applyPending, which needs members that are already gone
    // when the Timer base is destroyed.
    stopTimer();
}

// audio thread
void ChainLearnMailbox::post (int oscillator, int node, int parameter, float value) noexcept
{
    if (oscillator < 0 || oscillator >= numOscillators || node < 0 || node >= maxChainNodes || parameter < 0
        || parameter >= numNodeParams)
        return;
    // With 64 nodes of 8 parameters, oscillator 1, node 2, parameter 3 lands at 512 + 16 + 3 =
    // 531.
    auto& slot = slots[(size_t) (oscillator * slotsPerOscillator + node * numNodeParams + parameter)];
    slot.value.store (value, std::memory_order_relaxed);
    slot.pending.store (true, std::memory_order_release);
    // Raised last: were it raised before the slot's flag, applyPending could clear it, find no
    // pending slot and leave the value lying until a later post.
    oscillatorPending[(size_t) oscillator].store (true, std::memory_order_release);
}

void ChainLearnMailbox::startApplying()
{
    if (! isTimerRunning())
        startTimer (applyIntervalMs);
}

void ChainLearnMailbox::applyPending()
{
    for (int o = 0; o < numOscillators; ++o)
    {
        // The oscillator's flag goes first: a value posted meanwhile raises it again for the next look.
        if (! oscillatorPending[(size_t) o].exchange (false, std::memory_order_acq_rel))
            continue;

        // Held from the copy to the commit, so an edit made under the same lock can't fall in
        // between and be overwritten.
        const juce::ScopedLock lock (model.getEditLock());
        if (scratch == nullptr)
            scratch = std::make_unique<NodeChain>();
        *scratch = getChainForEdit (model, o);

        bool changed = false;
        const int count = scratch->usedNodeCount();
        // Goes past the nodes in use, so a value left for a removed node is dropped and can't
        // reach a node added later at that index.
        for (int n = 0; n < maxChainNodes; ++n)
        {
            for (int p = 0; p < numNodeParams; ++p)
            {
                auto& slot = slots[(size_t) (o * slotsPerOscillator + n * numNodeParams + p)];
                if (! slot.pending.exchange (false, std::memory_order_acquire) || n >= count)
                    continue;
                // Where the node's type keeps the value: a settings field for the types whose engines read one.
                writeNodeParam (scratch->nodes[n], p, slot.value.load (std::memory_order_relaxed));
                changed = true;
            }
        }
        if (changed)
            commitChainEdit (model, o, *scratch);
    }
}

//==============================================================================
std::optional<ChainLearnTarget> parseChainLearnId (const juce::String& id)
{
    static const juce::String prefix ("chain/");
    if (! id.startsWith (prefix))
        return std::nullopt;

    juce::StringArray parts;
    parts.addTokens (id.substring (prefix.length()), "/", {});
    if (parts.size() != 3)
        return std::nullopt;

    ChainLearnTarget target { parseIdNumber (parts[0]), parseIdNumber (parts[1]), parseIdNumber (parts[2]) };
    if (target.oscillator < 0 || target.oscillator >= numOscillators || target.node < 0 || target.node >= maxChainNodes
        || target.parameter < 0 || target.parameter >= numNodeParams)
        return std::nullopt;
    return target;
}

ChainParamLearnSink::ChainParamLearnSink (SynthModel& m, ChainLearnTarget t, float lo, float hi) noexcept
    : model (&m), target (t), minimum (lo), maximum (hi)
{
}

// audio thread: only hands the value over; the chain is edited on the message thread.
void ChainParamLearnSink::operator() (float mapped) const noexcept
{
    // NaN is caught first because clamp would let it through.
    const float x = std::isnan (mapped) ? 0.0f : std::clamp (mapped, 0.0f, 1.0f);
    // A range of 20..220 turns 0.25 into 70; a minimum above the maximum inverts the control, so
    // 1..0 gives 0.75.
    model->chainLearnMailbox.post (target.oscillator, target.node, target.parameter, minimum + (maximum - minimum) * x);
}

std::optional<ChainParamLearnSink> makeChainParamLearnSink (SynthModel& model, const juce::String& id,
                                                            float minimum, float maximum)
{
    const auto target = parseChainLearnId (id);
    if (! target.has_value())
        return std::nullopt;
    return ChainParamLearnSink (model, *target, std::isnan (minimum) ? 0.0f : minimum,
                                std::isnan (maximum) ? 1.0f : maximum);
}
} // namespace lumivarex
