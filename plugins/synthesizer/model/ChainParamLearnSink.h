#pragma once

#include "graph/NodeChain.h"
#include "graph/NodeIds.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace lumivarex
{
class SynthModel;

/** Values that learned controllers send to chain nodes' generic parameters, on their way from the
    audio thread to the chain editing protocol on the message thread. Each parameter keeps only its
    newest value, so values that arrive faster than they are applied merge into the last one. */
class ChainLearnMailbox final : private juce::Timer
{
public:
    static constexpr int applyIntervalMs = 30;

    explicit ChainLearnMailbox (SynthModel& model);
    ~ChainLearnMailbox() override;

    /** Leaves the value for the parameter; places outside the chains are ignored. */
    void post (int oscillator, int node, int parameter, float value) noexcept;   // audio thread

    /** Starts looking for posted values every `applyIntervalMs`. Message thread. */
    void startApplying();

    /** One commit per oscillator with new values: each stored as its node's parameter (where the
        node's type keeps it) while the node is still in the chain; values for nodes that have gone
        change nothing.
        Message thread. */
    void applyPending();

private:
    struct Slot
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> pending { false };
    };

    static constexpr int slotsPerOscillator = maxChainNodes * numNodeParams;

    SynthModel& model;
    std::array<Slot, (size_t) (numOscillators * slotsPerOscillator)> slots;
    std::array<std::atomic<bool>, numOscillators> oscillatorPending {};
    std::unique_ptr<NodeChain> scratch;   // a chain is over a megabyte

    void timerCallback() override { applyPending(); }

    JUCE_DECLARE_NON_COPYABLE (ChainLearnMailbox)
};

/** Where a "chain/<oscillator>/<node>/<parameter>" learn id points. */
struct ChainLearnTarget
{
    int oscillator = 0;
    int node = 0;
    int parameter = 0;
};

/** The target of an id that begins "chain/" and has exactly three numbers after it (each read as
    its leading decimal number, none reading 0) within 0..7, 0..63 and 0..7; none otherwise. */
std::optional<ChainLearnTarget> parseChainLearnId (const juce::String& id);

/** The float sink through which a learned mapping moves a chain node's generic parameter: the
    mapped value (limited to 0..1) scaled onto minimum..maximum, left in the model's
    mailbox for the message thread to commit. */
class ChainParamLearnSink
{
public:
    ChainParamLearnSink (SynthModel& model, ChainLearnTarget target, float minimum, float maximum) noexcept;

    void operator() (float mapped) const noexcept;   // audio thread

private:
    SynthModel* model;
    ChainLearnTarget target;
    float minimum;
    float maximum;
};

/** The sink for a learn id, when it names a chain node's parameter; a limit that is NaN is
    replaced by 0 (minimum) or 1 (maximum). */
std::optional<ChainParamLearnSink> makeChainParamLearnSink (SynthModel& model, const juce::String& id,
                                                            float minimum, float maximum);
} // namespace lumivarex
