/*
 * Checks the JSON that chain nodes, whole chains, split branches and the master rack are turned
 * into for the page. A table with one row per node type gives the expected name, settings block,
 * key order and defaults, and the first test walks it with default nodes. A second walk writes a
 * distinct value into each field the saved state names and looks for it under the matching key,
 * which catches keys wired to the wrong field. The remaining tests cover generic parameters, ids,
 * equalizer bands and counts outside their range. Those that need split racks kept in a model run
 * on a real processor.
 */
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/NodeAttributeFamilies.h"
#include "model/ChainEditing.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "web/ChainNodeJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace lumivarex
{
namespace
{
using test::at;
using test::keysOf;
using test::oneLineJson;

// In writing order: the key lists are compared as ordered arrays, so a key that moves fails just
// like one that is missing.
const juce::StringArray commonKeys { "type", "typeId", "id", "enabled", "useMixPoint", "params", "mods",
                                     "pluginSlotIndex", "sampleRackSlotIndex", "sampleInstrumentSlotIndex", "drumsSlotIndex" };

juce::StringArray keys (const char* spaceSeparated)
{
    return juce::StringArray::fromTokens (spaceSeparated, " ", "");
}

// All fields but the type keep the record's own defaults, which can differ from what a maker sets.
// An FX Split node from its maker has mode 3 and crossovers at 250 and 2500, while a bare FX Split
// v2 record shows zeros there.
NodeRecord recordOfType (int type)
{
    NodeRecord r;
    r.type = type;
    return r;
}

// Each type's default node: its maker where it has one, else a record of that type.
NodeRecord defaultNodeOfType (int type)
{
    // Types 31, 36, 38 and 39 have a settings block but no case here, so their rows in the table
    // hold the defaults of a bare record. Giving one of them a case can change the block its row
    // has to expect.
    switch (type)
    {
        case NodeType::EqualizerZ:           return makeEqualizerZNode();
        case NodeType::MaximizerZ:           return makeMaximizerZNode();
        case NodeType::VintageCompressorZ:   return makeVintageCompressorZNode();
        case NodeType::VintageLimiterZ:      return makeVintageLimiterZNode();
        case NodeType::TwinDelayG:           return makeTwinDelayGNode();
        case NodeType::ZadizadShimmerG:      return makeShimmerGNode();
        case NodeType::RovivividG:           return makeNoiseTailReverbGNode();
        case NodeType::HarmonicSynthesizerG: return makeHarmonicSynthGNode();
        case NodeType::PsycheDelayG:         return makePsycheDelayGNode();
        case NodeType::TapeEchoG:            return makeTapeEchoGNode();
        case NodeType::ZadizadGrG:           return makeCharacterDelayGNode();
        case NodeType::FxSplit:              return makeFxSplitNode();
        case NodeType::Harmonizer:           return makeHarmonizerNode();
        case NodeType::HumanHarmony:         return makeHumanHarmonyNode();
        case NodeType::DuzoriraroveG:        return makeModulatedFdnReverbGNode();
        default:                             return recordOfType (type);
    }
}

// One row of expectations for a node type. A row with a null blockKey leaves its last two strings
// empty, and they are not looked at.
struct TypeRow
{
    // Used both to make the node and as the number expected under "typeId".
    int type;
    const char* webName;
    // Not unique to a type: FX Split and FX Split v2 both write "fxSplit", with different sets of
    // keys.
    const char* blockKey;      // null: the common keys only
    const char* blockKeys;     // in writing order
    // Compared as text, so 0 and 0.0 are different. Settings stored as float are written with the
    // digits they have as double: 0.35f appears as 0.3499999940395355, while 0.5 is exact and
    // stays short.
    const char* defaultBlock;  // the default node's block as one line of JSON ("bands" left out for "eqZ")
};

// Every node type: its web name, its settings block and that block's keys and defaults.
const std::vector<TypeRow>& typeTable()
{
    // Built on the first call and then shared by the tests, which hold references to its rows.
    static const std::vector<TypeRow> rows {
        { 0, "Gain", nullptr, "", "" },
        { 1, "Filter", nullptr, "", "" },
        { 2, "WaveShaper", nullptr, "", "" },
        { 3, "Panner", nullptr, "", "" },
        { 4, "Compressor", nullptr, "", "" },
        { 5, "Scope", nullptr, "", "" },
        { 6, "Reverb", nullptr, "", "" },
        { 7, "Delay", nullptr, "", "" },
        { 8, "Distortion", nullptr, "", "" },
        { 9, "Chorus", nullptr, "", "" },
        { 10, "Delay - K", nullptr, "", "" },
        { 11, "Reverb - K", nullptr, "", "" },
        { 12, "Stereo - K", nullptr, "", "" },
        { 13, "3-Band EQ - K", nullptr, "", "" },
        { 14, "Chorus - K", nullptr, "", "" },
        { 15, "VST3 Plugin", nullptr, "", "" },
        { 16, "Compressor - K", nullptr, "", "" },
        { 17, "Distortion - K", nullptr, "", "" },
        { 18, "Dynamics - K", nullptr, "", "" },
        { 19, "Faturator - K", nullptr, "", "" },
        { 20, "Filter - K", nullptr, "", "" },
        { 21, "Flanger - K", nullptr, "", "" },
        { 22, "Sample Rack", nullptr, "", "" },
        { 23, "Sample Instrument", nullptr, "", "" },
        { 24, "Equalizer - Z", "eqZ",
          "channelMode equalizerLinked analyzerMode fftSize fftWindow smoothing average peakHold peakHoldMs boostFlattenPct "
          "narrowWidenPct phasePct oversampleEnable bypassed outputGainDb bandCount bands bandKnobModCount bandKnobMods",
          "{\"channelMode\": 0, \"equalizerLinked\": false, \"analyzerMode\": 2, \"fftSize\": 3, \"fftWindow\": 0, \"smoothing\": 1, "
          "\"average\": 1, \"peakHold\": false, \"peakHoldMs\": 800.0, \"boostFlattenPct\": 100.0, \"narrowWidenPct\": 100.0, "
          "\"phasePct\": 0.0, \"oversampleEnable\": false, \"bypassed\": false, \"outputGainDb\": 0.0, \"bandCount\": 4, "
          "\"bandKnobModCount\": 0, \"bandKnobMods\": []}" },
        { 25, "Maximizer - Z", "maxZ",
          "thresholdDb ceilingDb linkThreshCeil character maxCharacter mode ircIIIMode spectralStyle stereoLinkEnabled sustainLinkPct "
          "transientLinkPct stereoAmountsLinked transientEnabled transientAmount preventIsp dcFilterEnabled softClipEnabled softClipMix "
          "softClipMode listen bypassed outputGainDb learnInProgress learnMode targetLoudnessLufs learnedThreshPct learnedThresholdDb "
          "gainReductionsLearnEnabled currentlyVisibleMeter historySpan activeView",
          "{\"thresholdDb\": -6.0, \"ceilingDb\": -0.300000011920929, \"linkThreshCeil\": false, \"character\": 50.0, "
          "\"maxCharacter\": 100.0, \"mode\": 1, \"ircIIIMode\": 2, \"spectralStyle\": 0, \"stereoLinkEnabled\": true, "
          "\"sustainLinkPct\": 0.0, \"transientLinkPct\": 0.0, \"stereoAmountsLinked\": true, "
          "\"transientEnabled\": false, \"transientAmount\": 0.0, \"preventIsp\": true, \"dcFilterEnabled\": false, "
          "\"softClipEnabled\": false, \"softClipMix\": 0.0, \"softClipMode\": 0, \"listen\": false, "
          "\"bypassed\": false, \"outputGainDb\": 0.0, \"learnInProgress\": false, \"learnMode\": 0, "
          "\"targetLoudnessLufs\": -14.0, \"learnedThreshPct\": 80.0, \"learnedThresholdDb\": 0.0, "
          "\"gainReductionsLearnEnabled\": false, \"currentlyVisibleMeter\": 0, \"historySpan\": 1, \"activeView\": 0}" },
        { 26, "Vintage Compressor - Z", "vcz",
          "thresholdDb thresholdDbR thresholdLinked ratio attackMs releaseMs makeupGainDb autoGainEnabled kneeMode character "
          "softSaturation dcFilterEnabled listen bypassed detectorSolo outputGainDb meterViewMode traceSpan detectorBands",
          "{\"thresholdDb\": -18.0, \"thresholdDbR\": -18.0, \"thresholdLinked\": true, \"ratio\": 4.0, "
          "\"attackMs\": 10.0, \"releaseMs\": 100.0, \"makeupGainDb\": 0.0, \"autoGainEnabled\": false, \"kneeMode\": 1, "
          "\"character\": 50.0, \"softSaturation\": false, \"dcFilterEnabled\": true, \"listen\": false, "
          "\"bypassed\": false, \"detectorSolo\": false, \"outputGainDb\": 0.0, \"meterViewMode\": 2, \"traceSpan\": 1, "
          "\"detectorBands\": [{\"enabled\": true, \"type\": 0, \"freqHz\": 60.0, \"gainDb\": 0.0, "
          "\"q\": 0.7070000171661377, \"slope\": 12}, {\"enabled\": true, \"type\": 2, \"freqHz\": 1000.0, "
          "\"gainDb\": 0.0, \"q\": 1.0, \"slope\": 12}, {\"enabled\": true, \"type\": 3, \"freqHz\": 8000.0, "
          "\"gainDb\": 0.0, \"q\": 0.7070000171661377, \"slope\": 12}]}" },
        { 27, "Vintage Limiter - Z", "vlimZ",
          "thresholdDb ceilingDb linkThreshCeil character mode truePeak dcFilterEnabled bypassed listen historySpan activeView",
          "{\"thresholdDb\": -6.0, \"ceilingDb\": -0.300000011920929, \"linkThreshCeil\": false, \"character\": 5.0, "
          "\"mode\": 1, \"truePeak\": true, \"dcFilterEnabled\": false, \"bypassed\": false, \"listen\": false, "
          "\"historySpan\": 1, \"activeView\": 0}" },
        { 28, "Twin Delay - G", "tdlyG",
          "levelLeftDb levelRightDb width mix sync preSync inputMute crossFeedback feedbackLeft feedbackRight timeLeftMs timeRightMs "
          "timeLeftDivision timeRightDivision preDelayLeftMs preDelayRightMs preDelayLeftDivision preDelayRightDivision bypassed "
          "listen activeView historySpan",
          "{\"levelLeftDb\": 0.0, \"levelRightDb\": 0.0, \"width\": 0.5, \"mix\": 0.3499999940395355, \"sync\": false, "
          "\"preSync\": false, \"inputMute\": false, \"crossFeedback\": 0.0, \"feedbackLeft\": 0.4000000059604645, "
          "\"feedbackRight\": 0.4000000059604645, \"timeLeftMs\": 375.0, \"timeRightMs\": 500.0, "
          "\"timeLeftDivision\": 12, \"timeRightDivision\": 14, \"preDelayLeftMs\": 0.0, \"preDelayRightMs\": 0.0, "
          "\"preDelayLeftDivision\": 5, \"preDelayRightDivision\": 5, \"bypassed\": false, \"listen\": false, "
          "\"activeView\": 0, \"historySpan\": 1}" },
        { 29, "Zadizad Shimmer - G", "rshimG",
          "timeSec feedback shimmer diffusion size movement mix hiCutHz loCutHz intervalSt bypassed listen",
          "{\"timeSec\": 1.0, \"feedback\": 0.25, \"shimmer\": 0.5, \"diffusion\": 0.5, \"size\": 0.5, "
          "\"movement\": 0.2000000029802322, \"mix\": 0.4000000059604645, \"hiCutHz\": 7000.0, \"loCutHz\": 100.0, "
          "\"intervalSt\": 12, \"bypassed\": false, \"listen\": false}" },
        { 30, "Rovivivid - G", "reflektG",
          "predelayMs decay size rPos wet dry start reverse mute bypassed listen irCategory irSelector",
          "{\"predelayMs\": 0.0, \"decay\": 1.0, \"size\": 1.0, \"rPos\": 0.5, \"wet\": 0.5, \"dry\": 0.699999988079071, "
          "\"start\": 0.0, \"reverse\": false, \"mute\": false, \"bypassed\": false, \"listen\": false, "
          "\"irCategory\": 0, \"irSelector\": 0}" },
        { 31, "Ruvorir Reverb - G", "traktrvG", "size lpHz hpHz mix freeze mute bypassed listen", "{\"size\": 0.5, \"lpHz\": 20000.0, \"hpHz\": 20.0, \"mix\": 0.3499999940395355, \"freeze\": false, "
          "\"mute\": false, \"bypassed\": false, \"listen\": false}" },
        { 32, "Harmonic Synthesizer - G", "hsynthG",
          "trig subMix dryMix octMix sqrMix attMs res startHz stopHz rateMs mode bypassed listen",
          "{\"trig\": 0.5, \"subMix\": 0.5, \"dryMix\": 0.5, \"octMix\": 0.5, \"sqrMix\": 0.300000011920929, "
          "\"attMs\": 5.0, \"res\": 0.4000000059604645, \"startHz\": 200.0, \"stopHz\": 10000.0, \"rateMs\": 50.0, "
          "\"mode\": 0, \"bypassed\": false, \"listen\": false}" },
        { 33, "Psyche Delay - G", "pdlyG",
          "timeMs detuneCents feedback pitchSemis mix stereoDelayMs crossFeedback tempoSync timeDivision reverse stereoReverse "
          "stereoDetune inputMute bypassed listen",
          "{\"timeMs\": 375.0, \"detuneCents\": 5.0, \"feedback\": 0.5, \"pitchSemis\": 0.0, "
          "\"mix\": 0.3499999940395355, \"stereoDelayMs\": 125.0, \"crossFeedback\": 0.25, \"tempoSync\": true, "
          "\"timeDivision\": 11, \"reverse\": false, \"stereoReverse\": false, \"stereoDetune\": true, "
          "\"inputMute\": false, \"bypassed\": false, \"listen\": false}" },
        { 34, "Tape Echo - G", "tapeG",
          "speed feedback echoBass echoTreble echoVolDb verbBass verbTreble verbVolDb sizeMs decaySec headA headB speedSyncIndex "
          "inputEnabled dryEnabled muted bypassed listen",
          "{\"speed\": 1.0, \"feedback\": 0.4000000059604645, \"echoBass\": 0.0, \"echoTreble\": 0.0, "
          "\"echoVolDb\": 0.0, \"verbBass\": 0.0, \"verbTreble\": 0.0, \"verbVolDb\": -6.0, \"sizeMs\": 1.0, "
          "\"decaySec\": 1.799999952316284, \"headA\": 4, \"headB\": 2, \"speedSyncIndex\": 11, \"inputEnabled\": true, "
          "\"dryEnabled\": true, \"muted\": false, \"bypassed\": false, \"listen\": false}" },
        { 35, "Zadizad GR - G", "rgrG",
          "timeMs feedback saturation hiCutHz depth rateHz loCutHz mix stereoMode style tempoSync timeDivision stereoEnabled bypassed listen",
          "{\"timeMs\": 375.0, \"feedback\": 0.4000000059604645, \"saturation\": 0.2000000029802322, "
          "\"hiCutHz\": 8000.0, \"depth\": 0.2000000029802322, \"rateHz\": 0.5, \"loCutHz\": 100.0, "
          "\"mix\": 0.3499999940395355, \"stereoMode\": 0, \"style\": 0, \"tempoSync\": false, \"timeDivision\": 11, "
          "\"stereoEnabled\": true, \"bypassed\": false, \"listen\": false}" },
        { 36, "Mulholland Drive - G", "mullG", "drive tone feedback mix gateOn fbInvert bypassed listen", "{\"drive\": 0.3499999940395355, \"tone\": 0.5, \"feedback\": 0.0, \"mix\": 1.0, \"gateOn\": true, "
          "\"fbInvert\": false, \"bypassed\": false, \"listen\": false}" },
        { 37, "FX Split", "fxSplit", "mode fc1 fc2 msWidth dryWet outTrimDb branchGain branchMute branchSolo", "{\"mode\": 3, \"fc1\": 250.0, \"fc2\": 2500.0, \"msWidth\": 1.0, \"dryWet\": 1.0, \"outTrimDb\": 0.0, "
          "\"branchGain\": [1.0, 1.0, 1.0], \"branchMute\": [false, false, false], \"branchSolo\": [false, false, false]}" },
        { 38, "FX Split v2", "fxSplit", "mode fc1 fc2 msWidth", "{\"mode\": 0, \"fc1\": 0.0, \"fc2\": 0.0, \"msWidth\": 0.0}" },
        { 39, "FX Join", "fxJoin", "mode msWidth outTrimDb inGain inMute inSolo", "{\"mode\": 0, \"msWidth\": 0.0, \"outTrimDb\": 0.0, \"inGain\": [1.0, 1.0, 1.0], \"inMute\": [false, false, "
          "false], \"inSolo\": [false, false, false]}" },
        { 40, "Audio In", nullptr, "", "" },
        { 41, "Harmonizer", "harmonizer",
          "tuningMode tuningKey tuningScale pitchMono noteShift octaveOn warbleRate widenAmt filterHz resonance bypassed listen",
          "{\"tuningMode\": 0, \"tuningKey\": 0, \"tuningScale\": 0, \"pitchMono\": 60, \"noteShift\": 0.0, "
          "\"octaveOn\": false, \"warbleRate\": 0.5, \"widenAmt\": 0.0, \"filterHz\": 8000.0, "
          "\"resonance\": 0.4000000059604645, \"bypassed\": false, \"listen\": false}" },
        { 42, "Human Harmony", "humanHarmony", "bypassed additionalOutputs", "{\"bypassed\": false, \"additionalOutputs\": 5}" },
        { 43, "Stereo Splitter", nullptr, "", "" },
        { 44, "Joiner", nullptr, "", "" },
        { 45, "Duzorirarove - G", "duzoriraroveG",
          "delayMs feedback density modRate modDepth width highCut mix lowCut delayWarp outGainDb mode bypassed listen",
          "{\"delayMs\": 300.0, \"feedback\": 50.0, \"density\": 0.0, \"modRate\": 0.5, \"modDepth\": 50.0, "
          "\"width\": 100.0, \"highCut\": 20000.0, \"mix\": 50.0, \"lowCut\": 10.0, \"delayWarp\": 0.0, "
          "\"outGainDb\": 0.0, \"mode\": 0, \"bypassed\": false, \"listen\": false}" },
        { 46, "Drums", nullptr, "", "" },
    };
    return rows;
}

TEST (ChainNodeJson, EveryTypeHasItsNameCommonKeysAndSettingsBlock)
{
    // A new node type without a row of its own stops the test here instead of going unchecked.
    ASSERT_EQ ((int) typeTable().size(), numNodeTypes);
    for (const auto& row : typeTable())
    {
        SCOPED_TRACE (row.webName);
        const auto node = serializeChainNode (defaultNodeOfType (row.type));

        // A copy of the shared list, to which the block's key is added at the end because the
        // block is written after the common keys.
        auto expectedKeys = commonKeys;
        if (row.blockKey != nullptr)
            expectedKeys.add (row.blockKey);
        EXPECT_EQ (keysOf (node), expectedKeys);
        EXPECT_EQ (node["type"].toString(), row.webName);
        EXPECT_EQ ((int) node["typeId"], row.type);
        // The cast in the line before would also accept a double or a numeric string, so the kind
        // of number is checked separately.
        EXPECT_TRUE (node["typeId"].isInt());

        if (row.blockKey == nullptr)
            continue;
        const auto block = node[row.blockKey];
        EXPECT_EQ (keysOf (block), keys (row.blockKeys));

        // A var holding an object shares it with its copies. Without the clone, removing "bands"
        // would take it out of the serialized node as well.
        auto withoutBands = block.clone();
        // Only the equalizer's block has this key; for the other types the removal does nothing.
        // The bands have a test of their own further down.
        if (auto* object = withoutBands.getDynamicObject())
            object->removeProperty ("bands");
        // One comparison of text covers order, number format and value of the whole block at once.
        EXPECT_EQ (oneLineJson (withoutBands), row.defaultBlock);
    }
}

// Sets every field that the saved state names for a type to a value of its own, through the state's
// own field table, so that a key reading the wrong field shows up however the defaults lie. Flags
// take bit `flagBit` of their field's number, so that over six passes any two flags differ once.
struct FieldValues
{
    // Which binary digit of the field's number the flags show in this pass. Field 5 is 101 in
    // binary, so it is true for bit 0, false for bit 1 and true for bit 2.
    int flagBit = 0;
    struct Expected
    {
        // Parts are joined by dots and a number picks an array element, as in "bands.2.freqHz".
        juce::String path;   // within the settings block
        juce::var value;
    };

    // Collects over several calls of fill, so the equalizer's global settings and its eight bands
    // end up in one list.
    std::vector<Expected> expected;
    // Runs on from one call of fill to the next. The same setting in two bands therefore gets two
    // different numbers, and a mixed-up band index is noticed.
    int counter = 0;

    // Goes through a family of saved attributes, writes a numbered value straight into the record
    // field each one names, and notes the value under the path pathOf gives for it. The record is
    // serialized by the caller afterwards.
    void fill (const NodeAttributeFamily& family, NodeRecord& record, const std::function<juce::String (const juce::String&)>& pathOf)
    {
        for (const auto& attribute : family)
        {
            const auto path = pathOf (attribute.name.toString());
            // Gives a pointer into the record along with the width of the field. The width decides
            // the cast below, as a write of the wrong size would spill into neighbouring fields or
            // fill only part of this one.
            const auto ref = attribute.locate (record, attribute.index);
            // Counted before use, so the first field is number 1. Fields without a path are
            // counted as well.
            ++counter;
            juce::var value;
            switch (ref.width)
            {
                case NodeFieldRef::Width::real32:
                    *static_cast<float*> (ref.field) = 1000.25f + (float) counter;
                    // A quarter is exact in binary, so float and double agree and the texts can be
                    // compared. Field 1 gets 1001.25.
                    value = (double) (1000.25f + (float) counter);
                    break;
                case NodeFieldRef::Width::int32:
                    *static_cast<int32_t*> (ref.field) = 300 + counter;
                    // Starts at 301, above the highest byte value of 206, so an integer key that
                    // reads a byte field cannot match by chance.
                    value = 300 + counter;
                    break;
                case NodeFieldRef::Width::uint8:
                    *static_cast<uint8_t*> (ref.field) = (uint8_t) (7 + counter % 200);
                    // Stays within 7 to 206 and so fits a byte. Field 200 starts over at 7.
                    value = 7 + counter % 200;
                    break;
                case NodeFieldRef::Width::flag:
                    *static_cast<bool*> (ref.field) = ((counter >> flagBit) & 1) != 0;
                    // The same expression that was written to the field: the chosen bit of the
                    // field's number.
                    value = ((counter >> flagBit) & 1) != 0;
                    break;
            }
            // A field without a path is still written but nothing is expected of it, since the
            // block does not show it directly.
            if (path.isNotEmpty())
                expected.push_back ({ path, value });
        }
    }
};

// The state attribute's name to the block path that shows the same field ("" where the block shows
// it as a generic parameter instead, or not at all).
juce::String blockPathOfAttribute (const juce::String& name)
{
    // The usual case: what follows the first underscore is already the block's key. The branches
    // below deal with the names that do not fit this.
    const auto field = name.fromFirstOccurrenceOf ("_", false, false);
    // The digit test keeps other names that begin with "vz_b" out of this branch. "vz_b2_freqHz"
    // has its 2 at index 4 and becomes "detectorBands.2.freqHz"; "vz_bypassed" has a y there and
    // falls through to the usual case.
    if (name.startsWith ("vz_b") && juce::CharacterFunctions::isDigit (name[4]))   // vz_b2_freqHz
        return "detectorBands." + name.substring (4, 5) + "." + name.fromLastOccurrenceOf ("_", false, false);
    // The last character is the number of the branch or input, so "fxs_gain1" becomes
    // "branchGain.1" and "fxj_mute2" becomes "inMute.2".
    for (const auto& [prefix, key] : { std::pair { "fxs_gain", "branchGain" }, { "fxs_mute", "branchMute" }, { "fxs_solo", "branchSolo" },
                                       { "fxj_gain", "inGain" }, { "fxj_mute", "inMute" }, { "fxj_solo", "inSolo" } })
        if (name.startsWith (prefix))
            return juce::String (key) + "." + name.getLastCharacters (1);
    // Must come after the prefixes above, which it would otherwise swallow. Of what is left only
    // the mode is read from the attribute's own field; crossovers, width, mix and trim come from
    // the generic parameters and have their own test.
    if (name.startsWith ("fxs_") || name.startsWith ("fxj_"))
        return name == "fxs_mode" || name == "fxj_mode" ? "mode" : "";
    // The saved name is shorter than the block's key, so cutting off the prefix is not enough
    // here.
    if (name == "hh_addOutputs")
        return "additionalOutputs";
    return field;
}

TEST (ChainNodeJson, EachKeyOfABlockShowsItsOwnField)
{
    // Counts passes, not types: a type that is fully checked adds six.
    int typesChecked = 0;
    for (const auto& row : typeTable())
    {
        if (row.blockKey == nullptr)
            continue;
        SCOPED_TRACE (row.webName);
        for (int flagBit = 0; flagBit < 6; ++flagBit)
        {
            // A fresh record in each pass, so nothing written for the previous flag bit remains.
            auto record = recordOfType (row.type);
            FieldValues values;
            values.flagBit = flagBit;
            // The equalizer's attributes come in two kinds of family, one global and one for each
            // band, so it is filled piece by piece instead of through the lookup by type.
            if (row.type == NodeType::EqualizerZ)
            {
                // These names are already the block's keys and need no translation.
                values.fill (getEqZGlobalAttributes(), record, [] (const juce::String& n) { return n; });
                // Band attributes carry the plain key, so the position is put in front: "freqHz"
                // of band 2 is looked for at "bands.2.freqHz".
                for (int band = 0; band < EqualizerZBlock::maxBands; ++band)
                    values.fill (getEqZBandAttributes (band), record, [band] (const juce::String& n) { return "bands." + juce::String (band) + "." + n; });
                // The count is shown as stored; one within 0..8 keeps the record sane.
                record.bandCount = 3;
                // fill has already noted its own number for the count. The note has to follow the
                // record, or the comparison would ask for a value that was overwritten.
                for (auto& e : values.expected)
                    if (e.path == "bandCount")
                        e.value = 3;
            }
            else
            {
                const auto* family = getNodeAttributeFamily (row.type);
                // Checked before the family is dereferenced; a type with a settings block has to
                // have saved attributes.
                ASSERT_NE (family, nullptr);
                values.fill (*family, record, blockPathOfAttribute);
            }
            // With an empty list the loop below would pass without having compared anything.
            ASSERT_FALSE (values.expected.empty());

            const auto block = serializeChainNode (record)[row.blockKey];
            // Compared as JSON text, so a flag written as a number or an integer written with a
            // decimal point fails as well.
            for (const auto& e : values.expected)
                EXPECT_EQ (oneLineJson (at (block, e.path)), oneLineJson (e.value)) << e.path;
            ++typesChecked;
        }
    }
    // 19 rows have a settings block and each is checked for six flag bits, 114 passes in all. A
    // row that loses its block key by mistake shows up here.
    EXPECT_EQ (typesChecked, 19 * 6);
}

TEST (ChainNodeJson, SplitAndJoinShowTheirGenericParameters)
{
    auto split = recordOfType (NodeType::FxSplit);
    auto join = recordOfType (NodeType::FxJoin);
    // Each parameter's value tells its index: p[0] is 10.5, p[1] is 11.5 and so on. Halves are
    // exact, so the texts stay short.
    for (int i = 0; i < numNodeParams; ++i)
        split.p[i] = join.p[i] = 10.5f + (float) i;

    // The split reads parameters 0 to 4 in the order fc1, fc2, msWidth, dryWet, outTrimDb.
    const auto splitBlock = serializeChainNode (split)["fxSplit"];
    EXPECT_EQ (oneLineJson (splitBlock["fc1"]), "10.5");
    EXPECT_EQ (oneLineJson (splitBlock["fc2"]), "11.5");
    EXPECT_EQ (oneLineJson (splitBlock["msWidth"]), "12.5");
    EXPECT_EQ (oneLineJson (splitBlock["dryWet"]), "13.5");
    EXPECT_EQ (oneLineJson (splitBlock["outTrimDb"]), "14.5");

    // The join has its own layout: msWidth is parameter 0 here and parameter 2 in the split, and
    // outTrimDb is 1 instead of 4.
    const auto joinBlock = serializeChainNode (join)["fxJoin"];
    EXPECT_EQ (oneLineJson (joinBlock["msWidth"]), "10.5");
    EXPECT_EQ (oneLineJson (joinBlock["outTrimDb"]), "11.5");
}

TEST (ChainNodeJson, CommonKeysCarryTheRecord)
{
    NodeRecord r;
    r.type = NodeType::DelayK;
    r.enabled = false;
    r.useMixPoint = true;
    // 17 is 0x11, so byte i is written as its own hex digit twice: 00, 11, 22 up to ff. A swapped
    // or dropped byte is easy to see in the id.
    for (int i = 0; i < NodeUuid::numBytes; ++i)
        r.id.bytes[i] = (uint8_t) (i * 17);
    for (int i = 0; i < numNodeParams; ++i)
        r.p[i] = 0.1f * (float) i;
    // Only one modulation is switched on, so an index that is off by one shows at slot 5 or 6
    // below.
    r.paramMods[6].enabled = true;
    // Four different slot numbers, so that two slot keys reading each other's field cannot pass.
    r.pluginSlot = 3;
    r.sampleRackSlot = 4;
    r.sampleInstrumentSlot = 5;
    r.drumsSlot = 6;

    const auto node = serializeChainNode (r);
    EXPECT_EQ (node["id"].toString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ (oneLineJson (node["enabled"]), "false");
    EXPECT_EQ (oneLineJson (node["useMixPoint"]), "true");
    // The products are rounded as float and then written as double. 0.1f * 5 comes out as exactly
    // 0.5, while 0.1f * 7 gives 0.699999988079071.
    EXPECT_EQ (oneLineJson (node["params"]),
               "[0.0, 0.1000000014901161, 0.2000000029802322, 0.300000011920929, 0.4000000059604645, 0.5, "
               "0.6000000238418579, 0.699999988079071]");
    ASSERT_EQ (node["mods"].size(), 8);
    EXPECT_EQ (oneLineJson (node["mods"][5]["enabled"]), "false");
    EXPECT_EQ (oneLineJson (node["mods"][6]["enabled"]), "true");
    EXPECT_EQ (keysOf (node["mods"][0]).size(), 15);
    EXPECT_EQ ((int) node["pluginSlotIndex"], 3);
    EXPECT_EQ ((int) node["sampleRackSlotIndex"], 4);
    EXPECT_EQ ((int) node["sampleInstrumentSlotIndex"], 5);
    EXPECT_EQ ((int) node["drumsSlotIndex"], 6);

    // A fresh id: 36 characters of lower-case digits with dashes after the 8th, 12th, 16th and 20th.
    const auto fresh = serializeChainNode (NodeRecord())["id"].toString();
    ASSERT_EQ (fresh.length(), 36);
    // In the finished text the dashes are at indices 8, 13, 18 and 23, since each dash moves the
    // later ones along by one.
    for (int i = 0; i < 36; ++i)
        EXPECT_TRUE ((i == 8 || i == 13 || i == 18 || i == 23) ? fresh[i] == '-' : juce::String ("0123456789abcdef").containsChar (fresh[i])) << fresh;
}

TEST (ChainNodeJson, EqualizerBandsAndBandModulations)
{
    auto eq = makeEqualizerZNode();
    // One less than the four bands the maker sets up, so the fourth lies beyond the count and
    // still has to be written with its own settings.
    eq.bandCount = 3;
    const auto block = serializeChainNode (eq)["eqZ"];

    // Every slot, also beyond the count; the four made bands and the band defaults after them.
    ASSERT_EQ (block["bands"].size(), 8);
    // Colours are written as signed 32-bit numbers, hence the casts. The last one, -44976, is
    // 0xffff5050 read that way, and it is also the colour of an unused band.
    const struct { int shape; const char* freq; const char* q; int colour; } made[] {
        { 4, "200.0", "0.699999988079071", (int) 0xff4a82ff }, { 0, "800.0", "1.0", (int) 0xff50c878 },
        { 0, "3000.0", "1.0", (int) 0xffe6b85c }, { 7, "8000.0", "0.699999988079071", -44976 },
    };
    for (int b = 0; b < 4; ++b)
    {
        const auto band = block["bands"][b];
        EXPECT_EQ (oneLineJson (band["enabled"]), "true");
        EXPECT_EQ ((int) band["shape"], made[b].shape);
        EXPECT_EQ (oneLineJson (band["freqHz"]), made[b].freq);
        EXPECT_EQ (oneLineJson (band["q"]), made[b].q);
        EXPECT_EQ ((int) band["colorArgb"], made[b].colour);
    }
    // The last slot is not one of the four made bands, so it shows the plain band defaults, all
    // twenty keys in writing order.
    EXPECT_EQ (oneLineJson (block["bands"][7]),
               "{\"enabled\": false, \"shape\": 0, \"freqHz\": 1000.0, \"gainDb\": 0.0, \"q\": 1.0, \"route\": 0, "
               "\"visibleOnCurve\": true, \"colorArgb\": -44976, \"saturationEnable\": false, \"saturationAmount\": 0.0, "
               "\"saturationAsymmetry\": 0.0, \"solo\": 0, \"altSoloFreq\": 1000.0, \"altSoloGain\": 0.0, \"altSoloQ\": 1.0, "
               "\"dynamicEnable\": false, \"dynamicThresholdDb\": -24.0, \"dynamicAttackMs\": 10.0, \"dynamicReleaseMs\": 100.0, "
               "\"dynamicRatio\": 2.0}");
    EXPECT_EQ (oneLineJson (block["bandKnobMods"]), "[]");

    // Only the slots below the count are written; a free slot's band byte reads -1.
    eq.bandKnobMods[0].bandIdx = 5;
    eq.bandKnobMods[0].field = 8;
    eq.bandKnobMods[0].settings.enabled = true;
    eq.bandKnobMods[1].bandIdx = EqzBandKnobMod::freeSlot;
    // Slot 2 is filled on purpose although the count is set to 2, so that it would show up if the
    // list were written past the count.
    eq.bandKnobMods[2].bandIdx = 2;
    eq.bandKnobModCount = 2;
    const auto mods = serializeChainNode (eq)["eqZ"];
    EXPECT_EQ ((int) mods["bandKnobModCount"], 2);
    // Unlike the bands, this list ends at its count. The free slot below the count is kept in
    // place, so positions in the list match the stored slots.
    EXPECT_EQ (oneLineJson (mods["bandKnobMods"]),
               "[{\"bandIdx\": 5, \"field\": 8, \"enabled\": true}, {\"bandIdx\": -1, \"field\": 0, \"enabled\": false}]");
}

TEST (ChainNodeJson, ChainsAndSplitBranches)
{
    NodeChain empty;
    EXPECT_EQ (oneLineJson (serializeChain (empty)), "{\"nodeCount\": 0, \"nodes\": []}");

    NodeChain chain;
    chain.nodeCount = 2;
    chain.nodes[0] = recordOfType (NodeType::Gain);
    chain.nodes[1] = recordOfType (NodeType::Chorus);
    chain.nodes[2] = recordOfType (NodeType::Drums);   // behind the count
    const auto object = serializeChain (chain);
    EXPECT_EQ (keysOf (object), keys ("nodeCount nodes"));
    // The third record is present in the array but must not be written, as the count alone decides
    // the length.
    ASSERT_EQ (object["nodes"].size(), 2);
    EXPECT_EQ (object["nodes"][1]["type"].toString(), "Chorus");

    SplitRack rack;
    // Two counts outside the range 0 to 8: 12 has to come out as eight nodes and -1 as an empty
    // list, so a bad count neither reads past the branch nor drops the branch from the result.
    rack.nodeCount[0] = 12;
    rack.nodeCount[1] = -1;
    rack.nodeCount[2] = 1;
    // A split node inside a branch, to show that serializing goes only one level deep: the inner
    // node gets no "branches" key of its own.
    rack.branches[2][0] = makeFxSplitNode();
    const auto branches = serializeSplitBranches (rack);
    ASSERT_EQ (branches.size(), 3);
    EXPECT_EQ (branches[0].size(), 8);
    EXPECT_EQ (oneLineJson (branches[1]), "[]");
    ASSERT_EQ (branches[2].size(), 1);
    EXPECT_FALSE (branches[2][0].hasProperty ("branches"));
    // There are three lists even without any nodes, so a reader can index a branch without
    // checking first.
    EXPECT_EQ (oneLineJson (serializeSplitBranches (getEmptySplitRack())), "[[], [], []]");
}

// Gives each test a processor of its own, because the branches of a split node are kept in the
// model and not in the node record.
class ChainNodeJsonOfProcessor : public ::testing::Test
{
protected:
    std::unique_ptr<SynthProcessor> processor;

    void SetUp() override
    {
        // Has to be declared before the processor is made, so that the variable is in place while
        // the constructor runs.
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
    }

    // An FX Split node with one branch node, an FX Split v2 node and an FX Split node without rack.
    void fillWithSplits (NodeChain& chain, int count)
    {
        // The caller chooses the count, but three nodes are written in any case; a count of 3
        // brings all of them into view. Committing the edit is left to the caller.
        chain.nodeCount = count;
        chain.nodes[0] = makeFxSplitNode();
        chain.nodes[1] = recordOfType (NodeType::FxSplitV2);
        chain.nodes[2] = makeFxSplitNode();
        // The rack is found by the node's id, so the node has to be in place first. The third node
        // gets no rack, which makes it the case of a split without one.
        auto& rack = getOrCreateSplitRack (processor->model(), chain.nodes[0].id);
        rack.nodeCount[1] = 1;
        rack.branches[1][0] = makeTapeEchoGNode();
    }
};

TEST_F (ChainNodeJsonOfProcessor, OscillatorChainsCarryTheBranchesOfTheirSplitNodes)
{
    auto& chain = getChainForEdit (processor->model(), 2);
    fillWithSplits (chain, 3);
    // Committed before serializing, so that the processor's chain holds the three nodes when it is
    // read.
    commitChainEdit (processor->model(), 2, chain);

    const auto object = serializeOscillatorChain (*processor, 2);
    EXPECT_EQ ((int) object["nodeCount"], 3);
    // The path runs through node 0, its branch 1 and the first node in that branch, where the
    // helper put the tape echo.
    EXPECT_EQ (at (object, "nodes.0.branches.1.0.type").toString(), "Tape Echo - G");
    EXPECT_EQ (oneLineJson (at (object, "nodes.0.branches.0")), "[]");
    // FX Split v2 shares the block key with FX Split but gets no branches, so the decision has to
    // rest on the type and not on the presence of "fxSplit".
    EXPECT_FALSE (at (object, "nodes.1").hasProperty ("branches"));
    EXPECT_EQ (keysOf (at (object, "nodes.1.fxSplit")), keys ("mode fc1 fc2 msWidth"));
    // A split node without a rack gets three empty lists; the key is not left out.
    EXPECT_EQ (oneLineJson (at (object, "nodes.2.branches")), "[[], [], []]");
    auto splitKeys = commonKeys;
    splitKeys.addArray (keys ("fxSplit branches"));
    EXPECT_EQ (keysOf (at (object, "nodes.2")), splitKeys);

    // A chain object shorter than its chain gets branches only for the nodes it has.
    auto shortObject = serializeChain (processor->model().chains[2]);
    // The object now has no nodes while the chain still has three, so adding branches by the
    // chain's count alone would reach past the end of the array.
    shortObject["nodes"].getArray()->removeRange (0, 3);
    addSplitBranchesToChain (*processor, processor->model().chains[2], shortObject);
    EXPECT_EQ (shortObject["nodes"].size(), 0);
    // An object without "nodes" is the extreme case: it has to come back unchanged, with no key
    // added.
    auto noNodes = juce::var (new juce::DynamicObject());
    addSplitBranchesToChain (*processor, processor->model().chains[2], noNodes);
    EXPECT_TRUE (keysOf (noNodes).isEmpty());
}

TEST_F (ChainNodeJsonOfProcessor, MasterRackSlotsWithinEight)
{
    // The master rack is edited like an oscillator chain, only under an index of its own, so the
    // same helper can fill it.
    auto& rack = getChainForEdit (processor->model(), masterRackChainIndex);
    fillWithSplits (rack, 3);
    commitChainEdit (processor->model(), masterRackChainIndex, rack);

    const auto object = serializeMasterFx (*processor);
    // The nodes are written as for a chain, but under "slotCount" and "slots" instead of
    // "nodeCount" and "nodes".
    EXPECT_EQ (keysOf (object), keys ("slotCount slots"));
    EXPECT_EQ ((int) object["slotCount"], 3);
    EXPECT_EQ (at (object, "slots.0.branches.1.0.type").toString(), "Tape Echo - G");
    EXPECT_FALSE (at (object, "slots.1").hasProperty ("branches"));

    // Pairs of stored and sent count. What is sent stays within 0 to 8, so 9 and 100 both become 8
    // and -1 becomes 0.
    for (const auto& [stored, sent] : { std::pair { 9, 8 }, { 100, 8 }, { -1, 0 }, { 0, 0 } })
    {
        // Written straight into the model to get counts that lie outside the range.
        processor->model().masterFxSlots.slotCount = stored;
        const auto limited = serializeMasterFx (*processor);
        EXPECT_EQ ((int) limited["slotCount"], sent) << stored;
        // The number and the length of the list are limited together; if only one were, a page
        // that loops up to slotCount would miss slots or run past the end.
        EXPECT_EQ (limited["slots"].size(), sent) << stored;
    }
}
} // namespace
} // namespace lumivarex
