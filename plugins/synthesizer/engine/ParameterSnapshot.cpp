/*
 * Binds the host parameters to the tree's atomic values and copies them into a plain snapshot for
 * the voices. bind() looks each id up by name and keeps the pointers, so read() and masterVolume()
 * only do relaxed atomic loads. Listeners on the ids bound for read() raise a change counter, by
 * which a caller can tell whether another read is worthwhile. The listeners sit in the tree last
 * bound, so that tree has to outlive this object or its next bind().
 */
#include "engine/ParameterSnapshot.h"

#include "engine/ParameterReads.h"

#include <cmath>

namespace lumivarex
{
namespace
{
// An id the tree does not have, or a source that was not bound, leaves a null pointer and so
// yields the fallback. Relaxed order orders nothing between values: a read may mix some from
// before a host change with some from after it.
float valueOr (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

// Made once: the snapshot is read every block, and building these each time was much of it.
const VoiceParameterSnapshot snapshotDefaults;
} // namespace

int32_t ParameterSnapshotSource::roundStepped (float value) noexcept
{
    // nearbyint follows the default rounding mode, which rounds halves to even.
    return static_cast<int32_t> (std::nearbyint (value));
}

ParameterSnapshotSource::~ParameterSnapshotSource()
{
    // The tree keeps plain pointers to its listeners, so this one has to be taken out before the
    // object goes.
    unbind();
}

void ParameterSnapshotSource::unbind()
{
    // Does nothing on a source with no tree, which makes it fit for a first bind() and for a
    // second call.
    if (tree != nullptr)
        for (const auto& id : listenedIds)
            tree->removeParameterListener (id, this);
    listenedIds.clear();
    tree = nullptr;
}

void ParameterSnapshotSource::bind (juce::AudioProcessorValueTreeState& parameters)
{
    // Comes before the new tree is stored, since the old listeners can only be removed from the
    // tree that holds them.
    unbind();
    tree = &parameters;
    // Every value read() takes is listened to, so that an idle block need not read them all.
    const auto get = [this, &parameters] (const juce::String& id) -> const std::atomic<float>*
    {
        auto* value = parameters.getRawParameterValue (id);
        if (value != nullptr)
        {
            // Recorded for ids that exist and no others, so unbind() removes just what was added
            // here.
            parameters.addParameterListener (id, this);
            listenedIds.add (id);
        }
        return value;
    };

    ampLevel = get ("amp_level");
    ampPan = get ("amp_pan");
    attack = get ("env_1_attack");
    decay = get ("env_1_decay");
    sustain = get ("env_1_sustain");
    release = get ("env_1_release");
    cutoff = get ("flt_1_cutoff");
    resonance = get ("flt_1_res");
    // Taken without a listener, so moving the volume alone does not raise the change count.
    volume = parameters.getRawParameterValue ("master_volume");   // read every block on its own

    for (int k = 0; k < numOscillators; ++k)
    {
        const juce::String prefix = "osc_" + juce::String (k + 1) + "_";
        auto& o = osc[(size_t) k];
        o.level = get (prefix + "level");
        o.pitch = get (prefix + "pitch");
        o.fine = get (prefix + "fine");
        o.unison = get (prefix + "unison");
        o.shapeTab = get (prefix + "shapeTab");
        o.shapePos = get (prefix + "shapePos");
        o.phaseRand = get (prefix + "phaseRand");
        for (int w = 0; w < 2; ++w)
        {
            // Ids count from 1 and the arrays from 0: k = 0 with w = 1 gives "osc_1_warp2Mode".
            const juce::String warp = prefix + "warp" + juce::String (w + 1);
            o.warpMode[w] = get (warp + "Mode");
            o.warpAmount[w] = get (warp + "Amount");
            o.warpVar[w] = get (warp + "Var");
            o.warpSpread[w] = get (warp + "Spread");
            o.warpFmScaling[w] = get (warp + "FmScaling");
        }
        o.crossRange = get (prefix + "warpCrossRange");
    }
    // A new binding counts as a change, so a caller that compares counts reads again after it.
    changes.fetch_add (1, std::memory_order_release);
}

// audio thread
void ParameterSnapshotSource::read (VoiceParameterSnapshot& s,
                                    const std::array<std::atomic<bool>, numOscillators>& oscEnabled) const noexcept
{
    const VoiceParameterSnapshot& defaults = snapshotDefaults;
    s.ampLevel = valueOr (ampLevel, defaults.ampLevel);
    s.pan = valueOr (ampPan, defaults.pan);
    s.attack = valueOr (attack, defaults.attack);
    s.decay = valueOr (decay, defaults.decay);
    s.sustain = valueOr (sustain, defaults.sustain);
    s.release = valueOr (release, defaults.release);
    s.cutoff = valueOr (cutoff, defaults.cutoff);
    s.resonance = valueOr (resonance, defaults.resonance);

    for (int k = 0; k < numOscillators; ++k)
    {
        const auto& o = osc[(size_t) k];
        auto& p = s.osc[k];
        const float level = valueOr (o.level, defaults.osc[k].level);
        p.level = oscEnabled[(size_t) k].load (std::memory_order_relaxed) ? level : 0.0f;
        p.pitch = valueOr (o.pitch, 0.0f);
        p.fine = valueOr (o.fine, 0.0f);
        p.unison = roundStepped (valueOr (o.unison, 1.0f));
        p.shapeTab = roundStepped (valueOr (o.shapeTab, 0.0f));
        p.shapePos = valueOr (o.shapePos, 0.0f);
        // A switch is on above 0.5, so exactly 0.5 is off. Without its parameter this one falls
        // back to on, while `crossRange` below falls back to off.
        p.phaseRandom = valueOr (o.phaseRand, 1.0f) > 0.5f;
        for (int w = 0; w < 2; ++w)
        {
            p.warpMode[w] = roundStepped (valueOr (o.warpMode[w], 0.0f));
            p.warpAmount[w] = valueOr (o.warpAmount[w], 0.0f);
            p.warpVar[w] = valueOr (o.warpVar[w], 0.0f);
            p.warpSpread[w] = valueOr (o.warpSpread[w], 0.0f);
            p.warpFmScaling[w] = roundStepped (valueOr (o.warpFmScaling[w], 0.0f));
        }
        p.crossRange = valueOr (o.crossRange, 0.0f) > 0.5f;
    }
}

// Oscillator ids are judged by their ending alone: "osc_2_level" passes and "osc_1_warp1Source"
// does not. Other ids have to stand in the list, which must be kept in step with bind() by hand.
bool engineReadsParameter (const juce::String& parameterId)
{
    // What bind() takes and a rendering step uses: these, and every oscillator row but the warp
    // slots' sources (the graph's wires choose those). "amp_pan" is bound but no step reads it.
    static const juce::StringArray voiceWide { "amp_level", "env_1_attack", "env_1_decay", "env_1_sustain",
                                               "env_1_release", "flt_1_cutoff", "flt_1_res", "master_volume" };
    if (parameterId.startsWith ("osc_"))
        return ! parameterId.endsWith ("Source");
    return voiceWide.contains (parameterId);
}

// audio thread
float ParameterSnapshotSource::masterVolume() const noexcept
{
    return valueOr (volume, 0.8f);
}
} // namespace lumivarex
