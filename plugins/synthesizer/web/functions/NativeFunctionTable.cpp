/*
 * Fills the table of functions that the web page can call, by passing one registry through the add
 * function of each family. The main function registers the families and then marks by name the
 * edits that close the undo history. The test-mode function adds the harness's names to a table
 * and finds them again by their prefix, to place them outside that history. In both, registration
 * comes first and the history roles follow, so a role is set on a name that a family has already
 * entered.
 */
#include "web/functions/NativeFunctionTable.h"

#include "web/InitialState.h"
#include "web/SampleBrowserBridge.h"
#include "web/functions/ChainNodeFunctions.h"
#include "web/functions/CommunityAuthFunctions.h"
#include "web/functions/GraphEditFunctions.h"
#include "web/functions/GroupFunctions.h"
#include "web/functions/HostedPluginFunctions.h"
#include "web/functions/MasterRackFunctions.h"
#include "web/functions/MidiLearnFunctions.h"
#include "web/functions/MidiNodeFunctions.h"
#include "web/functions/NodeSettingsFamilies.h"
#include "web/functions/OscillatorFunctions.h"
#include "web/functions/PerformanceFunctions.h"
#include "web/functions/PresetFileFunctions.h"
#include "web/functions/PresetFunctions.h"
#include "web/functions/ProgressionFunctions.h"
#include "web/functions/RecordingFunctions.h"
#include "web/functions/SampleBrowserFunctions.h"
#include "web/functions/SampleFunctions.h"
#include "web/functions/TestHarnessFunctions.h"

namespace lumivarex
{
// Each family of functions adds its names here, in the order the page's families are listed.
void addNativeFunctions (NativeFunctionRegistry& table)
{
    // The one name registered here directly; the other names come from the families' own add
    // functions.
    table.add ("getInitialState", NativeWrapperKind::Plain, getInitialState);
    addParameterFunctions (table);
    addChainNodeFunctions (table);
    addOscillatorFunctions (table);

    // From here to the harmony family come the node-settings functions declared in
    // NodeSettingsFamilies.h. A new family of that kind needs its declaration there and its call
    // here, or its names never reach the table.
    addEqualizerZFunctions (table);
    addMaximizerZFunctions (table);
    addVintageCompressorZFunctions (table);
    addVintageLimiterZFunctions (table);
    addTwinDelayGFunctions (table);
    addShimmerGFunctions (table);
    addPsycheDelayGFunctions (table);
    addTapeEchoGFunctions (table);
    addCharacterDelayGFunctions (table);
    addReverbGFunctions (table);
    addSynthDriveGFunctions (table);
    addHarmonyFunctions (table);
    addMasterRackFunctions (table);
    addSplitJoinFunctions (table);

    addPresetFunctions (table);
    addAppInfoFunctions (table);
    addPresetFileFunctions (table);
    addBankFunctions (table);

    addMidiLearnFunctions (table);
    addUndoFunctions (table);
    addKeyboardFunctions (table);
    addGraphCanvasFunctions (table);
    addModulationNodeFunctions (table);

    addRecordingFunctions (table);

    addSampleRackFunctions (table);
    addSampleInstrumentFunctions (table);
    addDrumKitFunctions (table);

    addSampleBrowserFunctions (table);
    addSampleBrowserBridgeFunctions (table);

    addGroupFunctions (table);
    addProgressionFunctions (table);

    addMidiNodeFunctions (table);
    addMidiInputDeviceFunctions (table);

    addPerformanceFunctions (table);

    addHostedPluginFunctions (table);

    addCommunityAuthFunctions (table);

    // Edits of what the undo history does not hold (samples, drum kits, hosted plug-ins) and a new
    // sound made in place: the history closes behind them, so Undo never reaches past one.
    for (const auto* name : { "presetNew", "sampleRackImportSample", "sampleRackSetCell", "sampleRackClearCell",
                              "sampleRackClearCellMidi", "sampleInstrumentImportSample", "sampleInstrumentSetConfig",
                              "sampleInstrumentClearSample", "sampleBrowserSelectForNode", "drumsSetPiece", "drumsSetNote",
                              "drumsClearNote", "drumsClearSample", "drumsSetMix", "drumsSetSampleConfig",
                              "loadPluginIntoNode", "removePluginFromNode", "setPluginParam", "setPluginParamExposed" })
        table.setEditHistoryRole (name, EditHistoryRole::Closes);
}

void addTestModeNativeFunctions (NativeFunctionRegistry& table)
{
    // Has to run before the loop below, which finds the harness's names by reading them back from
    // the table.
    addTestHarnessFunctions (table);
    // The harness's calls are no person's edits: the history stays as it was.
    juce::StringArray harness;
    // The names are collected first and the roles set in a second loop, so the table is not
    // changed while its entries are being walked. The prefix leaves other entries alone:
    // "presetNew" keeps the role it has.
    for (const auto& entry : table.getEntries())
        if (entry.name.startsWith ("testHarness/"))
            harness.add (entry.name);
    for (const auto& name : harness)
        table.setEditHistoryRole (name, EditHistoryRole::Outside);
}
} // namespace lumivarex
