// The page's whole table of native functions: every name, its wrapper kind, the test-mode
// names, and a walk that calls each registered name with no arguments.

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumivarex
{
namespace
{
using namespace test;
using Kind = NativeWrapperKind;

// Every family of functions has landed: the checks below ask for exactly the whole table rather
// than "nothing wrong among the names registered".
constexpr bool everyFamilyHasLanded = true;

// Every name always present, family by family in the order the families add them.
const char* const alwaysPresentNames[] {
    "getInitialState", "paramSet", "paramSetNormalized", "chainAddNode", "chainAddDrumsKit", "chainRemoveNode",
    "chainDuplicateNode", "chainSetNodeParam", "chainSetNodeEnabled", "chainSetNodeMixPoint", "eqzAddBand",
    "eqzRemoveBand", "eqzSetBand", "eqzSetBandEnable", "eqzSetChannelMode", "eqzSetAnalyzerMode",
    "eqzSetAnalyzerCfg", "eqzSetBypass", "eqzSetOutputGain", "eqzSetBandSaturation", "eqzSetBandSolo",
    "eqzSetBandDynamic", "eqzSetEqualizerLinked", "eqzSetPhase", "eqzSetOversample", "eqzSetBoostFlatten",
    "eqzSetNarrowWiden", "eqzMatchEqAnalyze", "eqzMatchEqApply", "eqzResetBand", "eqzGetDynamicMeters",
    "maxzSetThreshold", "maxzSetCeiling", "maxzSetLink", "maxzSetCharacter", "maxzSetMaxCharacter",
    "maxzSetMode", "maxzSetIrcIIIMode", "maxzSetSpectralStyle", "maxzSetTransient", "maxzSetStereoLink",
    "maxzSetSoftClip", "maxzSetIsp", "maxzSetDcFilter", "maxzSetListen", "maxzSetBypass", "maxzSetOutputGain",
    "maxzSetHistorySpan", "maxzStartLearn", "maxzSetTargetLoudness", "maxzSetLearnedPercentile",
    "maxzSetVisibleMeter", "maxzSetView", "maxzReset", "vczSetThreshold", "vczSetThresholdLink", "vczSetRatio",
    "vczSetAttack", "vczSetRelease", "vczSetMakeup", "vczSetAutoGain", "vczSetKneeMode", "vczSetCharacter",
    "vczSetDetectorBand", "vczSetSoftSat", "vczSetDcFilter", "vczSetListen", "vczSetBypass",
    "vczSetOutputGain", "vczSetMeterViewMode", "vczSetTraceSpan", "vczSetDetectorSolo", "vlimSetThreshold",
    "vlimSetCeiling", "vlimSetLink", "vlimSetCharacter", "vlimSetMode", "vlimSetTruePeak", "vlimSetDcFilter",
    "vlimSetListen", "vlimSetBypass", "vlimSetView", "vlimSetHistorySpan", "vlimReset", "tdlySetLevelLeft",
    "tdlySetLevelRight", "tdlySetWidth", "tdlySetMix", "tdlySetSync", "tdlySetPreSync", "tdlyTap",
    "tdlySetInputMute", "tdlySetCrossFeedback", "tdlySetFeedbackLeft", "tdlySetFeedbackRight",
    "tdlySetTimeLeft", "tdlySetTimeRight", "tdlySetPreDelayLeft", "tdlySetPreDelayRight", "tdlySetBypass",
    "tdlySetListen", "tdlySetView", "tdlySetHistorySpan", "tdlyReset", "rshimSetTime", "rshimSetFeedback",
    "rshimSetShimmer", "rshimSetInterval", "rshimSetDiffusion", "rshimSetSize", "rshimSetMovement",
    "rshimSetHiCut", "rshimSetLoCut", "rshimSetMix", "rshimSetBypass", "rshimSetListen", "rshimReset",
    "reflektSetPredelay", "reflektSetDecay", "reflektSetSize", "reflektSetRPos", "reflektSetWet",
    "reflektSetDry", "reflektSetStart", "reflektSetReverse", "reflektSetMute", "reflektSetCategory",
    "reflektSetIR", "reflektSetBypass", "reflektSetListen", "reflektReset", "traktrvSetSize", "traktrvSetLP",
    "traktrvSetHP", "traktrvSetMix", "traktrvSetFreeze", "traktrvSetMute", "traktrvSetBypass",
    "traktrvSetListen", "traktrvReset", "hsynthSetTrig", "hsynthSetSubMix", "hsynthSetDryMix",
    "hsynthSetOctMix", "hsynthSetSqrMix", "hsynthSetAtt", "hsynthSetRes", "hsynthSetStart", "hsynthSetStop",
    "hsynthSetRate", "hsynthSetMode", "hsynthSetBypass", "hsynthSetListen", "hsynthReset", "smgSetMode",
    "smgSetDelayWarp", "smgSetLowCut", "smgSetWidth", "smgSetGain", "smgSetDelaySync", "smgClear",
    "harmonizerSetTuningMode", "harmonizerSetTuningKey", "harmonizerSetTuningScale", "harmonizerSetNote",
    "harmonizerSetNoteShift", "harmonizerSetOctave", "humanHarmonySetBypassed", "chainSetNodeOutputs",
    "pdlySetTimeMs", "pdlySetDetuneCents", "pdlySetFeedback", "pdlySetPitchSemis", "pdlySetMix",
    "pdlySetReverse", "pdlySetInputMute", "pdlySetTempoSync", "pdlySetTimeDivision", "pdlySetStereoDelayMs",
    "pdlySetStereoReverse", "pdlySetStereoDetune", "pdlySetCrossFeedback", "pdlySetBypass", "pdlySetListen",
    "pdlyTap", "pdlyReset", "tapeSetSpeed", "tapeSetSpeedSyncIndex", "tapeSetFeedback", "tapeSetEchoBass",
    "tapeSetEchoTreble", "tapeSetEchoVol", "tapeSetVerbBass", "tapeSetVerbTreble", "tapeSetVerbVol",
    "tapeSetHeadA", "tapeSetHeadB", "tapeSetInputEnabled", "tapeSetDryEnabled", "tapeSetMuted",
    "tapeSetBypass", "tapeSetListen", "tapeTap", "tapeReset", "rgrSetTime", "rgrSetFeedback",
    "rgrSetSaturation", "rgrSetHiCut", "rgrSetDepth", "rgrSetRate", "rgrSetLoCut", "rgrSetMix",
    "rgrSetStereoMode", "rgrSetStyle", "rgrSetStereoEnabled", "rgrSetTempoSync", "rgrSetTimeDivision",
    "rgrSetBypass", "rgrSetListen", "rgrTap", "rgrReset", "mullSetDrive", "mullSetTone", "mullSetFeedback",
    "mullSetMix", "mullSetGate", "mullSetFbInvert", "mullSetBypass", "mullSetListen", "mullReset",
    "masterFxAddNode", "masterFxRemoveNode", "masterFxMoveNode", "masterFxSetNodeParam",
    "masterFxSetNodeEnabled", "masterFxSplitAddBranchNode", "masterFxSplitRemoveBranchNode",
    "masterFxSplitSetBranchNodeParam", "masterFxSplitSetMode", "masterFxSplitSetBranchFlag", "fxJoinSetMode",
    "fxJoinSetInputFlag", "oscSetEnabled", "oscSetVisibleCount", "oscDuplicate", "oscDelete", "presetList",
    "presetLoad", "presetNew", "presetSave", "presetSaveOverwrite", "presetDuplicate", "presetDelete",
    "presetRename", "presetRestoreFactory", "oscSetCustomWaveform", "appInfo", "presetExportLpreset", "bankExportLpresets",
    "presetInstallFromLpreset", "recordingArm", "recordingStop", "recordingClear", "authTokenGet",
    "authTokenSet", "authTokenClear", "bankCreate", "bankRename", "bankDelete", "midiLearnArm",
    "midiLearnArmSelect", "midiLearnRegisterSelect", "midiLearnDisarm", "midiLearnClear", "undo", "redo",
    "editGestureBegin", "editGestureEnd",
    "playNote", "stopNote", "setKeyboardNotesEnabled", "setSuppressedMidiNotes", "graphSetNodePosition",
    "graphAddEdge", "graphRemoveEdge", "graphSetViewport", "graphSetWindowSize", "graphSetNodeSize",
    "modulationCreate", "modulationDelete", "modulationSet", "modulationSetName", "modulationSetEnabled",
    "midiNodeCreate", "midiNodeDelete", "midiNodeSetTab", "midiNodeSetMode", "midiNodeSetScale",
    "midiNodeSetDevice", "midiNodeSetPattern", "midiNodeSetStepCount", "midiNodeSetStepDuration",
    "midiNodeSetStepVelocity", "midiNodeSetBpm", "midiNodeSetLoopRange", "midiNodeSetArpDirection",
    "midiNodeSetArpReactionMode", "midiNodeSetNoteLength", "midiNodeSetOctaveRange", "midiNodeSetGatePercent",
    "midiNodeSetUpDownInclusive", "midiNodeSetZoom", "midiNodeSetGridDivision", "midiNodeSetSnapEnabled",
    "midiNodeSetChordSlots", "midiInputDevicesList", "midiInputDevicesRefresh", "chainSetNodeName",
    "oscSetName", "warpSetCollapsed", "groupList", "groupSave", "groupDelete", "groupInsert", "groupSetActive",
    "progressionsList", "progressionsCreate", "progressionsUpdate", "progressionsLoad", "progressionsRename",
    "progressionsDelete", "progressionsDuplicate", "progressionsGetLastOpen", "progressionsSetLastOpen",
    "scanVst3", "getKnownPlugins", "loadPluginIntoNode", "openPluginEditor", "removePluginFromNode",
    "getVst3SearchPaths", "setVst3SearchPaths", "setPluginParam", "setPluginParamExposed", "getPluginParams",
    "getPerformanceSettings", "setPerformanceSettings", "getPerformanceMetrics", "resetPerformanceMetrics",
    "sampleRackImportSample", "sampleRackSetCell", "sampleRackClearCell", "sampleRackArmCellLearn",
    "sampleRackClearCellMidi", "sampleRackGetWaveform", "sampleRackPreviewCell",
    "sampleInstrumentImportSample", "sampleInstrumentSetConfig", "sampleInstrumentClearSample",
    "sampleInstrumentGetWaveform", "sampleInstrumentPreview", "sampleBrowserGetRoot", "sampleBrowserSetRoot",
    "sampleBrowserListTree", "sampleBrowserListFolder", "sampleBrowserSearch", "sampleBrowserSetPanelsJson",
    "sampleBrowserGetPanelsJson", "sampleBrowserPreviewPlay", "sampleBrowserPreviewStop",
    "sampleBrowserSelectForNode", "drumsSetPiece", "drumsSetNote", "drumsClearNote", "drumsArmNoteLearn",
    "drumsArmCcLearn", "drumsClearSample", "drumsSetMix", "drumsSetSampleConfig", "drumsGetWaveform",
    "drumsPreviewPiece", "sampleBrowserChooseRoot", "sampleBrowserRefreshTree",
};

// These seven come from addTestModeNativeFunctions and not from addNativeFunctions, so a table
// built without test mode must hold none of them: there they would fail the check against the
// known names. The undo-history test expects the whole list to stand outside the history, so a
// name added here needs that role as well.
const char* const testModeNames[] {
    "testHarness/renderAudio", "testHarness/getState", "testHarness/sendMidiCc", "testHarness/sendMidiNoteOn",
    "testHarness/sendMidiCcNoEcho", "testHarness/resetSynthState", "testHarness/pumpLiveAudio",
};

// What the tests expect of one name's registration. The pair is compared through kindKey rather
// than field by field, so what counts as equal is decided there.
struct KindOf
{
    Kind kind;
    // Tells the two RefreshAll groups apart: presetLoad is expected with true, presetSave with
    // false. For the other kinds kindKey leaves the flag out, so the false given with them has no
    // effect on a comparison.
    bool includeGraph;
};

// The names of every kind but Plain; every other name is Plain.
const std::map<juce::String, KindOf>& nonPlainKinds()
{
    // The lambda runs once, on the first call, and the map is const from then on. A caller can
    // therefore hold the returned reference, or an iterator into it as expectedKind does, without
    // the map changing underneath.
    static const auto kinds = []
    {
        std::map<juce::String, KindOf> map;
        // Assigning through operator[] means that a name given under two kinds keeps the later
        // one. The mistake still shows, because the group that lost the name falls one short of
        // its count in TheListsHereAreTheWholeTable.
        const auto put = [&map] (Kind kind, bool includeGraph, std::initializer_list<const char*> names)
        {
            for (const auto* name : names)
                map[name] = { kind, includeGraph };
        };
        // Of these 35 names 34 are always present; testHarness/resetSynthState comes with test
        // mode and is counted apart. Creating a modulation or a MIDI node belongs here, while
        // deleting one is expected to be RefreshGraph.
        put (Kind::RefreshAll, true, {
            "chainAddDrumsKit", "chainDuplicateNode", "oscDuplicate", "oscDelete", "presetLoad", "presetNew",
            "undo", "redo", "modulationCreate", "midiNodeCreate", "midiNodeSetTab", "midiNodeSetMode",
            "midiNodeSetScale", "midiNodeSetDevice", "midiNodeSetPattern", "midiNodeSetStepCount",
            "midiNodeSetStepDuration", "midiNodeSetStepVelocity", "midiNodeSetBpm", "midiNodeSetLoopRange",
            "midiNodeSetArpDirection", "midiNodeSetArpReactionMode", "midiNodeSetNoteLength",
            "midiNodeSetOctaveRange", "midiNodeSetGatePercent", "midiNodeSetUpDownInclusive",
            "midiNodeSetZoom", "midiNodeSetGridDivision", "midiNodeSetSnapEnabled", "midiNodeSetChordSlots",
            "groupSave", "groupDelete", "groupInsert", "groupSetActive", "testHarness/resetSynthState",
        });
        // The preset calls are split over several kinds: presetLoad and presetNew are in the list
        // with the graph, while saving, renaming, deleting and the bank edits are in this one. The
        // two export calls and presetList are in neither and so count as Plain.
        put (Kind::RefreshAll, false, {
            "presetSave", "presetSaveOverwrite", "presetDuplicate", "presetDelete", "presetRename",
            "presetRestoreFactory", "presetInstallFromLpreset", "bankCreate", "bankRename", "bankDelete", "sampleRackImportSample",
            "sampleRackSetCell", "sampleRackClearCell", "sampleRackArmCellLearn", "sampleRackClearCellMidi",
            "sampleInstrumentImportSample", "sampleInstrumentSetConfig", "sampleInstrumentClearSample",
            "sampleBrowserSelectForNode", "drumsSetPiece", "drumsSetNote", "drumsClearNote",
            "drumsArmNoteLearn", "drumsArmCcLearn", "drumsClearSample", "drumsSetMix", "drumsSetSampleConfig",
        });
        // The kind follows this list and not the graph prefix: graphSetNodePosition,
        // graphSetViewport and the two size setters are not here, so they are expected to be
        // Plain.
        put (Kind::RefreshGraph, false, {
            "chainRemoveNode", "graphAddEdge", "graphRemoveEdge", "modulationDelete", "midiNodeDelete",
        });
        put (Kind::RefreshMasterFx, false, {
            "masterFxAddNode", "masterFxRemoveNode", "masterFxMoveNode", "masterFxSetNodeParam",
            "masterFxSetNodeEnabled",
        });
        // Calls on a branch inside a split are expected to carry the kind that names the chains
        // too. Moving one of these five to the list above would turn the counts 5 and 5 into 6 and
        // 4 and fail the count test.
        put (Kind::RefreshMasterFxAndChains, false, {
            "masterFxSplitAddBranchNode", "masterFxSplitRemoveBranchNode", "masterFxSplitSetBranchNodeParam",
            "masterFxSplitSetMode", "masterFxSplitSetBranchFlag",
        });
        // The other oscillator calls differ: oscDuplicate and oscDelete are in the first
        // RefreshAll list, and oscSetVisibleCount, oscSetCustomWaveform and oscSetName fall
        // through to Plain.
        put (Kind::EchoOscEnabled, false, {
            "oscSetEnabled",
        });
        // Two of the three MIDI senders of the harness are listed. testHarness/sendMidiCcNoEcho is
        // left out, so it is expected to be Plain. The remaining five names are always present.
        put (Kind::EchoMidiLearn, false, {
            "midiLearnArm", "midiLearnArmSelect", "midiLearnRegisterSelect", "midiLearnDisarm",
            "midiLearnClear", "testHarness/sendMidiCc", "testHarness/sendMidiNoteOn",
        });
        // The progression functions answer from the progression store's own thread.
        put (Kind::Custom, false, {
            "sampleBrowserChooseRoot", "sampleBrowserRefreshTree", "progressionsList", "progressionsCreate",
            "progressionsUpdate", "progressionsLoad", "progressionsRename", "progressionsDelete",
            "progressionsDuplicate", "progressionsGetLastOpen", "progressionsSetLastOpen",
        });
        return map;
    }();
    return kinds;
}

// A name that is not in the map is taken for Plain, even if it is misspelt or belongs to no
// function. The answer is thus no proof that a name exists, which is why the tests check the names
// against the lists separately.
KindOf expectedKind (const juce::String& name)
{
    const auto& kinds = nonPlainKinds();
    const auto found = kinds.find (name);
    return found != kinds.end() ? found->second : KindOf { Kind::Plain, false };
}

/** "Plain", "RefreshAll+graph", ...: a kind and its flag as one key for counting. */
juce::String kindKey (Kind kind, bool includeGraph)
{
    // Indexed by the enum's numeric value, so the eight texts have to stand in the order in which
    // NativeWrapperKind declares its values, counted from 0. A kind inserted into the middle of
    // the enum needs its text at the same place here, or the kinds after it are counted under a
    // wrong key.
    static const char* const names[] { "Plain", "RefreshAll", "RefreshGraph", "RefreshMasterFx", "RefreshMasterFxAndChains",
                                       "EchoOscEnabled", "EchoMidiLearn", "Custom" };
    // Only RefreshAll gets a suffix: with false it becomes "RefreshAll-graph", while RefreshGraph
    // with false stays "RefreshGraph".
    return juce::String (names[(int) kind]) + (kind == Kind::RefreshAll ? (includeGraph ? "+graph" : "-graph") : "");
}

using KindCounts = std::map<juce::String, int>;

// Groups names by the kind the lists above expect, not by what a registry entry says. A kind that
// no name has gets no key at all, so an expected map has to leave such a kind out instead of
// giving it as 0.
KindCounts countKinds (const std::vector<juce::String>& names)
{
    KindCounts counts;
    for (const auto& name : names)
    {
        const auto kind = expectedKind (name);
        // A key seen for the first time starts at 0 and becomes 1 here.
        ++counts[kindKey (kind.kind, kind.includeGraph)];
    }
    return counts;
}

// An array decays to a pointer when it is passed, so the caller has to give the length along with
// it; std::size at the call keeps the two in step.
std::vector<juce::String> listOf (const char* const* names, size_t count)
{
    // The two pointers act as a begin and end pair for the vector's range constructor, which turns
    // each const char* into a juce::String.
    return { names, names + count };
}

// Fills a new registry on each call, so no test sees entries that another one added. The test-mode
// names are added after the always-present ones, which they extend and do not replace.
NativeFunctionRegistry buildTable (bool testMode)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    if (testMode)
        addTestModeNativeFunctions (table);
    return table;
}

//==============================================================================
TEST (NativeFunctionTable, TheListsHereAreTheWholeTable)
{
    // A check of the lists the other tests compare with: 382 + 7 distinct names, by kind (the
    // factory presets' restore among them).
    auto all = listOf (alwaysPresentNames, std::size (alwaysPresentNames));
    // This test looks at the lists alone and builds no registry. The number is written out so that
    // adding or dropping a function means changing the list and the count together.
    EXPECT_EQ (all.size(), 382u);
    EXPECT_EQ (std::size (testModeNames), 7u);
    // Has to be taken before the loop below appends the test-mode names, since expectedAlways
    // describes the 382 names alone.
    const auto always = countKinds (all);
    for (const auto* name : testModeNames)
        all.push_back (name);
    // The set drops repeats, so 382 + 7 = 389 is reached only if no name stands twice in one list
    // or once in both.
    EXPECT_EQ (std::set<juce::String> (all.begin(), all.end()).size(), 389u);

    // The groups add up to the list: 289 + 34 + 27 + 5 + 5 + 5 + 1 + 5 + 11 = 382. Plain is what
    // remains after the 93 names that have another kind, so a new Plain function raises the first
    // number only.
    const KindCounts expectedAlways { { "Plain", 289 }, { "RefreshAll+graph", 34 }, { "RefreshAll-graph", 27 },
                                      { "RefreshGraph", 5 }, { "RefreshMasterFx", 5 }, { "RefreshMasterFxAndChains", 5 },
                                      { "EchoOscEnabled", 1 }, { "EchoMidiLearn", 5 }, { "Custom", 11 } };
    EXPECT_EQ (always, expectedAlways);
    // The four Plain ones are renderAudio, getState, sendMidiCcNoEcho and pumpLiveAudio; with
    // resetSynthState and the two echoing senders that makes seven.
    const KindCounts expectedTestMode { { "Plain", 4 }, { "RefreshAll+graph", 1 }, { "EchoMidiLearn", 2 } };
    EXPECT_EQ (countKinds (listOf (testModeNames, std::size (testModeNames))), expectedTestMode);
    // Checks the other direction. A misspelt name in nonPlainKinds would be an entry that no
    // lookup finds, while the real function would quietly count as Plain.
    for (const auto& [name, kind] : nonPlainKinds())
        EXPECT_TRUE (std::find (all.begin(), all.end(), name) != all.end()) << name;
}

// Every call is a person's edit for the undo history, but those of the history itself and of the
// test harness; those that change what the history does not hold close it.
TEST (NativeFunctionTable, EachFunctionHasItsPlaceInTheUndoHistory)
{
    // The role does not follow the wrapper kind: setPluginParam is Plain and closes the history,
    // while undo is RefreshAll and stands outside it. The calls that only arm a learn, such as
    // drumsArmNoteLearn, are not in this set although they share a refresh list with their
    // neighbours.
    const std::set<juce::String> closes { "presetNew", "sampleRackImportSample", "sampleRackSetCell", "sampleRackClearCell",
                                          "sampleRackClearCellMidi", "sampleInstrumentImportSample", "sampleInstrumentSetConfig",
                                          "sampleInstrumentClearSample", "sampleBrowserSelectForNode", "drumsSetPiece",
                                          "drumsSetNote", "drumsClearNote", "drumsClearSample", "drumsSetMix",
                                          "drumsSetSampleConfig", "loadPluginIntoNode", "removePluginFromNode",
                                          "setPluginParam", "setPluginParamExposed" };
    // With the seven harness names added below, eleven names are expected to have this role.
    std::set<juce::String> outside { "undo", "redo", "editGestureBegin", "editGestureEnd" };
    for (const auto* name : testModeNames)
        outside.insert (name);

    // Entries with any other role are not collected. A name that wrongly moves to such a role
    // still shows, because it is then absent from the set it belongs to.
    std::set<juce::String> closing, outsideSeen;
    // Test mode is needed here, since the expected outside set contains the harness names.
    const auto table = buildTable (true);
    for (const auto& entry : table.getEntries())
    {
        if (entry.history == EditHistoryRole::Closes)
            closing.insert (entry.name);
        else if (entry.history == EditHistoryRole::Outside)
            outsideSeen.insert (entry.name);
    }
    // Comparing whole sets fails both for a name that lacks the role and for one that has it
    // without being listed.
    EXPECT_EQ (closing, closes);
    EXPECT_EQ (outsideSeen, outside);
}

// Compares registry and lists in both directions, once without and once with the harness names:
// the loop over the entries finds names that are not listed, and the block after it finds listed
// names that were not registered.
TEST (NativeFunctionTable, EveryRegisteredNameIsInTheTableWithItsKind)
{
    for (const bool testMode : { false, true })
    {
        SCOPED_TRACE (testMode ? "test mode" : "always present");
        const auto table = buildTable (testMode);
        auto expected = listOf (alwaysPresentNames, std::size (alwaysPresentNames));
        if (testMode)
            for (const auto* name : testModeNames)
                expected.push_back (name);
        const std::set<juce::String> known (expected.begin(), expected.end());

        // A vector and not a set, so that a name registered twice is still there twice when the
        // size is checked.
        std::vector<juce::String> registered;
        for (const auto& entry : table.getEntries())
        {
            registered.push_back (entry.name);
            // Without this check an unlisted function of kind Plain would pass the comparison
            // below, because expectedKind answers Plain for names it does not know.
            EXPECT_TRUE (known.count (entry.name) == 1) << "not in the table: " << entry.name;
            const auto kind = expectedKind (entry.name);
            EXPECT_EQ (kindKey (entry.kind, entry.includeGraph), kindKey (kind.kind, kind.includeGraph)) << entry.name;
            // A Custom entry is expected to carry its callback in custom, the other kinds in
            // handler. Only the field that belongs to the kind is looked at.
            if (entry.kind == Kind::Custom)
                EXPECT_TRUE (entry.custom != nullptr) << entry.name;
            else
                EXPECT_TRUE (entry.handler != nullptr) << entry.name;
        }

        if (everyFamilyHasLanded)
        {
            const std::set<juce::String> present (registered.begin(), registered.end());
            for (const auto& name : expected)
                EXPECT_TRUE (present.count (name) == 1) << "not registered: " << name;
            // Once every expected name is known to be present, an equal size rules out a second
            // registration of any of them.
            EXPECT_EQ (registered.size(), testMode ? 389u : 382u);
            // Both sides take their kinds from expectedKind, so this compares the names by group.
            // The kind stored in each entry has already been compared in the loop above.
            EXPECT_EQ (countKinds (registered), countKinds (expected));
        }
        else
        {
            EXPECT_LE (registered.size(), expected.size());
        }
    }
}

TEST (NativeFunctionTable, NamesAreCaseSensitive)
{
    const auto table = buildTable (true);
    for (const auto& entry : table.getEntries())
    {
        // The lookup must miss exactly when lowering changes the name: "oscDelete" becomes
        // "oscdelete" and is not found, while "undo" stays as it is and is. This also means that
        // no two names may differ in case alone.
        EXPECT_EQ (table.find (entry.name.toLowerCase()) == nullptr, entry.name.toLowerCase() != entry.name) << entry.name;
        // Each name has at least one small letter, so its form in capitals is always a different
        // text and must not be found.
        EXPECT_EQ (table.find (entry.name.toUpperCase()), nullptr) << entry.name;
    }
}

//==============================================================================
TEST (NativeFunctionTable, EveryNameAnswersACallWithoutArguments)
{
    // The root chooser opens a folder dialog for a person; it is the one name not called here.
    const std::set<juce::String> notCalled { "sampleBrowserChooseRoot" };

    // Bases are constructed in the order they are listed, so TestModeOn is in place before
    // FunctionPage is built and is destroyed after it. Swapping the two would build the page
    // first.
    struct : TestModeOn, FunctionPage
    {
    } page;
    // Serves only as the list of names to walk; the calls themselves go through the page. One page
    // takes them all in table order, so a call meets whatever state the earlier ones left.
    const auto table = buildTable (true);
    for (const auto& entry : table.getEntries())
    {
        if (notCalled.count (entry.name) != 0)
            continue;
        SCOPED_TRACE (entry.name);
        // A failed ASSERT ends the whole test, so the names after the first missing function or
        // malformed reply are not called in that run.
        ASSERT_TRUE (page.page.hasFunction (entry.name));
        const auto reply = page.call (entry.name, NativeArgs {});
        ASSERT_TRUE (reply.isObject()) << "no reply";
        // A reply without "ok" yields an empty var, which is not a bool, and so fails the next
        // check instead of passing for false.
        const auto ok = reply.getProperty ("ok", {});
        ASSERT_TRUE (ok.isBool()) << oneLineJson (reply);
        // A refusal is a valid answer to a call without arguments, as long as it gives a reason. A
        // success is not examined further.
        if (! (bool) ok)
            EXPECT_TRUE (replyError (reply).isNotEmpty()) << oneLineJson (reply);
    }
}
} // namespace
} // namespace lumivarex
