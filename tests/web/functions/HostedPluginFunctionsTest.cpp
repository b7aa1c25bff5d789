// The hosted-plug-in functions as the page calls them: their answers, the search folders they
// accept, and a test plug-in scanned, loaded, heard, shown and removed through them.

#include "graph/NodeFactories.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "graph/PluginEditorWindow.h"
#include "model/HostedPluginNodes.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"
#include "web/functions/NativeFunctionTable.h"

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3)
 #include "fixtures/plugins/FixtureInfo.h"
#endif

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Calls the native functions by name through a page and checks both the replies and the
// processor's model behind them. PluginPage wires a chain whose second node is an empty plug-in
// node; ScannedPluginPage, compiled when both fixture plug-ins are defined, adds a finished scan.
// The tests that load a plug-in depend on an order: choose the folder, set the search paths, scan,
// build the chain, load, wait until ready. The node's key, read from the model, ties it to its
// parameters, hosted entry and editor window. Scanning, loading and opening the editor outlast
// their replies, so those tests pump messages until the state appears.
struct PluginPage : FunctionPage
{
    /** Chain `osc` holds a unity gain node and then a "VST3 Plugin" node, wired osc → gain →
        plug-in → out in place of the oscillator's own edge to the output. */
    void buildPluginChain (int osc)
    {
        NodeRecord plugin;
        plugin.type = NodeType::Vst3Plugin;
        plugin.id = NodeUuid::generate();
        // Drops the edges of the whole graph, not just this oscillator's. If the direct edge to
        // the output stayed, the dry signal would add to the chain's and the level ratios measured
        // below would no longer show the plug-in's gain alone.
        processor->model().graphModel.edges.clear();
        edge ("osc-" + juce::String (osc), makeChainNodeId (osc, 0));
        edge (makeChainNodeId (osc, 0), makeChainNodeId (osc, 1));
        edge (makeChainNodeId (osc, 1), "master-out");
        setChain (osc, { makeGainNode ({ 1.0f }), plugin });
    }

    // Reads the node's identity out of the model, so call it after buildPluginChain; neither index
    // is checked. Node 1 is the plug-in node, node 0 the gain.
    juce::String key (int osc, int node) const { return hostedPluginKey (processor->model().chains[osc].nodes[node]); }

    // `keys` is the whole argument object as JSON text, braces included.
    juce::var callWith (const juce::String& name, const juce::String& keys) { return call (name, keys); }
};

//==============================================================================
TEST (HostedPluginFunctions, AreRegisteredPlain)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    for (const auto* name : { "scanVst3", "getKnownPlugins", "loadPluginIntoNode", "openPluginEditor", "removePluginFromNode",
                              "getVst3SearchPaths", "setVst3SearchPaths", "setPluginParam", "setPluginParamExposed", "getPluginParams" })
    {
        // The lookup must stop the test on null, because the next line dereferences the same
        // result.
        ASSERT_NE (table.find (name), nullptr) << name;
        EXPECT_EQ (table.find (name)->kind, NativeWrapperKind::Plain) << name;
    }
}

// Runs all cases in sequence on one page, so the checks after the loop cover their combined
// effect: a single call that altered the model would show there.
TEST (HostedPluginFunctions, RefusedCallsAnswerTheirTextsAndOtherFailuresChangeNothing)
{
    PluginPage page;
    page.buildPluginChain (0);
    const auto key = page.key (0, 1);
    struct Case
    {
        const char* function;
        // An empty list and a list whose first argument is no object, such as the number 1, are
        // both expected to answer "missing args".
        NativeArgs args;
        const char* error;   // "" for {ok: true}
    };
    const auto json = [] (const juce::String& text) { return NativeArgs { juce::JSON::parse (text) }; };
    const Case cases[] {
        { "loadPluginIntoNode", {}, "missing args" },
        { "openPluginEditor", NativeArgs { 1 }, "missing args" },
        { "removePluginFromNode", {}, "missing args" },
        { "setVst3SearchPaths", {}, "missing args" },
        { "setPluginParam", {}, "missing args" },
        { "setPluginParamExposed", {}, "missing args" },
        { "getPluginParams", {}, "missing args" },
        { "loadPluginIntoNode", json (R"({"oscIdx": 0, "nodeIdx": 1})"), "missing identifier" },
        { "setPluginParam", json (R"({"paramIdx": 0, "value": 1})"), "missing nodeUuid" },
        { "setPluginParamExposed", json (R"({"paramIdx": 0})"), "missing nodeUuid" },
        { "getPluginParams", json ("{}"), "missing nodeUuid" },
        { "setVst3SearchPaths", json ("{}"), "paths must be array" },
        { "setVst3SearchPaths", json (R"({"paths": "/tmp"})"), "paths must be array" },
        { "getPluginParams", json (R"({"nodeUuid": ")" + key + R"("})"), "no plugin loaded for that node" },
        // Failures the host decides are answered ok and change nothing.
        { "loadPluginIntoNode", json (R"({"oscIdx": 0, "nodeIdx": 1, "identifier": "VST3-Nothing-1-2"})"), "" },
        { "loadPluginIntoNode", json (R"({"oscIdx": 0, "nodeIdx": 0, "identifier": "VST3-Nothing-1-2"})"), "" },
        { "loadPluginIntoNode", json (R"({"oscIdx": 0, "nodeIdx": 9, "identifier": "VST3-Nothing-1-2"})"), "" },
        { "removePluginFromNode", json (R"({"oscIdx": 0, "nodeIdx": 0})"), "" },
        { "openPluginEditor", json (R"({"oscIdx": 0, "nodeIdx": 1})"), "" },
        { "setPluginParam", json (R"({"nodeUuid": ")" + key + R"(", "paramIdx": 0, "value": 0.2})"), "" },
        { "setPluginParamExposed", json (R"({"nodeUuid": ")" + key + R"(", "paramIdx": 0, "exposed": true})"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args));
        const auto reply = page.call (c.function, c.args);
        EXPECT_EQ (replyError (reply), c.error);
        // Ties the two halves of a case together: an empty error text demands an ok reply, and a
        // non-empty one demands a refusal, so a reply that carries the right text but still claims
        // success fails.
        EXPECT_EQ (isOkReply (reply), juce::String (c.error).isEmpty());
    }
    // -1 is the slot of a node that holds no plug-in. The failed loads above must leave it so, and
    // must leave no half-made entry, version step or window behind either.
    EXPECT_EQ (page->model().chains[0].nodes[1].pluginSlot, -1);
    EXPECT_TRUE (page->model().hostedPlugins.empty());
    EXPECT_EQ (getPluginMetadataVersion (page->model()), 0);
    EXPECT_EQ (page->model().pluginHost.findEditorWindow (key), nullptr);
}

TEST (HostedPluginFunctions, SearchFoldersMustBeAbsoluteAndExist)
{
    PluginPage page;
    // Kept as the reference for the refused calls below, which must leave this default list as it
    // is.
    const auto before = page.call ("getVst3SearchPaths", NativeArgs {});
    ASSERT_TRUE (isOkReply (before));
    EXPECT_GT (at (before, "data.paths").size(), 0);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto folder = home.getChildFile ("search-folder-test");
    ASSERT_TRUE (folder.createDirectory());
    // With the home folder chosen, folders below it pass the rule about permitted places, so the
    // refusals below can come from the absolute-path and existence checks alone.
    page->model().chosenFolders.add (home);   // the person picked it in the folder dialog
    struct Case
    {
        juce::String path;
        // The full message is this start followed by the path as sent, e.g. "search path is not
        // absolute: ../plugins".
        const char* errorStart;
    };
    const Case cases[] {
        { "relative/plugins", "search path is not absolute: " },
        { "../plugins", "search path is not absolute: " },
        { home.getChildFile ("no-such-folder").getFullPathName(), "search path is not a folder: " },
        { folder.getChildFile ("missing.vst3").getFullPathName(), "search path is not a folder: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The valid folder comes first on purpose: code that applied entries one by one would
        // already have stored it when it met the bad one, and the comparison with `before` would
        // catch that.
        juce::Array<juce::var> paths { folder.getFullPathName(), c.path };
        auto args = juce::JSON::parse ("{}");
        args.getDynamicObject()->setProperty ("paths", paths);
        // One bad folder refuses the whole list: the scan never sees a list the page did not mean.
        EXPECT_EQ (replyError (page.call ("setVst3SearchPaths", NativeArgs { args })), c.errorStart + c.path);
        EXPECT_EQ (oneLineJson (page.call ("getVst3SearchPaths", NativeArgs {})), oneLineJson (before));
    }

    // Existing absolute folders replace the list in their order; the folder comes back in its full form.
    const auto second = home.getFullPathName();
    // The first folder is sent with a trailing slash and expected back without it, which shows
    // that the stored text is the normalised path and not the page's own spelling.
    EXPECT_TRUE (isOkReply (page.callWith ("setVst3SearchPaths", R"({"paths": [")" + folder.getFullPathName() + R"(/", ")" + second + R"("]})")));
    EXPECT_EQ (oneLineJson (at (page.call ("getVst3SearchPaths", NativeArgs {}), "data.paths")),
               oneLineJson (juce::Array<juce::var> { folder.getFullPathName(), second }));
    // Looks at the host's list as well as the reply, since that is what the scan is given; joining
    // with "|" makes the order part of the comparison.
    EXPECT_EQ (page->model().pluginHost.getSearchPaths().joinIntoString ("|"), folder.getFullPathName() + "|" + second);

    // An empty list leaves the scan without folders.
    EXPECT_TRUE (isOkReply (page.callWith ("setVst3SearchPaths", R"({"paths": []})")));
    EXPECT_TRUE (page->model().pluginHost.getSearchPaths().isEmpty());
    folder.deleteRecursively();
}

// The scan runs every plug-in it finds: the page may point it at the standard VST3 folders and at
// folders the person picked in the folder dialog, never at a folder of its own choosing.
TEST (HostedPluginFunctions, TheScanSearchesOnlyStandardFoldersAndOnesThePersonPicked)
{
    PluginPage page;
    const auto before = oneLineJson (page.call ("getVst3SearchPaths", NativeArgs {}));
    const auto standard = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    // Creating the subfolder creates `.vst3` too, so one call provides both the standard folder
    // and a folder beneath it.
    ASSERT_TRUE (standard.getChildFile ("Vendor").createDirectory());
    // The random part of the name keeps this folder apart from those of other runs that share the
    // temporary directory.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("lumivarex-plugins-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (elsewhere.createDirectory());
    // Lies under the test's home but is neither a standard folder nor a chosen one: being in the
    // home is not enough.
    const auto inHome = getTestHome().getChildFile ("Downloads");
    ASSERT_TRUE (inHome.createDirectory());
    const auto planted = standard.getChildFile ("planted");
    // Puts a link inside the standard folder that leads to `elsewhere`. Its path looks standard
    // while its target is not, so a check of the path text alone would let it through.
    ASSERT_TRUE (elsewhere.createSymbolicLink (planted, true));

    const auto setPaths = [&page] (const juce::StringArray& paths)
    {
        juce::Array<juce::var> list;
        for (const auto& p : paths)
            list.add (p);
        return page.call ("setVst3SearchPaths", NativeArgs { makeJsonObject ({ { "paths", list } }) });
    };
    const juce::String refusal = "search path is neither a standard VST3 folder nor one chosen in the folder dialog: ";
    for (const auto& folder : { juce::String ("/"), juce::String ("/tmp"), elsewhere.getFullPathName(), inHome.getFullPathName(),
                                planted.getFullPathName() })
    {
        // Each refused folder is paired with an acceptable one, so the message must name the
        // second entry and the whole list must be turned down.
        EXPECT_EQ (replyError (setPaths ({ standard.getFullPathName(), folder })), refusal + folder) << folder;
        EXPECT_EQ (oneLineJson (page.call ("getVst3SearchPaths", NativeArgs {})), before) << folder;
    }

    EXPECT_TRUE (isOkReply (setPaths ({ standard.getFullPathName(), standard.getChildFile ("Vendor").getFullPathName() })));
    page->model().chosenFolders.add (elsewhere);   // the person picked it in the folder dialog
    // `planted` was refused a moment ago and is accepted now; the one thing that changed is that
    // its target was chosen. The link is therefore judged by where it leads.
    EXPECT_TRUE (isOkReply (setPaths ({ elsewhere.getFullPathName(), planted.getFullPathName(), standard.getFullPathName() })));
    // The link and its target stay two entries although they reach the same directory; they are
    // not merged.
    EXPECT_EQ (page->model().pluginHost.getSearchPaths().size(), 3);
    EXPECT_TRUE (isOkReply (setPaths (page->model().pluginHost.getSearchPaths()))) << "the list the page read back is taken again";
    elsewhere.deleteRecursively();
    standard.deleteRecursively();
}

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3) && defined(LUMIVAREX_FIXTURE_TONE_VST3)
//==============================================================================
struct ScannedPluginPage : PluginPage
{
    juce::String gainId;

    // Leaves the page with a finished scan and the gain fixture's identifier. The folder must be
    // marked as chosen before the paths are set, or they would be refused and the scan would find
    // nothing there. Checks are EXPECT because the fatal ASSERT forms cannot be used in a
    // constructor.
    ScannedPluginPage()
    {
        const auto folder = makePluginFolder ("plugin-functions", { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_TONE_VST3 });
        processor->model().chosenFolders.add (folder);   // the person picked it in the folder dialog
        EXPECT_TRUE (isOkReply (callWith ("setVst3SearchPaths", R"({"paths": [")" + folder.getFullPathName() + R"("]})")));
        EXPECT_TRUE (isOkReply (call ("scanVst3", NativeArgs {})));
        // A second request while the first runs starts nothing and is still answered ok.
        EXPECT_TRUE (isOkReply (call ("scanVst3", NativeArgs {})));
        // The scan's reply does not mean it is done, so the "scanning" flag is polled while
        // messages run, up to the time limit.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! (bool) at (call ("getKnownPlugins", NativeArgs {}), "data.scanning"); },
                                        pluginScanWaitMs));
        // The identifier is looked up by the fixture's name, as a page would do it. If the gain
        // plug-in was not found, gainId stays empty and the check below reports it.
        for (const auto& plugin : *at (call ("getKnownPlugins", NativeArgs {}), "data.plugins").getArray())
            if (plugin["name"].toString() == fixture::gainName)
                gainId = plugin["identifier"].toString();
        EXPECT_TRUE (gainId.isNotEmpty());
    }

    // `oscArg` is the index sent to the function and `osc` the chain where the plug-in should
    // arrive; they differ when an index out of range is tested. Returns false if the entry is not
    // ready in time, since an ok reply alone does not prove that the load succeeded.
    bool loadAndWait (int oscArg, int osc, const juce::String& identifier)
    {
        const auto reply = callWith ("loadPluginIntoNode", "{\"oscIdx\": " + juce::String (oscArg)
                                                               + ", \"nodeIdx\": 1, \"identifier\": \"" + identifier + "\"}");
        EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        return pumpMessagesUntil ([this, osc] {
            const auto* entry = findHostedPlugin (processor->model(), key (osc, 1));
            return entry != nullptr && entry->ready;
        }, pluginScanWaitMs);
    }

    // Plays one note and returns the RMS of its held part. The block with the note-on is discarded
    // to keep the onset out of the figure, and 30 further blocks are measured. The 60 blocks after
    // the note-off give the release time to fade, so that it does not raise the next measurement.
    double levelOfHeldNote()
    {
        std::vector<float> out;
        render (juce::MidiMessage::noteOn (1, 69, 1.0f), &out);
        out.clear();
        for (int i = 0; i < 30; ++i)
            render (&out);
        render (juce::MidiMessage::noteOff (1, 69));
        for (int i = 0; i < 60; ++i)
            render();
        EXPECT_TRUE (checkSamples (out).allFinite());
        return rms (out);
    }
};

TEST (HostedPluginFunctions, KnownPluginsAreListedWithTheirKeysInOrder)
{
    ScannedPluginPage page;
    const auto list = page.call ("getKnownPlugins", NativeArgs {});
    // The comparison includes the order of the keys, not just their presence.
    EXPECT_EQ (keysOf (list["data"]), juce::StringArray ({ "plugins", "scanning", "unlisted", "scanError" }));
    ASSERT_EQ (at (list, "data.plugins").size(), 2);
    EXPECT_EQ (keysOf (at (list, "data.plugins.0")),
               juce::StringArray ({ "identifier", "name", "manufacturer", "isInstrument", "category", "pluginFormatName", "version" }));
    for (const auto& plugin : *at (list, "data.plugins").getArray())
    {
        EXPECT_EQ (plugin["pluginFormatName"].toString(), "VST3");
        // The tone fixture must be marked as an instrument and the gain fixture must not.
        EXPECT_EQ ((bool) plugin["isInstrument"], plugin["name"].toString() == fixture::toneName);
    }
}

TEST (HostedPluginFunctions, ALoadedPluginIsHeardItsParametersFollowThePageAndRemovingItRestoresTheSound)
{
    ScannedPluginPage page;
    page.buildPluginChain (0);
    // Measured with the plug-in node still empty, this is the reference for the ratios below.
    const double direct = page.levelOfHeldNote();
    // Guards the divisions: with a silent reference the ratios would mean nothing.
    ASSERT_GT (direct, 0.01);

    ASSERT_TRUE (page.loadAndWait (0, 0, page.gainId));
    const auto key = page.key (0, 1);
    // Left without its closing brace so that further keys can be appended; each use has to close
    // the object itself.
    const juce::String uuidKeys = R"({"nodeUuid": ")" + key + "\"";

    // The parameters as the page reads them: the first 16 exposed, with the fixture's names.
    const auto params = page.callWith ("getPluginParams", uuidKeys + "}");
    ASSERT_TRUE (isOkReply (params));
    EXPECT_EQ (keysOf (at (params, "data.paramInfos.0")),
               juce::StringArray ({ "index", "name", "label", "isBoolean", "isDiscrete", "numSteps", "defaultNorm", "currentNorm",
                                    "currentText", "exposed" }));
    EXPECT_EQ (at (params, "data.paramInfos.0.name").toString(), fixture::gainParamName);
    EXPECT_TRUE ((bool) at (params, "data.paramInfos.0.exposed"));
    // The key is matched exactly: the same id in upper case or without dashes finds no plug-in.
    for (const auto& other : { key.toUpperCase(), key.removeCharacters ("-") })
        EXPECT_EQ (replyError (page.callWith ("getPluginParams", R"({"nodeUuid": ")" + other + "\"}")), "no plugin loaded for that node");

    // Unity gain sounds as without the plug-in; "value" 1.5 is taken as 1, twice the level.
    EXPECT_NEAR (page.levelOfHeldNote() / direct, 1.0, 0.03);
    EXPECT_TRUE (isOkReply (page.callWith ("setPluginParam", uuidKeys + R"(, "paramIdx": 0, "value": 1.5})")));
    auto* instance = page->model().pluginPool.getInstance (page->model().chains[0].nodes[1].pluginSlot);
    ASSERT_NE (instance, nullptr);
    EXPECT_FLOAT_EQ (instance->getParameters()[0]->getValue(), 1.0f);
    // The tolerance grows with the expected ratio: 0.06 on 2 is the same 3 % as 0.03 on 1.
    EXPECT_NEAR (page.levelOfHeldNote() / direct, fixture::linearGainForNorm (1.0f), 0.06);
    const int parameterCount = instance->getParameters().size();
    // Valid indices run from 0 to parameterCount - 1, so these are the nearest ones outside. The
    // value sent is 0: had -1 been clamped to parameter 0, that parameter would drop from 1 to 0
    // and the check below would fail.
    for (const auto& index : { juce::String (-1), juce::String (parameterCount) })
        EXPECT_TRUE (isOkReply (page.callWith ("setPluginParam", uuidKeys + ", \"paramIdx\": " + index + R"(, "value": 0})")));
    EXPECT_FLOAT_EQ (instance->getParameters()[0]->getValue(), 1.0f);

    // Exposure: the same flag again leaves the version alone; a change moves it.
    const auto version = getPluginMetadataVersion (page->model());
    page.callWith ("setPluginParamExposed", uuidKeys + R"(, "paramIdx": 0, "exposed": true})");
    EXPECT_EQ (getPluginMetadataVersion (page->model()), version);
    page.callWith ("setPluginParamExposed", uuidKeys + R"(, "paramIdx": 0, "exposed": false})");
    EXPECT_GT (getPluginMetadataVersion (page->model()), version);
    EXPECT_FALSE ((bool) at (page.callWith ("getPluginParams", uuidKeys + "}"), "data.paramInfos.0.exposed"));

    EXPECT_TRUE (isOkReply (page.callWith ("removePluginFromNode", R"({"oscIdx": 0, "nodeIdx": 1})")));
    EXPECT_EQ (page->model().chains[0].nodes[1].pluginSlot, -1);
    EXPECT_EQ (findHostedPlugin (page->model(), key), nullptr);
    // The plug-in was at twice the level when it was removed, so a ratio of 1 shows that its
    // effect is gone and that the emptied node passes the signal on.
    EXPECT_NEAR (page.levelOfHeldNote() / direct, 1.0, 0.03);
}

TEST (HostedPluginFunctions, AnOscillatorIndexBeyondTheChainsAddressesTheLast)
{
    ScannedPluginPage page;
    page.buildPluginChain (7);
    // Sends index 12 and waits on chain 7: the index is brought down to the last chain instead of
    // being refused.
    ASSERT_TRUE (page.loadAndWait (12, 7, page.gainId));
    EXPECT_GE (page->model().chains[7].nodes[1].pluginSlot, 0);
}

TEST (HostedPluginFunctionsOnScreen, TheEditorWindowOpensAfterTheReplyAndItsCloseButtonHidesIt)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    ScannedPluginPage page;
    page.buildPluginChain (0);
    ASSERT_TRUE (page.loadAndWait (0, 0, page.gainId));
    const auto key = page.key (0, 1);

    // The window is opened by a job posted after the reply.
    const int callId = page.page.call ("openPluginEditor", NativeArgs { juce::JSON::parse (R"({"oscIdx": 0, "nodeIdx": 1})") });
    EXPECT_EQ (page->model().pluginHost.findEditorWindow (key), nullptr);
    page.page.pump();
    bool replied = false;
    for (const auto& message : page.page.messages())
        replied = replied || (message.kind == PageMessage::Kind::reply && message.callId == callId && isOkReply (message.payload));
    EXPECT_TRUE (replied);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return page->model().pluginHost.findEditorWindow (key) != nullptr; }));

    auto* window = dynamic_cast<PluginHostManager::EditorWindow*> (page->model().pluginHost.findEditorWindow (key));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), fixture::gainName);
    EXPECT_EQ (window->getEditor(), nullptr);   // the fixture has no editor of its own
    // (Its size is the window manager's to choose: the test display's maximises every window.)
    const auto* note = dynamic_cast<juce::Label*> (window->getContentComponent());
    ASSERT_NE (note, nullptr);
    EXPECT_EQ (note->getText(), PluginHostManager::EditorWindow::noEditorText);
    EXPECT_TRUE (window->isShowing());

    // What a person sees: the note, light text on the window's dark content.
    juce::Image shot;
    const auto showsText = [&] {
        pumpMessagesFor (20);
        // Where the X server has the window now: the window manager moves and resizes it after
        // it is mapped, and JUCE may still hold the old place. With the native title bar the
        // window is all content.
        shot = captureScreen (windowOnScreen (*window));
        int light = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                light += shot.getPixelAt (x, y).getPerceivedBrightness() > 0.5f ? 1 : 0;
        // More than 50 light pixels means that text was drawn; fewer than a twentieth of the area
        // means that the background is dark. In a 400 by 200 capture, that is between 50 and 4000
        // of 80000 pixels. A blank or a mostly light window fails.
        return light > 50 && light < shot.getWidth() * shot.getHeight() / 20;
    };
    EXPECT_TRUE (pumpMessagesUntil (showsText, 10000));
    saveScreenshot (shot, "plugin-editor-window");

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (page->model().pluginHost.findEditorWindow (key), window);   // kept for the next open

    page.callWith ("openPluginEditor", R"({"oscIdx": 0, "nodeIdx": 1})");
    // Reopening is awaited like the first opening, and must show the same window object again
    // instead of making a second one.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return window->isVisible(); }));
    EXPECT_EQ (page->model().pluginHost.findEditorWindow (key), window);

    page.callWith ("removePluginFromNode", R"({"oscIdx": 0, "nodeIdx": 1})");
    // Removing the plug-in also takes its window out of the host, so `window` must not be used
    // from here on.
    EXPECT_EQ (page->model().pluginHost.findEditorWindow (key), nullptr);
}
#endif
} // namespace
} // namespace lumivarex
