/*
 * Connects twelve effect engines, held side by side in a processor's creative member, to the table
 * of hooks indexed by node type. The templates turn an engine member and its applier into plain
 * functions with the hook signatures, and fillRows stores those functions in the rows. At the
 * start of a block a row's beginBlock runs the applier, which prepares the engine if it can, then
 * writes the knob slots and record fields into the engine's settings. processSample then runs the
 * engine sample by sample, taking settings again in between only while modulation is active, or
 * just the slots for the two harmony types. The remaining hooks report the tail, skip silence, and
 * reset or move the engine.
 */
#include "dsp/CreativeNodes.h"

#include "dsp/NodeProcessor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace lumivarex
{
namespace
{
/** x limited to lo..hi; a value that is not a number becomes lo. */
inline float limit (float x, float lo, float hi) noexcept { return x >= lo ? (x <= hi ? x : hi) : lo; }
// Needs lo <= hi, as std::clamp does. It guards values used as choices or counts, for example a
// stored 20 with the range -1..16 becomes 16.
inline int32_t limitInt (int32_t x, int32_t lo, int32_t hi) noexcept { return std::clamp (x, lo, hi); }
/** NaN is never equal, so a NaN setting always counts as changed. */
inline bool same (float a, float b) noexcept { return a == b; }

// Detects at compile time whether a const Engine can be asked needsAllocation (double). This
// general form answers no; the specialisation below is chosen only when that call is well formed.
template <typename Engine, typename = void>
struct HasStorage : std::false_type {};
// The call is never executed, only its type is formed. If an engine's needsAllocation lost its
// const, this would silently stop matching and needsMemory would answer false for that engine.
template <typename Engine>
struct HasStorage<Engine, std::void_t<decltype (std::declval<const Engine&>().needsAllocation (0.0))>> : std::true_type {};

// The same detection for an accessible member named tempo. applyThenUpdate uses it to decide
// whether to hand over the host tempo, so renaming that member in an engine would stop the tempo
// without a compile error.
template <typename Engine, typename = void>
struct HasTempo : std::false_type {};
// Matches on the member's presence alone; its type matters only later, at the assignment in
// applyThenUpdate.
template <typename Engine>
struct HasTempo<Engine, std::void_t<decltype (std::declval<Engine&>().tempo)>> : std::true_type {};

/** Engines whose storage depends on the rate say whether a preparation would allocate. */
template <typename Engine>
bool needsMemory (const Engine& e, double sr) noexcept
{
    // Must be if constexpr: the branch not taken is discarded, so an engine without
    // needsAllocation still compiles.
    if constexpr (HasStorage<Engine>::value)
        return e.needsAllocation (sr);
    else
        return false;
}

/** Prepares the engine when it is not prepared for this rate and that needs no memory (an engine
    that needs memory waits for the message thread; its node passes its input until then). */
template <typename Engine>
void ensurePrepared (NodeProcessor& p, int type, Engine& engine, double sr) noexcept
{
    // Cheap enough to run per sample: once the stored rate equals sr, the first comparison ends
    // it. A rate of zero, a negative one or NaN fails sr > 0.0 and leaves the engine as it was.
    if (p.enginePreparedRate[type] != sr && sr > 0.0 && ! needsMemory (engine, sr))
    {
        // The rate is stored only after a preparation, so an engine still waiting for memory is
        // tried again at the next apply.
        engine.prepare (sr);
        p.enginePreparedRate[type] = sr;
    }
}

//======================================================================================
// Rows

using Applier = void (*) (NodeProcessor&, const NodeRecord&, double) noexcept;

// The prepare hook. Returns false, with the engine untouched, when memory is needed but may not be
// allocated now. Otherwise it prepares without comparing rates, so calling it again at the same
// rate prepares again. The maximum block size is ignored.
template <typename Engine, Engine CreativeEngines::*member>
bool prepareEngine (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto& e = p.creative.*member;
    // Tested before prepare, because prepare itself is not told whether it may allocate.
    if (! mayAllocate && needsMemory (e, sr))
        return false;
    // enginePreparedRate is not written here, so ensurePrepared still judges by the rate already
    // stored there.
    e.prepare (sr);
    return true;
}

// The processSample hook. With everySample false, as in the rows below, the settings taken in
// beginBlock stand for the whole block unless modulation is active; then the applier runs again
// before each sample. An applier used here must therefore be cheap when little or nothing has
// changed.
template <typename Engine, Engine CreativeEngines::*member, Applier apply, bool everySample>
StereoSample runEngine (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr) noexcept
{
    // Applied before processing, so a modulated knob acts on this very sample and not on the next
    // one.
    if (everySample || p.modulationActive)
        apply (p, r, sr);
    StereoSample out;
    (p.creative.*member).processSample (in.left, in.right, out.left, out.right);
    return out;
}

// Fits an applier to the beginBlock signature by dropping the block length, for engines that need
// no further work per block.
template <Applier apply>
void applyOnly (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    apply (p, r, sr);
}

template <typename Engine, Engine CreativeEngines::*member>
void resetEngine (NodeProcessor& p)
{
    (p.creative.*member).reset();
}

// The transfer hook. The two processors must be different objects: with the same one on both
// sides, the second assignment would wipe the engine that was just moved.
template <typename Engine, Engine CreativeEngines::*member>
void transferEngine (NodeProcessor& to, NodeProcessor& from)
{
    to.creative.*member = std::move (from.creative.*member);
    // A moved-from engine may keep stale counters or levels, so the source gets a newly
    // constructed one, which has to be prepared before it can be used again.
    from.creative.*member = Engine {};
}

// The default isRinging test: 0.001 is 60 dB below full scale. A tail level that is not a number
// compares false, so it counts as finished and cannot keep the node ringing for ever.
template <typename Engine, Engine CreativeEngines::*member>
bool tailAbove (const NodeProcessor& p, const NodeRecord&) noexcept
{
    return (p.creative.*member).tailLevel > 0.001;
}

/** The silence-skipping hooks of an engine with a tail level, a longest hold and a skip. */
template <typename Engine, Engine CreativeEngines::*member>
void skipsSilence (NodeTypeHooks& row) noexcept
{
    // The engine member is a template argument, so these lambdas capture nothing and can be stored
    // as plain function pointers.
    row.tailLevel = [] (const NodeProcessor& p) noexcept { return (p.creative.*member).tailLevel; };
    row.longestHold = [] (const NodeProcessor& p) noexcept { return (p.creative.*member).longestHold(); };
    row.skipSilence = [] (NodeProcessor& p, int n) noexcept { (p.creative.*member).skipSilentSamples (n); };
}

/** The rest hooks of an engine without a longest hold: its signature stands for the settings it took. */
template <typename Engine, Engine CreativeEngines::*member>
void restsOnSilence (NodeTypeHooks& row) noexcept
{
    // The record is ignored: the signature comes from the engine alone, so a changed record shows
    // up only after an applier has taken it over.
    row.restSignature = [] (const NodeProcessor& p, const NodeRecord&) noexcept { return (p.creative.*member).restSignature(); };
    row.linesSilent = [] (const NodeProcessor& p) noexcept { return (p.creative.*member).linesSilent(); };
    row.skipRest = [] (NodeProcessor& p, const NodeRecord&, int n) noexcept { (p.creative.*member).skipSilentSamples (n); };
}

// Uses a lower limit than tailAbove, about 70 dB below full scale instead of 60, so this tail is
// followed further down. A level of 0.0005 still rings here but would have ended under tailAbove.
bool shimmerRinging (const NodeProcessor& p, const NodeRecord&) noexcept
{
    return p.creative.shimmer.tailLevel > 0.0003;
}

// Goes by voices instead of a tail level. A voice counts while it holds a note, even at level
// zero, and after its note is gone until its level has dropped to 0.0001 or less. For example,
// note -1 at level 0.0005 still rings.
bool humanHarmonyRinging (const NodeProcessor& p, const NodeRecord&) noexcept
{
    const auto& e = p.creative.humanHarmony;
    if (e.soundingCount > 0)
        return true;
    for (const auto& v : e.voices)
        if (v.note >= 0 || v.level > 0.0001f)
            return true;
    return false;
}

// The harmony types take their record settings and held notes once per block (the applier in
// beginBlock); per sample only the slots move, with their smoothing and modulation.
void copyHarmonizerSlots (NodeProcessor& p) noexcept   // audio thread
{
    // Slot 0 is read unsmoothed and jumps to its new value; the other seven glide. Because limit
    // turns NaN into the lower bound, a broken slot 5 becomes -60 and a broken slot 2 becomes -1.
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    float* t = p.creative.harmonizer.settings.hz_params;
    t[0] = limit (raw[0], 0.0f, 0.4f);
    t[1] = limit (s[1], 0.0f, 1.0f);
    t[2] = limit (s[2], -1.0f, 1.0f);
    t[3] = limit (s[3], 0.0f, 1.0f);
    t[4] = limit (s[4], 0.0f, 1.0f);
    t[5] = limit (s[5], -60.0f, 22.0f);
    t[6] = limit (s[6], 0.0f, 1.0f);
    t[7] = limit (s[7], 0.0f, 1.0f);
}

// Writes only hh_params, so it can run per sample without disturbing the bypass flag or the target
// notes set at the start of the block. The ranges differ from the harmonizer's even where the slot
// numbers match: slot 2 goes to 1.5 here and slot 5 to 2.
void copyHumanHarmonySlots (NodeProcessor& p) noexcept   // audio thread
{
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    float* t = p.creative.humanHarmony.settings.hh_params;
    t[0] = limit (raw[0], 0.0f, 0.4f);
    t[1] = limit (s[1], -1.0f, 1.0f);
    t[2] = limit (s[2], 0.0f, 1.5f);
    t[3] = limit (s[3], 0.0f, 1.0f);
    t[4] = limit (s[4], 0.0f, 1.0f);
    t[5] = limit (s[5], 0.0f, 2.0f);
    t[6] = limit (s[6], 0.0f, 1.0f);
    t[7] = limit (s[7], 0.0f, 1.0f);
}

// Copies the slots on every sample, modulated or not, so smoothing is followed within the block.
// The record is not read, so its other fields and the held notes keep their values from
// beginBlock.
StereoSample harmonizerSample (NodeProcessor& p, StereoSample in, const NodeRecord&, double) noexcept
{
    copyHarmonizerSlots (p);
    StereoSample out;
    p.creative.harmonizer.processSample (in.left, in.right, out.left, out.right);
    return out;
}

// Needs applyHumanHarmonyParameters to have run for the block, since the target notes are set
// there and not here.
StereoSample humanHarmonySample (NodeProcessor& p, StereoSample in, const NodeRecord&, double) noexcept
{
    copyHumanHarmonySlots (p);
    StereoSample out;
    p.creative.humanHarmony.processSample (in.left, in.right, out.left, out.right);
    return out;
}

// Writes the meter ring, tempo and settings before updateBlock, so whatever that call reads
// belongs to this block. Setting the ring every block also replaces the one left by the former
// processor after transferEngine has moved the engine.
void twinDelayBlock (NodeProcessor& p, int n, const NodeRecord& r, double sr) noexcept
{
    auto& e = p.creative.twinDelay;
    e.meterRing = p.getMeterRing();
    e.tempo = p.creative.hostTempo;
    CreativeNodeHooks::applyTwinDelayParameters (p, r, sr);
    e.updateBlock (n);
}

// Tempo first, then settings, then updateBlock, so the update never works from the previous
// block's values. While modulation runs, runEngine repeats only the applier; updateBlock stays at
// once per block.
template <typename Engine, Engine CreativeEngines::*member, Applier apply>
void applyThenUpdate (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    auto& e = p.creative.*member;
    if constexpr (HasTempo<Engine>::value)
        e.tempo = p.creative.hostTempo;
    apply (p, r, sr);
    e.updateBlock();
}

// Adds a glide to the applier: the settings become targets for four controls, each with a current
// value of its own. The limits repeat the applier's ranges, so values it has written pass through
// unchanged.
void driveTiltBlock (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    CreativeNodeHooks::applyDriveTiltParameters (p, r, sr);
    auto& e = p.creative.driveTilt;
    const auto& s = e.settings;
    e.drive.target = limit (s.mlg_drive, 0.0f, 1.0f);
    e.tone.target = limit (s.mlg_tone, 0.0f, 1.0f);
    e.feedback.target = limit (s.mlg_feedback, 0.0f, 1.0f);
    e.mix.target = limit (s.mlg_mix, 0.0f, 1.0f);
    // Entered once per engine state: when controlsStarted is false, the current values jump to
    // their targets. Later blocks move only the targets.
    if (! e.controlsStarted)
    {
        // The first block starts at the settings instead of gliding from construction values.
        for (auto* c : { &e.drive, &e.tone, &e.feedback, &e.mix })
            c->current = c->target;
        // Runs after the loop so that it sees the starting tone and not the construction value;
        // toneFor then records the tone this update was made for.
        e.updateTone();
        e.controlsStarted = true;
        e.toneFor = e.tone.current;
    }
}
} // namespace

//======================================================================================

void CreativeNodeHooks::fillRows (NodeTypeHooks* table) noexcept
{
    using CE = CreativeEngines;
    // The table must reach past the highest node type used below. Each row is taken by reference,
    // so the assignments land in the table itself, and hooks not assigned keep what the table
    // already held.
    auto& twin = table[NodeType::TwinDelayG];
    twin.prepare = &prepareEngine<TwinDelayEngine, &CE::twinDelay>;
    twin.beginBlock = &twinDelayBlock;
    twin.processSample = &runEngine<TwinDelayEngine, &CE::twinDelay, &applyTwinDelayParameters, false>;
    twin.isRinging = &tailAbove<TwinDelayEngine, &CE::twinDelay>;
    skipsSilence<TwinDelayEngine, &CE::twinDelay> (twin);
    twin.reset = &resetEngine<TwinDelayEngine, &CE::twinDelay>;
    twin.transfer = &transferEngine<TwinDelayEngine, &CE::twinDelay>;

    // Differs from the usual row in its isRinging test, because of the lower tail limit. The
    // tailLevel hook still reports the plain tail level.
    auto& shimmer = table[NodeType::ZadizadShimmerG];
    shimmer.prepare = &prepareEngine<ShimmerEngine, &CE::shimmer>;
    shimmer.beginBlock = &applyOnly<&applyShimmerParameters>;
    shimmer.processSample = &runEngine<ShimmerEngine, &CE::shimmer, &applyShimmerParameters, false>;
    shimmer.isRinging = &shimmerRinging;
    skipsSilence<ShimmerEngine, &CE::shimmer> (shimmer);
    shimmer.reset = &resetEngine<ShimmerEngine, &CE::shimmer>;
    shimmer.transfer = &transferEngine<ShimmerEngine, &CE::shimmer>;

    // The order matters in this row: skipsSilence sets all three silence hooks, and the tailLevel
    // assignment after it replaces one of them. Swapped, the network level would be lost again.
    // isRinging still goes by the engine's tailLevel.
    auto& room = table[NodeType::RovivividG];
    room.prepare = &prepareEngine<RoomPresetReverb, &CE::roomPresetReverb>;
    room.beginBlock = &applyOnly<&applyNoiseTailReverbParameters>;
    room.processSample = &runEngine<RoomPresetReverb, &CE::roomPresetReverb, &applyNoiseTailReverbParameters, false>;
    room.isRinging = &tailAbove<RoomPresetReverb, &CE::roomPresetReverb>;
    skipsSilence<RoomPresetReverb, &CE::roomPresetReverb> (room);
    // Start may take the whole network away from the output: what the lines hold decides.
    room.tailLevel = [] (const NodeProcessor& p) noexcept { return p.creative.roomPresetReverb.networkLevel; };
    room.reset = &resetEngine<RoomPresetReverb, &CE::roomPresetReverb>;
    room.transfer = &transferEngine<RoomPresetReverb, &CE::roomPresetReverb>;

    auto& comb = table[NodeType::RuvorirReverbG];
    comb.prepare = &prepareEngine<CombReverb, &CE::combReverb>;
    comb.beginBlock = &applyOnly<&applyCombReverbParameters>;
    comb.processSample = &runEngine<CombReverb, &CE::combReverb, &applyCombReverbParameters, false>;
    comb.isRinging = &tailAbove<CombReverb, &CE::combReverb>;
    skipsSilence<CombReverb, &CE::combReverb> (comb);
    comb.reset = &resetEngine<CombReverb, &CE::combReverb>;
    comb.transfer = &transferEngine<CombReverb, &CE::combReverb>;

    auto& fdn = table[NodeType::DuzoriraroveG];
    fdn.prepare = &prepareEngine<ModulatedFdnReverb, &CE::modulatedFdnReverb>;
    fdn.beginBlock = &applyOnly<&applyModulatedFdnReverbParameters>;
    fdn.processSample = &runEngine<ModulatedFdnReverb, &CE::modulatedFdnReverb, &applyModulatedFdnReverbParameters, false>;
    fdn.isRinging = &tailAbove<ModulatedFdnReverb, &CE::modulatedFdnReverb>;
    skipsSilence<ModulatedFdnReverb, &CE::modulatedFdnReverb> (fdn);
    fdn.reset = &resetEngine<ModulatedFdnReverb, &CE::modulatedFdnReverb>;
    fdn.transfer = &transferEngine<ModulatedFdnReverb, &CE::modulatedFdnReverb>;

    // Takes the rest hooks instead of the tail level, longest hold and skip, so the silence of
    // this engine is judged by its signature and its lines.
    auto& synth = table[NodeType::HarmonicSynthesizerG];
    synth.prepare = &prepareEngine<PitchTrackingSynth, &CE::pitchTrackingSynth>;
    synth.beginBlock = &applyOnly<&applyPitchTrackingSynthParameters>;
    synth.processSample = &runEngine<PitchTrackingSynth, &CE::pitchTrackingSynth, &applyPitchTrackingSynthParameters, false>;
    synth.isRinging = &tailAbove<PitchTrackingSynth, &CE::pitchTrackingSynth>;
    restsOnSilence<PitchTrackingSynth, &CE::pitchTrackingSynth> (synth);
    synth.reset = &resetEngine<PitchTrackingSynth, &CE::pitchTrackingSynth>;
    synth.transfer = &transferEngine<PitchTrackingSynth, &CE::pitchTrackingSynth>;

    // Needs applyThenUpdate and not applyOnly, because this engine has an updateBlock that must
    // follow the new settings.
    auto& psyche = table[NodeType::PsycheDelayG];
    psyche.prepare = &prepareEngine<PitchShiftDelay, &CE::pitchShiftDelay>;
    psyche.beginBlock = &applyThenUpdate<PitchShiftDelay, &CE::pitchShiftDelay, &applyPitchShiftDelayParameters>;
    psyche.processSample = &runEngine<PitchShiftDelay, &CE::pitchShiftDelay, &applyPitchShiftDelayParameters, false>;
    psyche.isRinging = &tailAbove<PitchShiftDelay, &CE::pitchShiftDelay>;
    skipsSilence<PitchShiftDelay, &CE::pitchShiftDelay> (psyche);
    psyche.reset = &resetEngine<PitchShiftDelay, &CE::pitchShiftDelay>;
    psyche.transfer = &transferEngine<PitchShiftDelay, &CE::pitchShiftDelay>;

    auto& tape = table[NodeType::TapeEchoG];
    tape.prepare = &prepareEngine<TapeEchoEngine, &CE::tapeEcho>;
    tape.beginBlock = &applyThenUpdate<TapeEchoEngine, &CE::tapeEcho, &applyTapeEchoParameters>;
    tape.processSample = &runEngine<TapeEchoEngine, &CE::tapeEcho, &applyTapeEchoParameters, false>;
    tape.isRinging = &tailAbove<TapeEchoEngine, &CE::tapeEcho>;
    skipsSilence<TapeEchoEngine, &CE::tapeEcho> (tape);
    tape.reset = &resetEngine<TapeEchoEngine, &CE::tapeEcho>;
    tape.transfer = &transferEngine<TapeEchoEngine, &CE::tapeEcho>;

    // Every creative engine is cleared by the processor's reset, so a node placed where another
    // sounded never starts with the old node's lines, gate or voices.
    auto& character = table[NodeType::ZadizadGrG];
    character.prepare = &prepareEngine<CharacterDelay, &CE::characterDelay>;
    character.beginBlock = &applyThenUpdate<CharacterDelay, &CE::characterDelay, &applyCharacterDelayParameters>;
    character.processSample = &runEngine<CharacterDelay, &CE::characterDelay, &applyCharacterDelayParameters, false>;
    character.isRinging = &tailAbove<CharacterDelay, &CE::characterDelay>;
    skipsSilence<CharacterDelay, &CE::characterDelay> (character);
    character.reset = &resetEngine<CharacterDelay, &CE::characterDelay>;
    character.transfer = &transferEngine<CharacterDelay, &CE::characterDelay>;

    // The glide targets are set in driveTiltBlock, while the per-sample applier writes only the
    // settings. Replacing beginBlock with applyOnly would leave the controls without targets.
    auto& drive = table[NodeType::MulhollandDriveG];
    drive.prepare = &prepareEngine<DriveTiltEngine, &CE::driveTilt>;
    drive.beginBlock = &driveTiltBlock;
    drive.processSample = &runEngine<DriveTiltEngine, &CE::driveTilt, &applyDriveTiltParameters, false>;
    drive.isRinging = &tailAbove<DriveTiltEngine, &CE::driveTilt>;
    restsOnSilence<DriveTiltEngine, &CE::driveTilt> (drive);
    drive.reset = &resetEngine<DriveTiltEngine, &CE::driveTilt>;
    drive.transfer = &transferEngine<DriveTiltEngine, &CE::driveTilt>;

    // Has its own sample function instead of runEngine: running the full applier per sample would
    // copy the whole record block and the held notes each time.
    auto& harmonizer = table[NodeType::Harmonizer];
    harmonizer.prepare = &prepareEngine<HarmonizerEngine, &CE::harmonizer>;
    harmonizer.beginBlock = &applyOnly<&applyHarmonizerParameters>;
    harmonizer.processSample = &harmonizerSample;
    harmonizer.isRinging = &tailAbove<HarmonizerEngine, &CE::harmonizer>;
    restsOnSilence<HarmonizerEngine, &CE::harmonizer> (harmonizer);
    harmonizer.reset = &resetEngine<HarmonizerEngine, &CE::harmonizer>;
    harmonizer.transfer = &transferEngine<HarmonizerEngine, &CE::harmonizer>;

    // Needs its own ringing test as well as its own sample function, since its sound ends voice by
    // voice.
    auto& human = table[NodeType::HumanHarmony];
    human.prepare = &prepareEngine<HumanHarmonyEngine, &CE::humanHarmony>;
    human.beginBlock = &applyOnly<&applyHumanHarmonyParameters>;
    human.processSample = &humanHarmonySample;
    human.isRinging = &humanHarmonyRinging;
    restsOnSilence<HumanHarmonyEngine, &CE::humanHarmony> (human);
    human.reset = &resetEngine<HumanHarmonyEngine, &CE::humanHarmony>;
    human.transfer = &transferEngine<HumanHarmonyEngine, &CE::humanHarmony>;
}

//======================================================================================
// Appliers

void CreativeNodeHooks::applyTwinDelayParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.twinDelay;
    ensurePrepared (p, NodeType::TwinDelayG, e, sr);
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    // Copies the whole record block first, then lays the smoothed knobs over it. In the other
    // order the copy would put the stored values back over the smoothed ones.
    t = static_cast<const TwinDelayGBlock&> (r);
    t.tdg_width = s[3];
    t.tdg_mix = s[4];
    t.tdg_crossFeedback = s[0];
    t.tdg_feedbackLeft = s[1];
    t.tdg_feedbackRight = s[2];
}

void CreativeNodeHooks::applyShimmerParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.shimmer;
    ensurePrepared (p, NodeType::ZadizadShimmerG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    // Both cut-offs are kept before they are overwritten, so that the end of the function can tell
    // whether the filters need new coefficients.
    const float previousHiCut = t.rsg_hiCutHz;
    const float previousLoCut = t.rsg_loCutHz;

    // The time comes from the raw slot and changes at once; the other knobs are smoothed.
    t.rsg_timeSec = limit (raw[0], 0.1f, 20.0f);
    t.rsg_feedback = limit (s[1], 0.0f, 1.0f);
    t.rsg_shimmer = limit (s[2], 0.0f, 1.0f);
    t.rsg_diffusion = limit (s[3], 0.0f, 1.0f);
    t.rsg_size = limit (s[4], 0.0f, 1.0f);
    t.rsg_movement = limit (s[5], 0.0f, 1.0f);
    t.rsg_mix = limit (s[6], 0.0f, 1.0f);
    t.rsg_hiCutHz = limit (s[7], 200.0f, 18000.0f);
    t.rsg_loCutHz = r.rsg_loCutHz;
    // Held to the editor's two octaves either way: a stored value beyond them would move the
    // grain heads by thousands of samples (or infinitely many) per sample.
    t.rsg_intervalSt = limitInt (r.rsg_intervalSt, -24, 24);
    t.rsg_bypassed = r.rsg_bypassed;
    t.rsg_listen = r.rsg_listen;
    // Twelve semitones double the pitch: 12 gives 2, 0 gives 1, and the limits -24 and 24 give
    // 0.25 and 4.
    e.pitchRatio = std::exp2 (static_cast<float> (t.rsg_intervalSt) / 12.0f);

    // Skips the filter update while neither cut-off moved, which matters when modulation of
    // another knob runs this applier on every sample.
    if (! same (t.rsg_hiCutHz, previousHiCut) || ! same (t.rsg_loCutHz, previousLoCut))
        e.updateFilters();
}

void CreativeNodeHooks::applyNoiseTailReverbParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.roomPresetReverb;
    ensurePrepared (p, NodeType::RovivividG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();

    // Works on a local copy, so the engine's settings still hold the old values for the comparison
    // below. Predelay, position and start are read raw; decay, size, wet and dry are smoothed.
    NoiseTailReverbGBlock n = static_cast<const NoiseTailReverbGBlock&> (r);
    n.rfg_predelayMs = limit (raw[0], 0.0f, 500.0f);
    n.rfg_decay = limit (s[1], 0.0f, 1.0f);
    n.rfg_size = limit (s[2], 0.25f, 4.0f);
    n.rfg_rPos = limit (raw[3], 0.0f, 1.0f);
    n.rfg_wet = limit (s[4], 0.0f, 1.0f);
    n.rfg_dry = limit (s[5], 0.0f, 1.0f);
    n.rfg_start = limit (raw[6], 0.0f, 1.0f);

    auto& t = e.settings;
    // Each field that can change has to be compared here. One added to the block but not to this
    // list would be ignored whenever it changes alone.
    const bool equal = same (n.rfg_predelayMs, t.rfg_predelayMs) && same (n.rfg_decay, t.rfg_decay)
                       && same (n.rfg_size, t.rfg_size) && same (n.rfg_rPos, t.rfg_rPos) && same (n.rfg_wet, t.rfg_wet)
                       && same (n.rfg_dry, t.rfg_dry) && same (n.rfg_start, t.rfg_start) && n.rfg_reverse == t.rfg_reverse
                       && n.rfg_mute == t.rfg_mute && n.rfg_bypassed == t.rfg_bypassed && n.rfg_listen == t.rfg_listen
                       && n.rfg_irCategory == t.rfg_irCategory && n.rfg_irSelector == t.rfg_irSelector;
    if (equal)
        return;

    // Has to be worked out before t = n, after which old and new selection would be equal.
    const bool roomChanged = n.rfg_irCategory != t.rfg_irCategory || n.rfg_irSelector != t.rfg_irSelector;
    t = n;
    if (! e.wetDryStarted)
    {
        // The first settings taken over set the running levels directly, so the sound does not
        // glide in from construction values. Later changes leave these two to the engine.
        e.wetCurrent = t.rfg_wet;
        e.dryCurrent = t.rfg_dry;
        e.wetDryStarted = true;
    }
    if (! e.sizeDecayStarted)
    {
        // Size has been limited to 0.25..4, so the division cannot meet zero and the result stays
        // within 4..0.25.
        e.inverseSizeCurrent = 1.0f / t.rfg_size;
        e.decayCurrent = t.rfg_decay;
        e.sizeDecayStarted = true;
    }
    if (roomChanged)
        e.applyRoomPreset();
}

void CreativeNodeHooks::applyCombReverbParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.combReverb;
    ensurePrepared (p, NodeType::RuvorirReverbG, e, sr);
    const float* s = p.getSmoothedParams();

    // Builds the wanted settings aside and compares them, as for the room reverb. All four knobs
    // are smoothed, so while one glides under modulation the parameters are updated sample by
    // sample.
    RuvorirReverbGBlock n = static_cast<const RuvorirReverbGBlock&> (r);
    n.trg_size = limit (s[0], 0.0f, 1.0f);
    n.trg_lpHz = limit (s[1], 200.0f, 20000.0f);
    n.trg_hpHz = limit (s[2], 20.0f, 2000.0f);
    n.trg_mix = limit (s[3], 0.0f, 1.0f);

    auto& t = e.settings;
    if (same (n.trg_size, t.trg_size) && same (n.trg_lpHz, t.trg_lpHz) && same (n.trg_hpHz, t.trg_hpHz)
        && same (n.trg_mix, t.trg_mix) && n.trg_freeze == t.trg_freeze && n.trg_mute == t.trg_mute
        && n.trg_bypassed == t.trg_bypassed && n.trg_listen == t.trg_listen)
        return;

    t = n;
    if (! e.mixStarted)
    {
        e.mixCurrent = t.trg_mix;
        e.mixStarted = true;
    }
    // Runs after the new settings are stored, and only when something differed, so an unchanged
    // block costs just the comparisons. A changed freeze, mute, bypass or listen flag gets here
    // too.
    e.updateParameters();
}

void CreativeNodeHooks::applyModulatedFdnReverbParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.modulatedFdnReverb;
    ensurePrepared (p, NodeType::DuzoriraroveG, e, sr);
    const float* s = p.getSmoothedParams();

    // Starts from default settings and not from a copy of the record, so a field added to Settings
    // must also be filled here or it returns to its default with each change. Width has no knob
    // slot, which is why slot 5 is the low cut and slot 6 the high cut.
    ModulatedFdnReverb::Settings n;
    n.smg_delayMs = limit (s[0], 0.0f, 2000.0f);
    n.smg_feedback = limit (s[1], 0.0f, 100.0f);
    n.smg_density = limit (s[2], 0.0f, 100.0f);
    n.smg_modRate = limit (s[3], 0.01f, 10.0f);
    n.smg_modDepth = limit (s[4], 0.0f, 100.0f);
    n.smg_width = r.smg_width;
    n.smg_highCut = limit (s[6], 200.0f, 20000.0f);
    n.smg_mix = limit (s[7], 0.0f, 100.0f);
    n.smg_lowCut = limit (s[5], 10.0f, 2000.0f);
    n.smg_delayWarp = r.smg_delayWarp;
    n.smg_outGainDb = r.smg_outGainDb;
    n.smg_mode = r.smg_mode;
    n.smg_bypassed = r.smg_bypassed;
    n.smg_listen = r.smg_listen;
    n.smg_clearRequested = r.smg_clearRequested;

    auto& t = e.settings;
    // Once per request: a request number the engine has not served yet.
    const bool clearPending = n.smg_clearRequested != 0 && n.smg_clearRequested != t.smg_clearRequested;
    // Changes are sorted by cost. These fields and the output gain call for updateParameters; mix,
    // bypass and listen are only stored. Moving the mix from 30 to 35 therefore copies the
    // settings and recalculates nothing.
    const bool changed = ! same (n.smg_delayMs, t.smg_delayMs) || ! same (n.smg_feedback, t.smg_feedback)
                         || ! same (n.smg_density, t.smg_density) || ! same (n.smg_modRate, t.smg_modRate)
                         || ! same (n.smg_modDepth, t.smg_modDepth) || ! same (n.smg_width, t.smg_width)
                         || ! same (n.smg_highCut, t.smg_highCut) || ! same (n.smg_lowCut, t.smg_lowCut)
                         || ! same (n.smg_delayWarp, t.smg_delayWarp) || n.smg_mode != t.smg_mode;
    const bool gainChanged = ! same (n.smg_outGainDb, t.smg_outGainDb);
    const bool equal = ! changed && ! gainChanged && same (n.smg_mix, t.smg_mix) && n.smg_bypassed == t.smg_bypassed
                       && n.smg_listen == t.smg_listen && n.smg_clearRequested == t.smg_clearRequested;
    if (! clearPending && equal)
        return;

    t = n;
    if (! e.mixStarted)
    {
        // The setting is a percentage and the running value a fraction, so 35 starts at 0.35.
        e.mixCurrent = limit (t.smg_mix * 0.01f, 0.0f, 1.0f);
        e.mixStarted = true;
    }
    if (changed || clearPending || gainChanged)
    {
        // The new parameters are in place before a pending clear resets the engine. Since t = n
        // has stored the request number, the next call finds it equal: with 3 stored and 4 in the
        // record, one clear runs and 4 is then served. A request of 0 is stored without clearing.
        e.updateParameters();
        if (clearPending)
        {
            e.reset();
            ++e.clears;
            p.forgetPastInput();
        }
    }
}

void CreativeNodeHooks::applyPitchTrackingSynthParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.pitchTrackingSynth;
    ensurePrepared (p, NodeType::HarmonicSynthesizerG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();

    auto& t = e.settings;
    // Trigger and attack time are taken raw, the other knobs smoothed. Stop frequency, rate, mode
    // and the flags have no slot and come from the record.
    t.hsg_trig = limit (raw[0], 0.0f, 1.0f);
    t.hsg_subMix = limit (s[1], 0.0f, 1.0f);
    t.hsg_dryMix = limit (s[2], 0.0f, 1.0f);
    t.hsg_octMix = limit (s[3], 0.0f, 1.0f);
    t.hsg_sqrMix = limit (s[4], 0.0f, 1.0f);
    t.hsg_attMs = limit (raw[5], 0.1f, 200.0f);
    t.hsg_res = limit (s[6], 0.0f, 0.95f);
    t.hsg_startHz = limit (s[7], 50.0f, 18000.0f);
    t.hsg_stopHz = limit (r.hsg_stopHz, 50.0f, 18000.0f);
    t.hsg_rateMs = limit (r.hsg_rateMs, 1.0f, 2000.0f);
    // Any stored mode other than 1 counts as off.
    t.hsg_mode = r.hsg_mode == 1;
    t.hsg_bypassed = r.hsg_bypassed;
    t.hsg_listen = r.hsg_listen;

    // The engine's own rate and not sr: if ensurePrepared could not prepare for sr, the
    // coefficients still fit the rate the engine is running at.
    const double rate = e.sampleRate;
    // Exact comparison with the values the coefficients were last made for, so the three
    // exponentials are calculated only after a change and not for every modulated sample.
    if (t.hsg_attMs != e.coeffAttMs || t.hsg_rateMs != e.coeffRateMs || rate != e.coeffSampleRate)
    {
        const double attackSec = std::clamp (t.hsg_attMs * 0.001, 0.0001, 0.2);
        const double rateSec = std::clamp (t.hsg_rateMs * 0.001, 0.001, 2.0);
        // One-pole coefficient: stepping by this fraction of the remaining distance covers about
        // 63 percent of it in the given time. At 48000 Hz, 10 ms is 480 samples, giving 1 - exp
        // (-1/480), about 0.0021.
        e.attackCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (rate * attackSec)));
        e.rateCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (rate * rateSec)));
        e.oneMsCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.001)));
        // The three keys are stored together with the coefficients; leaving one out would make the
        // test above recalculate each time or miss a change.
        e.coeffSampleRate = rate;
        e.coeffAttMs = t.hsg_attMs;
        e.coeffRateMs = t.hsg_rateMs;
    }
}

void CreativeNodeHooks::applyPitchShiftDelayParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.pitchShiftDelay;
    ensurePrepared (p, NodeType::PsycheDelayG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    t = static_cast<const PsycheDelayGBlock&> (r);
    // Time, detune and pitch are read raw, feedback and mix smoothed. Stereo delay and cross
    // feedback have no slot, so they are limited from the record, over the unlimited values the
    // block copy has just brought in.
    t.pdg_timeMs = limit (raw[0], 1.0f, 6000.0f);
    t.pdg_detuneCents = limit (raw[1], -100.0f, 100.0f);
    t.pdg_feedback = limit (s[2], 0.0f, 0.95f);
    t.pdg_pitchSemis = limit (raw[3], -12.0f, 12.0f);
    t.pdg_mix = limit (s[4], 0.0f, 1.0f);
    t.pdg_stereoDelayMs = limit (r.pdg_stereoDelayMs, 0.0f, 2000.0f);
    t.pdg_crossFeedback = limit (r.pdg_crossFeedback, 0.0f, 0.95f);
}

void CreativeNodeHooks::applyTapeEchoParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.tapeEcho;
    ensurePrepared (p, NodeType::TapeEchoG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    t = static_cast<const TapeEchoGBlock&> (r);
    // Speed is the one raw knob here; the echo and reverb tones and levels glide.
    t.tpg_speed = limit (raw[0], 0.25f, 2.0f);
    t.tpg_feedback = limit (s[1], 0.0f, 0.95f);
    t.tpg_echoBass = limit (s[2], -1.0f, 1.0f);
    t.tpg_echoTreble = limit (s[3], -1.0f, 1.0f);
    t.tpg_echoVolDb = limit (s[4], -60.0f, 6.0f);
    t.tpg_verbBass = limit (s[5], -1.0f, 1.0f);
    t.tpg_verbTreble = limit (s[6], -1.0f, 1.0f);
    t.tpg_verbVolDb = limit (s[7], -60.0f, 6.0f);
    t.tpg_sizeMs = limit (r.tpg_sizeMs, 0.25f, 4.0f);
    t.tpg_decaySec = limit (r.tpg_decaySec, 0.2f, 30.0f);
    // Heads and sync index are whole-number choices from a stored record, so they are held to
    // their valid range. The sync index keeps -1 as a value of its own below 0.
    t.tpg_headA = limitInt (r.tpg_headA, 0, 4);
    t.tpg_headB = limitInt (r.tpg_headB, 0, 4);
    t.tpg_speedSyncIndex = limitInt (r.tpg_speedSyncIndex, -1, 16);
}

void CreativeNodeHooks::applyCharacterDelayParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.characterDelay;
    ensurePrepared (p, NodeType::ZadizadGrG, e, sr);
    const float* raw = p.getParams();
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    t = static_cast<const CharacterDelayGBlock&> (r);
    // Only the time is raw. The slots do not follow the order of the cut-offs: the high cut is
    // slot 3 and the low cut slot 6.
    t.rgg_timeMs = limit (raw[0], 5.0f, 2000.0f);
    t.rgg_feedback = limit (s[1], 0.0f, 0.95f);
    t.rgg_saturation = limit (s[2], 0.0f, 1.0f);
    t.rgg_hiCutHz = limit (s[3], 200.0f, 20000.0f);
    t.rgg_depth = limit (s[4], 0.0f, 1.0f);
    t.rgg_rateHz = limit (s[5], 0.05f, 8.0f);
    t.rgg_loCutHz = limit (s[6], 10.0f, 1000.0f);
    t.rgg_mix = limit (s[7], 0.0f, 1.0f);
}

void CreativeNodeHooks::applyDriveTiltParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.driveTilt;
    ensurePrepared (p, NodeType::MulhollandDriveG, e, sr);
    const float* s = p.getSmoothedParams();
    auto& t = e.settings;
    t = static_cast<const MulhollandDriveGBlock&> (r);
    // Writes the settings only. driveTiltBlock turns them into glide targets afterwards, so it has
    // to call this applier first.
    t.mlg_drive = limit (s[0], 0.0f, 1.0f);
    t.mlg_tone = limit (s[1], 0.0f, 1.0f);
    t.mlg_feedback = limit (s[2], 0.0f, 1.0f);
    t.mlg_mix = limit (s[3], 0.0f, 1.0f);
}

void CreativeNodeHooks::applyHarmonizerParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.harmonizer;
    ensurePrepared (p, NodeType::Harmonizer, e, sr);
    auto& t = e.settings;
    t = static_cast<const HarmonizerBlock&> (r);
    // Must follow the block copy above, which would otherwise overwrite the limited and smoothed
    // slots with those of the record.
    copyHarmonizerSlots (p);
    t.hz_noteShift = limit (r.hz_noteShift, -12.0f, 12.0f);
    t.hz_warbleRate = limit (r.hz_warbleRate, 0.0f, 1.0f);
    t.hz_widenAmt = limit (r.hz_widenAmt, 0.0f, 1.0f);
    t.hz_filterHz = limit (r.hz_filterHz, 50.0f, 18000.0f);
    t.hz_resonance = limit (r.hz_resonance, 0.0f, 0.95f);
    t.hz_tuningMode = limitInt (r.hz_tuningMode, 0, 2);
    t.hz_tuningKey = limitInt (r.hz_tuningKey, 0, 11);
    t.hz_tuningScale = limitInt (r.hz_tuningScale, 0, 2);
    t.hz_pitchMono = limitInt (r.hz_pitchMono, 0, 127);

    // Notes beyond what the engine can take are dropped from the end of the held list, and a
    // negative count becomes zero.
    const int n = std::clamp (static_cast<int> (p.heldNoteCount), 0, HarmonizerEngine::maxTargetNotes);
    for (int i = 0; i < n; ++i)
        e.targetNotes[i] = limitInt (p.heldNotes[i], 0, 127);
    // Entries at or past this count keep notes from earlier blocks, so the count alone says which
    // are valid.
    e.targetNoteCount = n;
}

void CreativeNodeHooks::applyHumanHarmonyParameters (NodeProcessor& p, const NodeRecord& r, double sr) noexcept   // audio thread
{
    auto& e = p.creative.humanHarmony;
    ensurePrepared (p, NodeType::HumanHarmony, e, sr);
    copyHumanHarmonySlots (p);
    // Unlike the harmonizer, the settings are not copied as a block: besides the slots, the bypass
    // flag is the only record field passed on. A new setting has to be added here by hand.
    e.settings.hh_bypassed = r.hh_bypassed;
    e.setTargetNotes (p.heldNotes, std::clamp (static_cast<int> (p.heldNoteCount), 0, NodeProcessor::maxHeldNotes));
}

// Does the work of humanHarmonySample and also hands out each voice as a stereo pair. Call it
// instead of that function for a sample, not as well, since both advance the engine. The block's
// applier must have run before.
StereoSample CreativeNodeHooks::humanHarmonyVoicesSample (NodeProcessor& p, StereoSample in, StereoSample* voiceOutputs,
                                                          int numOutputs) noexcept   // audio thread
{
    copyHumanHarmonySlots (p);
    float left[HumanHarmonyEngine::numVoices], right[HumanHarmonyEngine::numVoices];
    // A null voiceOutputs or a negative count gives 0, and then only the mix is returned. A count
    // above numVoices is cut, so the caller's entries past numVoices are not written.
    const int n = voiceOutputs != nullptr ? std::clamp (numOutputs, 0, HumanHarmonyEngine::numVoices) : 0;
    StereoSample out;
    // The two arrays start uninitialised, so the loop below reads no more than the n entries asked
    // for here.
    p.creative.humanHarmony.processSample (in.left, in.right, out.left, out.right, left, right, n);
    for (int i = 0; i < n; ++i)
        voiceOutputs[i] = { left[i], right[i] };
    return out;
}
} // namespace lumivarex
