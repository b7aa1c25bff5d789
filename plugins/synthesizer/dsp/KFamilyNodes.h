#pragma once

#include "dsp/FdnReverb16.h"
#include "dsp/FdnReverb8.h"
#include "dsp/IirFilterEngine.h"
#include "dsp/KneeDynamics.h"
#include "dsp/ModulatedChorus.h"
#include "dsp/OversampledDistortion.h"
#include "dsp/RmsCompressor.h"
#include "dsp/SincFlanger.h"
#include "dsp/StereoUtility.h"
#include "dsp/SyncedDelay.h"
#include "dsp/TanhSaturator.h"
#include "dsp/ThreeBandShelfEq.h"

#include <memory>

namespace lumivarex
{
struct NodeTypeHooks;

/** Engines of the classic Reverb (type 6) and the "- K" types (10-14, 16-21) of one processor,
    with the slot values each type last applied. Each engine object is created on the heap the
    first time its type is prepared (message thread), so a processor that never runs a type
    costs a pointer for it. Moving hands every engine over. */
struct KFamilyEngines
{
    static constexpr int numSlots = 8;

    std::unique_ptr<FdnReverb8> reverb;
    std::unique_ptr<SyncedDelay> delay;
    std::unique_ptr<FdnReverb16> reverbK;
    std::unique_ptr<StereoUtility> stereo;
    std::unique_ptr<ThreeBandShelfEq> eq;
    std::unique_ptr<ModulatedChorus> chorus;
    std::unique_ptr<RmsCompressor> compressor;
    std::unique_ptr<OversampledDistortion> distortion;
    std::unique_ptr<KneeDynamics> dynamics;
    std::unique_ptr<TanhSaturator> saturator;
    std::unique_ptr<IirFilterEngine> filter;
    std::unique_ptr<SincFlanger> flanger;

    // Slots last applied per type; -1 (NaN for Dynamics - K) = unset, so the next sample re-applies.
    float reverbCache[numSlots], delayCache[numSlots], reverbKCache[numSlots], eqCache[numSlots];
    float chorusCache[numSlots], compressorCache[numSlots], distortionCache[numSlots];
    float dynamicsCache[numSlots], saturatorCache[numSlots], filterCache[numSlots], flangerCache[numSlots];
    float stereoCachedP0 = -1.0f, stereoCachedP1 = -1.0f;
    int stereoCachedMode = -1;

    // Input-follower steps of the Reverb node, for reverbCoeffRate.
    float reverbAttack = 0.0f, reverbRelease = 0.0f;
    double reverbCoeffRate = 0.0;

    /** Tempo given to Delay - K, kept here so an engine created later starts with it. */
    double delayTempo = SyncedDelay::defaultTempo;

    KFamilyEngines() noexcept;
    ~KFamilyEngines();
    KFamilyEngines (KFamilyEngines&&) noexcept;
    KFamilyEngines& operator= (KFamilyEngines&&) noexcept;

    /** Host tempo for Delay - K (beats per minute; values not above 0 give 120). The master
        chain calls this on its slots' processors once per block. */
    void setDelayTempo (double bpm) noexcept;   // audio thread

    /** Marks the cache of one node type unset (types without a cache: nothing). */
    void invalidateCache (int type) noexcept;
};

/** Rows of the node-type table for the Reverb and the "- K" types. */
struct KFamilyHooks
{
    static void fillRows (NodeTypeHooks* table) noexcept;
};
} // namespace lumivarex
