// The appliers of the "- G" and harmony node types: every setting reaches its engine from the
// right source (raw slot, smoothed slot or record field) and limited to its range, and the
// engines' recomputations run only when their inputs change.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace lumivarex
{
namespace
{
constexpr double sr = 48000.0;
// Lies beyond the highest upper limit checked below, 18000, and its negative lies below the lowest
// lower limit, so every limited slot ends at one of its bounds.
constexpr float huge = 1.0e6f;

// Raw slots far above every range, smoothed copies far below: a setting limited to its top
// came from the raw slot, one limited to its bottom from the smoothed copy.
std::unique_ptr<NodeProcessor> processorWithExtremeSlots()
{
    auto p = std::make_unique<NodeProcessor>();
    for (int i = 0; i < numNodeParams; ++i)
    {
        // For example, the shimmer time arrives as 20, its top, so it was read here, while the
        // shimmer feedback arrives as 0, its bottom, from the smoothed copy.
        p->slots.params[i] = huge;
        p->slots.smoothed[i] = -huge;
    }
    return p;
}

// One row of the table: setFields prepares the record, apply copies settings into an engine, and
// check reads that engine afterwards.
struct ApplierCase
{
    std::string name;
    int type;
    // From C++17 on, noexcept is part of the function type, so an applier that may throw cannot be
    // entered in the table.
    void (*apply) (NodeProcessor&, const NodeRecord&, double) noexcept;
    std::function<void (NodeRecord&)> setFields;
    std::function<void (const CreativeEngines&)> check;
};
} // namespace

TEST (CreativeParamsTest, EverySettingReachesItsEngineFromItsSourceAndWithinItsRange)
{
    using H = CreativeNodeHooks;
    // The setFields lambdas write values outside the usual range where a field is limited or
    // deliberately not limited, and the checks tell the two apart. Changing a limit or a source in
    // an applier means changing its row here.
    const std::vector<ApplierCase> cases = {
        { "Zadizad Shimmer", NodeType::ZadizadShimmerG, &H::applyShimmerParameters,
          [] (NodeRecord& r) { r.rsg_loCutHz = 5.0f; r.rsg_intervalSt = -12; r.rsg_listen = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.shimmer.settings;
              // The top of the range, so the time is read from the raw slot; the zeros below and
              // the 200 Hz cut are bottoms and come from the smoothed copies.
              EXPECT_EQ (s.rsg_timeSec, 20.0f);
              for (float v : { s.rsg_feedback, s.rsg_shimmer, s.rsg_diffusion, s.rsg_size, s.rsg_movement, s.rsg_mix })
                  EXPECT_EQ (v, 0.0f);
              EXPECT_EQ (s.rsg_hiCutHz, 200.0f);
              EXPECT_EQ (s.rsg_loCutHz, 5.0f);   // passed as stored
              EXPECT_EQ (s.rsg_intervalSt, -12);
              // An interval of -12 semitones is 2 to the power of -12 / 12, one octave down.
              EXPECT_FLOAT_EQ (e.shimmer.pitchRatio, 0.5f);
              EXPECT_TRUE (s.rsg_listen);
          } },
        { "Rovivivid", NodeType::RovivividG, &H::applyNoiseTailReverbParameters,
          [] (NodeRecord& r) { r.rfg_irCategory = 3; r.rfg_reverse = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.roomPresetReverb.settings;
              // Predelay, position and start arrive at their tops and are therefore raw. Decay,
              // size, wet and dry arrive at their bottoms.
              EXPECT_EQ (s.rfg_predelayMs, 500.0f);
              EXPECT_EQ (s.rfg_decay, 0.0f);
              EXPECT_EQ (s.rfg_size, 0.25f);
              EXPECT_EQ (s.rfg_rPos, 1.0f);
              EXPECT_EQ (s.rfg_wet, 0.0f);
              EXPECT_EQ (s.rfg_dry, 0.0f);
              EXPECT_EQ (s.rfg_start, 1.0f);
              EXPECT_EQ (s.rfg_irCategory, 3);
              EXPECT_TRUE (s.rfg_reverse);
              // The size was limited to 0.25, and 1 / 0.25 = 4.
              EXPECT_FLOAT_EQ (e.roomPresetReverb.inverseSizeCurrent, 4.0f);   // first-run snap
          } },
        { "Ruvorir Reverb", NodeType::RuvorirReverbG, &H::applyCombReverbParameters,
          [] (NodeRecord& r) { r.trg_freeze = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.combReverb.settings;
              EXPECT_EQ (s.trg_size, 0.0f);
              // Both cut frequencies come from the smoothed copies and stop at their own lower
              // bounds, 200 and 20 Hz.
              EXPECT_EQ (s.trg_lpHz, 200.0f);
              EXPECT_EQ (s.trg_hpHz, 20.0f);
              EXPECT_EQ (s.trg_mix, 0.0f);
              EXPECT_TRUE (s.trg_freeze);
              EXPECT_EQ (e.combReverb.parameterUpdates, 2);   // at prepare, then for the new settings
          } },
        { "Duzorirarove", NodeType::DuzoriraroveG, &H::applyModulatedFdnReverbParameters,
          [] (NodeRecord& r) { r.smg_width = 500.0f; r.smg_outGainDb = -70.0f; r.smg_mode = 9; },
          [] (const CreativeEngines& e) {
              const auto& s = e.modulatedFdnReverb.settings;
              EXPECT_EQ (s.smg_delayMs, 0.0f);
              EXPECT_EQ (s.smg_feedback, 0.0f);
              EXPECT_EQ (s.smg_density, 0.0f);
              // The rate stops at a small positive value, not at zero as the depth does.
              EXPECT_EQ (s.smg_modRate, 0.01f);
              EXPECT_EQ (s.smg_modDepth, 0.0f);
              EXPECT_EQ (s.smg_lowCut, 10.0f);
              EXPECT_EQ (s.smg_highCut, 200.0f);
              EXPECT_EQ (s.smg_mix, 0.0f);
              EXPECT_EQ (s.smg_width, 500.0f);      // passed as stored
              EXPECT_EQ (s.smg_outGainDb, -70.0f);
              EXPECT_EQ (s.smg_mode, 9);
          } },
        { "Harmonic Synthesizer", NodeType::HarmonicSynthesizerG, &H::applyPitchTrackingSynthParameters,
          [] (NodeRecord& r) { r.hsg_stopHz = huge; r.hsg_rateMs = -5.0f; r.hsg_mode = 1; },
          [] (const CreativeEngines& e) {
              const auto& s = e.pitchTrackingSynth.settings;
              // Trigger and attack are raw, while the mixes, resonance and start frequency are
              // smoothed. The stop frequency and rate come from record fields and are limited as
              // well, one at the top and one at the bottom.
              EXPECT_EQ (s.hsg_trig, 1.0f);
              for (float v : { s.hsg_subMix, s.hsg_dryMix, s.hsg_octMix, s.hsg_sqrMix, s.hsg_res })
                  EXPECT_EQ (v, 0.0f);
              EXPECT_EQ (s.hsg_attMs, 200.0f);
              EXPECT_EQ (s.hsg_startHz, 50.0f);
              EXPECT_EQ (s.hsg_stopHz, 18000.0f);
              EXPECT_EQ (s.hsg_rateMs, 1.0f);
              EXPECT_TRUE (s.hsg_mode);
          } },
        { "Psyche Delay", NodeType::PsycheDelayG, &H::applyPitchShiftDelayParameters,
          [] (NodeRecord& r) { r.pdg_stereoDelayMs = huge; r.pdg_crossFeedback = -1.0f; r.pdg_reverse = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.pitchShiftDelay.settings;
              // Time, detune and pitch stand at their tops and so are raw; feedback and mix are
              // smoothed.
              EXPECT_EQ (s.pdg_timeMs, 6000.0f);
              EXPECT_EQ (s.pdg_detuneCents, 100.0f);
              EXPECT_EQ (s.pdg_feedback, 0.0f);
              EXPECT_EQ (s.pdg_pitchSemis, 12.0f);
              EXPECT_EQ (s.pdg_mix, 0.0f);
              // These two are record fields, and they are limited just as the slots are.
              EXPECT_EQ (s.pdg_stereoDelayMs, 2000.0f);
              EXPECT_EQ (s.pdg_crossFeedback, 0.0f);
              EXPECT_TRUE (s.pdg_reverse);
          } },
        { "Tape Echo", NodeType::TapeEchoG, &H::applyTapeEchoParameters,
          [] (NodeRecord& r) { r.tpg_sizeMs = 100.0f; r.tpg_decaySec = 0.0f; r.tpg_headA = 9; r.tpg_headB = -3; r.tpg_speedSyncIndex = 40; },
          [] (const CreativeEngines& e) {
              const auto& s = e.tapeEcho.settings;
              // Speed is the only slot setting of this node that is read raw.
              EXPECT_EQ (s.tpg_speed, 2.0f);
              EXPECT_EQ (s.tpg_feedback, 0.0f);
              for (float v : { s.tpg_echoBass, s.tpg_echoTreble, s.tpg_verbBass, s.tpg_verbTreble })
                  EXPECT_EQ (v, -1.0f);
              EXPECT_EQ (s.tpg_echoVolDb, -60.0f);
              EXPECT_EQ (s.tpg_verbVolDb, -60.0f);
              // The fields are limited too: size 100 to 4, decay 0 to 0.2, head 9 to 4, head -3 to
              // 0 and sync index 40 to 16.
              EXPECT_EQ (s.tpg_sizeMs, 4.0f);
              EXPECT_EQ (s.tpg_decaySec, 0.2f);
              EXPECT_EQ (s.tpg_headA, 4);
              EXPECT_EQ (s.tpg_headB, 0);
              EXPECT_EQ (s.tpg_speedSyncIndex, 16);
          } },
        { "Zadizad GR", NodeType::ZadizadGrG, &H::applyCharacterDelayParameters,
          [] (NodeRecord& r) { r.rgg_style = 7; },
          [] (const CreativeEngines& e) {
              const auto& s = e.characterDelay.settings;
              // Only the time is raw; the remaining slot settings arrive at their bottoms.
              EXPECT_EQ (s.rgg_timeMs, 2000.0f);
              EXPECT_EQ (s.rgg_feedback, 0.0f);
              EXPECT_EQ (s.rgg_saturation, 0.0f);
              EXPECT_EQ (s.rgg_hiCutHz, 200.0f);
              EXPECT_EQ (s.rgg_depth, 0.0f);
              EXPECT_EQ (s.rgg_rateHz, 0.05f);
              EXPECT_EQ (s.rgg_loCutHz, 10.0f);
              EXPECT_EQ (s.rgg_mix, 0.0f);
              // The style number is handed over unlimited.
              EXPECT_EQ (s.rgg_style, 7);
          } },
        { "Mulholland Drive", NodeType::MulhollandDriveG, &H::applyDriveTiltParameters,
          [] (NodeRecord& r) { r.mlg_fbInvert = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.driveTilt.settings;
              // All four controls are read from the smoothed copies.
              for (float v : { s.mlg_drive, s.mlg_tone, s.mlg_feedback, s.mlg_mix })
                  EXPECT_EQ (v, 0.0f);
              EXPECT_TRUE (s.mlg_fbInvert);
          } },
        { "Harmonizer", NodeType::Harmonizer, &H::applyHarmonizerParameters,
          [] (NodeRecord& r) { r.hz_noteShift = 40.0f; r.hz_filterHz = 1.0f; r.hz_resonance = 3.0f; r.hz_tuningMode = 7;
                               r.hz_tuningKey = 30; r.hz_tuningScale = -2; r.hz_pitchMono = 200; r.hz_octaveOn = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.harmonizer.settings;
              // The first value is the top of its range, so slot 0 is raw; the other seven are
              // bottoms and therefore smoothed.
              const float expect[8] { 0.4f, 0.0f, -1.0f, 0.0f, 0.0f, -60.0f, 0.0f, 0.0f };
              for (int i = 0; i < 8; ++i)
                  EXPECT_EQ (s.hz_params[i], expect[i]) << i;
              // The record fields are limited on both sides: 40 to 12 and 3 to 0.95 at the top, 1
              // to 50 and -2 to 0 at the bottom.
              EXPECT_EQ (s.hz_noteShift, 12.0f);
              EXPECT_EQ (s.hz_filterHz, 50.0f);
              EXPECT_EQ (s.hz_resonance, 0.95f);
              EXPECT_EQ (s.hz_tuningMode, 2);
              EXPECT_EQ (s.hz_tuningKey, 11);
              EXPECT_EQ (s.hz_tuningScale, 0);
              EXPECT_EQ (s.hz_pitchMono, 127);
              EXPECT_TRUE (s.hz_octaveOn);
              ASSERT_EQ (e.harmonizer.targetNoteCount, 5);   // first 5 of 8 held notes, clamped
              // 200 becomes 127 and -4 becomes 0. The harmonizer keeps the negative entry as note
              // 0, whereas Human Harmony below treats it as no note.
              const int32_t notes[5] { 60, 127, 0, 67, 70 };
              for (int i = 0; i < 5; ++i)
                  EXPECT_EQ (e.harmonizer.targetNotes[i], notes[i]);
          } },
        { "Human Harmony", NodeType::HumanHarmony, &H::applyHumanHarmonyParameters,
          [] (NodeRecord& r) { r.hh_bypassed = true; },
          [] (const CreativeEngines& e) {
              const auto& s = e.humanHarmony.settings;
              // As with the harmonizer, slot 0 is the only raw one.
              const float expect[8] { 0.4f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
              for (int i = 0; i < 8; ++i)
                  EXPECT_EQ (s.hh_params[i], expect[i]) << i;
              EXPECT_TRUE (s.hh_bypassed);
              int voicesWithNotes = 0;
              for (const auto& v : e.humanHarmony.voices)
                  voicesWithNotes += v.note >= 0 ? 1 : 0;
              EXPECT_EQ (voicesWithNotes, 7);   // every held note; a negative one is no note
          } },
    };

    // One number above 127 and one below zero are mixed in, to show how the two harmony engines
    // treat numbers outside the note range.
    const int32_t held[8] { 60, 200, -4, 67, 70, 72, 74, 76 };
    for (const auto& c : cases)
    {
        // Names the row in a failure message, as the rows share this loop.
        SCOPED_TRACE (c.name);
        auto p = processorWithExtremeSlots();
        // The notes have to be set before the applier runs, because the checks expect them in the
        // engines straight afterwards.
        p->setHeldNotes (held, 8);
        auto record = test::makeNode (c.type);
        c.setFields (record);
        p->prepareForType (c.type, sr);   // engines with lines are prepared on the message thread
        c.apply (*p, record, sr);
        // The prepared rate is kept per node type and must match the rate in use, including for
        // the types without lines.
        EXPECT_EQ (p->enginePreparedRate[c.type], sr);
        c.check (p->creative);
    }
}

// The twin delay differs from the table above: its slot values reach the engine without limits, so
// ordinary distinct values are used instead of extreme ones.
TEST (CreativeParamsTest, TwinDelayTakesSmoothedSlotsUnlimitedAndFieldsAsStored)
{
    NodeProcessor p;
    for (int i = 0; i < numNodeParams; ++i)
    {
        // The raw slots hold a value that no check expects, so reading the wrong copy fails. The
        // smoothed slots count up from 10, so exchanged slots fail too.
        p.slots.params[i] = -50.0f;
        p.slots.smoothed[i] = 10.0f + static_cast<float> (i);
    }
    auto record = test::makeNode (NodeType::TwinDelayG);
    record.tdg_timeLeftMs = 99999.0f;
    record.tdg_sync = true;
    // The engine is not prepared here; the applier must copy its settings all the same.
    CreativeNodeHooks::applyTwinDelayParameters (p, record, sr);
    const auto& s = p.creative.twinDelay.settings;
    // Slots 0 to 4 map to cross feedback, left feedback, right feedback, width and mix, in this
    // order.
    EXPECT_EQ (s.tdg_crossFeedback, 10.0f);
    EXPECT_EQ (s.tdg_feedbackLeft, 11.0f);
    EXPECT_EQ (s.tdg_feedbackRight, 12.0f);
    EXPECT_EQ (s.tdg_width, 13.0f);
    EXPECT_EQ (s.tdg_mix, 14.0f);
    EXPECT_EQ (s.tdg_timeLeftMs, 99999.0f);
    EXPECT_TRUE (s.tdg_sync);
}

// The engines count their recomputations. The appliers are called repeatedly with equal and then
// changed inputs, and the counters must move only in the second case.
TEST (CreativeParamsTest, RecomputationsRunOnlyWhenTheirInputsChange)
{
    // Rovivivid: steady settings apply no room row; a new selector applies it once.
    {
        NodeProcessor p;
        auto record = test::makeNode (NodeType::RovivividG);
        p.slots.smoothed[2] = 1.0f;
        p.slots.params[3] = 0.2f;
        CreativeNodeHooks::applyNoiseTailReverbParameters (p, record, sr);
        CreativeNodeHooks::applyNoiseTailReverbParameters (p, record, sr);
        // The count is still 0 after two calls, so the selector a new record starts with does not
        // count as a change.
        EXPECT_EQ (p.creative.roomPresetReverb.roomPresetUpdates, 0);
        record.rfg_irSelector = 4;
        CreativeNodeHooks::applyNoiseTailReverbParameters (p, record, sr);
        CreativeNodeHooks::applyNoiseTailReverbParameters (p, record, sr);
        EXPECT_EQ (p.creative.roomPresetReverb.roomPresetUpdates, 1);
    }
    // Shimmer: filters only when a cut frequency moves.
    {
        NodeProcessor p;
        auto record = test::makeNode (NodeType::ZadizadShimmerG);
        p.slots.smoothed[7] = 5000.0f;
        CreativeNodeHooks::applyShimmerParameters (p, record, sr);
        // The count after the first call serves as the baseline, since only the difference
        // matters.
        const int first = p.creative.shimmer.filterUpdates;
        CreativeNodeHooks::applyShimmerParameters (p, record, sr);
        EXPECT_EQ (p.creative.shimmer.filterUpdates, first);
        p.slots.smoothed[7] = 6000.0f;
        CreativeNodeHooks::applyShimmerParameters (p, record, sr);
        EXPECT_EQ (p.creative.shimmer.filterUpdates, first + 1);
        // Twelve semitones up give a ratio of 2; the interval must take effect on the next call
        // without a change of the cut frequencies.
        record.rsg_intervalSt = 12;
        CreativeNodeHooks::applyShimmerParameters (p, record, sr);
        EXPECT_FLOAT_EQ (p.creative.shimmer.pitchRatio, 2.0f);
    }
    // Duzorirarove: the tail is cleared once per new request number, also when one follows another
    // directly; 0 (no request) clears nothing.
    {
        NodeProcessor p;
        auto record = test::makeNode (NodeType::DuzoriraroveG);
        CreativeNodeHooks::applyModulatedFdnReverbParameters (p, record, sr);
        // Also a baseline: the second call brings equal settings and must not add an update.
        const int updates = p.creative.modulatedFdnReverb.parameterUpdates;
        CreativeNodeHooks::applyModulatedFdnReverbParameters (p, record, sr);
        EXPECT_EQ (p.creative.modulatedFdnReverb.parameterUpdates, updates);
        // The request is a number, not a flag. The engine has to remember the last one served, or
        // the three calls below would clear the tail three times.
        record.smg_clearRequested = 1;
        for (int i = 0; i < 3; ++i)
            CreativeNodeHooks::applyModulatedFdnReverbParameters (p, record, sr);
        EXPECT_EQ (p.creative.modulatedFdnReverb.clears, 1);
        // Going from 1 straight to 2 must clear again, so a writer need not return to 0 between
        // requests.
        record.smg_clearRequested = 2;
        CreativeNodeHooks::applyModulatedFdnReverbParameters (p, record, sr);
        EXPECT_EQ (p.creative.modulatedFdnReverb.clears, 2);
        record.smg_clearRequested = 0;
        CreativeNodeHooks::applyModulatedFdnReverbParameters (p, record, sr);
        EXPECT_EQ (p.creative.modulatedFdnReverb.clears, 2);
    }
    // Harmonic Synthesizer: an attack of 0 is used as 0.1 ms; coefficients follow it.
    {
        NodeProcessor p;
        auto record = test::makeNode (NodeType::HarmonicSynthesizerG);
        // Slot 5 feeds the attack. A time of exactly 0 would put a division by zero into the
        // coefficient formula.
        p.slots.params[5] = 0.0f;
        CreativeNodeHooks::applyPitchTrackingSynthParameters (p, record, sr);
        const auto& e = p.creative.pitchTrackingSynth;
        EXPECT_FLOAT_EQ (e.settings.hsg_attMs, 0.1f);
        // 0.1 ms is 4.8 samples at 48 kHz, so the coefficient is 1 - exp (-1 / 4.8), about 0.188.
        // The fixed 1 ms coefficient on the next line spans 48 samples and is about 0.021.
        EXPECT_NEAR (e.attackCoeff, 1.0 - std::exp (-1.0 / (sr * 0.0001)), 1.0e-6);
        EXPECT_NEAR (e.oneMsCoeff, 1.0 - std::exp (-1.0 / (sr * 0.001)), 1.0e-6);
        // The rate the coefficients were computed for is stored beside them.
        EXPECT_EQ (e.coeffSampleRate, sr);
    }
}

// Follows the drive over two blocks. In the first, current and target must be equal so that no
// glide is heard at the start; in the second only the target may move.
TEST (CreativeParamsTest, DriveControlsJumpOnTheFirstBlockThenOnlyTargetsMove)
{
    NodeProcessor p;
    auto record = test::makeNode (NodeType::MulhollandDriveG);
    record.mlg_drive = 0.8f;   // the smoothed copies start at the first block's slots
    p.beginBlock (64, record, sr);
    auto& e = p.creative.driveTilt;
    EXPECT_TRUE (e.controlsStarted);
    EXPECT_FLOAT_EQ (e.drive.current, 0.8f);
    EXPECT_EQ (e.drive.target, e.drive.current);
    // The record still holds 0.8, so the new target of 0.1 shows that later blocks follow the
    // smoothed slot and not the record field.
    p.slots.smoothed[0] = 0.1f;
    p.beginBlock (64, record, sr);
    EXPECT_FLOAT_EQ (e.drive.target, 0.1f);
    EXPECT_FLOAT_EQ (e.drive.current, 0.8f);   // glides from here, no jump
    // The tone did not change between the blocks, so its one computation from the first block
    // still stands.
    EXPECT_EQ (e.toneUpdates, 1);
}

TEST (CreativeParamsTest, NodesWithLinesPassTheirInputUntilPreparedAndNoneAllocates)
{
    // Engines with lines are prepared on the message thread only; until then their nodes pass
    // their input. The others are ready at their first block.
    const int withLines[] = { NodeType::TwinDelayG, NodeType::ZadizadShimmerG, NodeType::RovivividG, NodeType::RuvorirReverbG,
                              NodeType::PsycheDelayG, NodeType::TapeEchoG, NodeType::ZadizadGrG, NodeType::DuzoriraroveG,
                              NodeType::Harmonizer, NodeType::HumanHarmony };
    // Counting starts before the loop, so building the processor, the record and the curve is
    // included along with the audio calls.
    test::ScopedAllocationCounter allocations;
    for (int type : { NodeType::TwinDelayG, NodeType::ZadizadShimmerG, NodeType::RovivividG, NodeType::RuvorirReverbG,
                      NodeType::HarmonicSynthesizerG, NodeType::PsycheDelayG, NodeType::TapeEchoG, NodeType::ZadizadGrG,
                      NodeType::MulhollandDriveG, NodeType::Harmonizer, NodeType::HumanHarmony, NodeType::DuzoriraroveG })
    {
        NodeProcessor p;
        auto record = test::makeNode (type);
        record.paramMods[0] = test::makeCurve ({ { 0.0f, 0.0f }, { 100.0f, 1.0f } });   // per-sample appliers run
        const bool hasLines = std::find (std::begin (withLines), std::end (withLines), type) != std::end (withLines);
        for (int i = 0; i < 512; ++i)
        {
            // The 512 samples are split into four blocks, so a later block start is tested for
            // allocation and preparation as well as the first.
            if (i % 128 == 0)
                p.beginBlock (128, record, sr);
            const auto y = p.processSample ({ 0.25f, -0.5f }, record, sr, nullptr, true);
            if (hasLines)
            {
                // ASSERT leaves the test at the first wrong sample instead of reporting hundreds.
                // The comparison is exact because an unprepared node must not touch its input.
                ASSERT_EQ (y.left, 0.25f) << type;
                ASSERT_EQ (y.right, -0.5f) << type;
            }
        }
        // After four blocks the types without lines have prepared themselves, while those with
        // lines must still be unprepared, so neither beginBlock nor processSample did it for them.
        EXPECT_EQ (p.isPreparedFor (type, sr), ! hasLines) << type;
    }
    // Checked once after the loop, so a single allocation by any of the twelve types fails the
    // test.
    EXPECT_EQ (allocations.count(), 0u);
}
} // namespace lumivarex
