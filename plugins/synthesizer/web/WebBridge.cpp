#include "web/WebBridge.h"

#include "engine/ParamDefs.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/HostedPluginNodes.h"
#include "model/ModulationRouting.h"
#include "platform/TestMode.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"
#include "web/ChainNodeJson.h"
#include "web/GraphJson.h"
#include "web/HostedPluginJson.h"
#include "web/JsonValues.h"
#include "web/LibraryJson.h"
#include "web/NativeWrappers.h"
#include "web/SampleBankJson.h"
#include "web/SampleBrowserBridge.h"
#include "web/StateSignatures.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"
#include "web/functions/NativeFunctionTable.h"

#include <cstring>

namespace lumivarex
{
namespace
{
const juce::Colour backgroundColour (0xffeceff3);

// Ticks of every bridge in the process count together (message thread only): with one window each
// reaches its work on every third tick.
int activeNotesTickCounter = 0;
int pluginPollTickCounter = 0;
constexpr int everyThirdTick = 3;

// A hash of a payload's values, without writing its JSON text (which costs far more than the
// payload itself for the large base64 strings of the streams).
juce::int64 payloadHash (const juce::var& v)
{
    // In unsigned arithmetic, where the multiply wraps as a hash's must: a signed overflow is undefined.
    const auto mix = [] (juce::int64 h, juce::int64 x)
    {
        return (juce::int64) (((juce::uint64) h ^ (juce::uint64) x) * 1099511628211ULL + 0x9e3779b9ULL);
    };
    if (v.isString())
        return mix (1, v.toString().hashCode64());
    if (v.isBool())
        return mix (2, (bool) v ? 1 : 0);
    if (v.isInt() || v.isInt64())
        return mix (3, (juce::int64) v);
    if (v.isDouble())
    {
        const double d = v;
        juce::int64 bits;
        std::memcpy (&bits, &d, sizeof bits);
        return mix (4, bits);
    }
    if (const auto* array = v.getArray())
    {
        juce::int64 h = mix (5, array->size());
        for (const auto& item : *array)
            h = mix (h, payloadHash (item));
        return h;
    }
    if (auto* object = v.getDynamicObject())
    {
        juce::int64 h = 6;
        for (const auto& property : object->getProperties())
            h = mix (mix (h, property.name.toString().hashCode64()), payloadHash (property.value));
        return h;
    }
    return 0;
}

void chooseFolderWithDialog (const juce::File& start, std::function<void (const juce::File&)> chosen)
{
    auto chooser = std::make_shared<juce::FileChooser> ("Choose Sample Browser root folder", start, juce::String(), true);
    // The callback holds the last reference, so the chooser lives until it has answered.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [chooser, chosen = std::move (chosen)] (const juce::FileChooser& fc) { chosen (fc.getResult()); });
}

juce::String oscEnabledId (int osc)
{
    return "osc_" + juce::String (osc + 1) + "_enabled";
}

// Every parameter the bridge listens to, and the oscillators' enabled flags that travel with them.
juce::StringArray pendingParamIds()
{
    juce::StringArray ids;
    for (const auto& def : getParamDefs())
        ids.add (def.id);
    for (int osc = 0; osc < numOscillators; ++osc)
        ids.add (oscEnabledId (osc));
    return ids;
}

// What the undo buttons say, as the text of "state/undo": compared each tick, sent when it changes.
juce::String undoStatePayload (const SynthProcessor& processor)
{
    const auto& history = processor.undoHistory;
    return juce::JSON::toString (makeJsonObject ({ { "canUndo", history.canUndo() }, { "undo", history.getUndoDescription() },
                                                   { "canRedo", history.canRedo() }, { "redo", history.getRedoDescription() } }),
                                 true);
}
} // namespace

WebBridge::Services::Services()
    : chooseFolder (chooseFolderWithDialog),
      addFunctions (addNativeFunctions),
      addTestModeFunctions (addTestModeNativeFunctions),
      devServerPort (lumivarex::devServerPort)
{
}

//==============================================================================
WebBridge::SynthWebView::SynthWebView (WebBridge& o, platform::WebViewOptions options, const platform::WebViewHostFactory& createHost)
    : owner (&o), host (createHost (std::move (options), *this))
{
    if (host == nullptr)
        return;
    addAndMakeVisible (*host);
    host->onFailed = [this] (const juce::String& reason)
    {
        if (auto notify = owner->onWebViewFailed)
            notify (reason);
    };
}

WebBridge::SynthWebView::~SynthWebView() = default;

void WebBridge::SynthWebView::resized()
{
    if (host != nullptr)
        host->setBounds (getLocalBounds());
}

void WebBridge::SynthWebView::goToURL (const juce::String& address)
{
    if (host != nullptr)
        host->goToURL (address);
}

void WebBridge::SynthWebView::emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
{
    if (host != nullptr)
        host->emitEventIfBrowserIsVisible (eventName, payload);
}

bool WebBridge::SynthWebView::isPageVisible() const
{
    return host != nullptr && host->isPageVisible();
}

bool WebBridge::SynthWebView::isListeningTo (const juce::String& eventName) const
{
    return host != nullptr && host->isListeningTo (eventName);
}

bool WebBridge::SynthWebView::pageAboutToLoad (const juce::String& address)
{
    if (address.isEmpty())
        return true;

    // The native functions reach files, plug-ins and the presets: only our own pages get them.
    if (! isAllowedPageAddress (address, owner->allowedOrigins))
        return false;

    owner->navigationRequested = false;
    if (! address.startsWith ("about:"))
    {
        owner->pageLoading = true;
        owner->loadingTicks = 0;
    }
    return true;
}

void WebBridge::SynthWebView::pageFinishedLoading (const juce::String& address)
{
    if (address.isNotEmpty() && ! address.startsWith ("about:"))
        owner->pageLoaded = true;
    owner->pageLoading = false;
    owner->navigationRequested = false;
    // A new page has seen no stream yet, nor what Undo would do.
    owner->lastStreamHashes.clear();
    owner->lastUndoState.clear();
    // A gesture the page left open when it went ends with it.
    owner->processor->undoHistory.endGesture();

    juce::MessageManager::callAsync ([safeBridge = juce::Component::SafePointer<WebBridge> (owner)]
                                     {
                                         if (auto* bridge = safeBridge.getComponent())
                                             bridge->nudgeWebViewLayout();
                                     });
}

bool WebBridge::SynthWebView::pageLoadHadNetworkError (const juce::String& errorText)
{
    owner->pageLoading = false;
    owner->navigationRequested = false;
    // An aborted connection shows no error page: the navigation retry tries again.
    constexpr int abortedConnection = 9;
    return trailingErrorCode (errorText) != abortedConnection;
}

//==============================================================================
WebBridge::WebBridge (SynthProcessor& p, Services s)
    : processor (&p), services (std::move (s)), pendingParams (pendingParamIds(), lock)
{
    // Differs from every real signature, so the first tick sends every chain.
    lastChainSignature.fill (-1);

    for (const auto& def : getParamDefs())
        if (processor->parameters.getParameter (def.id) != nullptr)
            processor->parameters.addParameterListener (def.id, this);

    // Known before the web view exists, so its very first navigation is checked too.
    const auto providerRoot = platform::getResourceProviderRoot();
    const bool devServerRequested = isDevServerRequested();
    allowedOrigins.add (originOf (providerRoot));
    if (devServerRequested)
        allowedOrigins.add (originOf (devServerRoot (services.devServerPort)));

    webView = std::make_unique<SynthWebView> (*this, makeWebViewOptions(), services.createWebView);
    addAndMakeVisible (*webView);

    const bool useDevServer = devServerRequested && isDevServerRunning (services.devServerPort);
    startUrl = useDevServer ? devServerRoot (services.devServerPort) : providerRoot;

    if (! shouldSkipInitialNavigation())
        navigate();

    // Called on the restoring thread: it only posts, and the job finds the bridge (or not) on
    // the message thread.
    processor->onStateRestored = [safeBridge = juce::Component::SafePointer<WebBridge> (this)]
    {
        juce::MessageManager::callAsync ([safeBridge]
                                         {
                                             if (auto* bridge = safeBridge.getComponent())
                                                 pushGraphRefresh (*bridge);
                                         });
    };

    startTimer (activeTickMs);
}

WebBridge::~WebBridge()
{
    stopTimer();
    processor->undoHistory.endGesture();
    processor->onStateRestored = nullptr;
    for (const auto& def : getParamDefs())
        processor->parameters.removeParameterListener (def.id, this);
}

platform::WebViewOptions WebBridge::makeWebViewOptions()
{
    return registerNativeFunctions (makePageOptions (services.devServerPort));
}

platform::WebViewOptions WebBridge::makePageOptions (int devServerPort)
{
    const auto webUiFolder = findWebUiFolder();

    platform::WebViewOptions options;
    options.userDataFolder = webViewDataFolder();
    platform::createPrivateFolder (options.userDataFolder);
    options.backgroundColour = backgroundColour;
    options.nativeIntegration = true;
    options.resourceProvider = [webUiFolder] (const juce::String& path) { return serveUiResource (webUiFolder, path); };
    options.allowedOrigin = originOf (platform::getResourceProviderRoot());
    options.contentSecurityPolicy = pageContentPolicy (options.allowedOrigin, isDevServerRequested() ? devServerRoot (devServerPort)
                                                                                                   : juce::String());
    return options;
}

platform::WebViewOptions WebBridge::registerNativeFunctions (platform::WebViewOptions options)
{
    NativeFunctionRegistry table;
    if (services.addFunctions)
        services.addFunctions (table);
    // Decided once per table: a change of test mode takes effect with the next window.
    if (isTestModeEnabled() && services.addTestModeFunctions)
        services.addTestModeFunctions (table);

    for (const auto& entry : table.getEntries())
        options = std::move (options).withNativeFunction (entry.name, makeNativeFunction (entry, *processor, *this));
    return options;
}

//==============================================================================
void WebBridge::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void WebBridge::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void WebBridge::nudgeWebViewLayout()
{
    // A one-pixel change makes the web view lay the page out again after a load.
    if (webView == nullptr)
        return;
    webView->setBounds (0, 0, juce::jmax (0, getWidth() - 1), getHeight());
    webView->setBounds (0, 0, getWidth(), getHeight());
}

void WebBridge::timerCallback()
{
    if (webView == nullptr)
        return;

    const int sentBefore = eventsSent;
    retryNavigation();

    // A host's restore replaces what the tick reads: it waits until the tick is done.
    const juce::ScopedLock editing (processor->model().getEditLock());

    tickModulation (processor->model());
    sendStreams();
    sendPlayedNotes();
    if (++activeNotesTickCounter >= everyThirdTick)
    {
        activeNotesTickCounter = 0;
        emitActiveNotesStream();
    }
    sendChangedState();

    setPace (pageLoaded && eventsSent == sentBefore);
}

void WebBridge::setPace (bool quiet)
{
    // An open editor with nothing moving costs next to nothing: once a second has passed without a
    // single event, the timer slows down; the first change found puts it back to full pace.
    quietTicks = quiet ? quietTicks + 1 : 0;
    const int pace = quietTicks >= quietTicksBeforeIdle ? idleTickMs : activeTickMs;
    if (getTimerInterval() != pace && isTimerRunning())
        startTimer (pace);
}

void WebBridge::wake()
{
    quietTicks = 0;
    if (isTimerRunning() && getTimerInterval() != activeTickMs)
        startTimer (activeTickMs);
}

void WebBridge::sendStreams()
{
    emitModPhaseStream();
    emitScopeStream();
    emitEqZSpectrumStream();
    emitVczMetersStream();
    emitVlimZMetersStream();
    emitTdlyScopeStream();
    emitTdlySpectrumStream();
    emitScopeNodeStream();
    emitSampleRackHeadsStream();
    emitSampleInstrumentVoicesStream();
    emitMidiCcStream();
}

void WebBridge::sendPlayedNotes()
{
    // Each entry is copied out before its place is given back to the audio thread.
    NoteEvent note;
    while (popNoteDisplayEvent (processor->engine().noteDisplayFifo, note))
        sendEvent ("midi/note", makeJsonObject ({ { "note", note.note }, { "velocity", note.velocity }, { "isOn", note.isOn } }));
}

void WebBridge::sendChangedState()
{
    // Each last-seen value is replaced before its event goes, also when the page is hidden: a
    // change seen while hidden is not sent again later.
    for (int osc = 0; osc < numOscillators; ++osc)
        if (chainSignature (processor->model().chains[(size_t) osc]) != lastChainSignature[(size_t) osc])
            emitChainState (osc);

    if (pendingParams.hasPending())
        flushParamPatch();

    if (const auto hash = midiLearnHash (processor->engine().midiMappings); hash != lastMidiLearnHash)
    {
        lastMidiLearnHash = hash;
        emitMidiLearnState();
    }

    if (processor->model().visibleOscCount != lastVisibleOscCount)
        emitVisibleOscCount();

    // Sent once the page shows and listens, so that a page just loaded hears it as well.
    if (webView->isPageVisible() && webView->isListeningTo ("state/undo") && undoStatePayload (*processor) != lastUndoState)
        emitUndoState();

    if (const auto preview = currentPreviewPath (*processor); preview != lastPreviewPath)
    {
        lastPreviewPath = preview;
        emitSampleBrowserPreviewActive (preview);
    }
    sendSampleLoadReports (*processor, [this] (const juce::var& payload) { sendEvent ("state/sampleLoad", payload); });

    if (const auto hash = sampleRacksHash (processor->model().sampleRackBank); hash != lastSampleRacksHash)
    {
        lastSampleRacksHash = hash;
        emitSampleRacksState();
    }
    if (const auto hash = sampleInstrumentsHash (processor->model().sampleInstrumentBank); hash != lastSampleInstrumentsHash)
    {
        lastSampleInstrumentsHash = hash;
        emitSampleInstrumentsState();
    }
    if (const auto hash = drumKitsHash (processor->model().drumKitBank); hash != lastDrumsHash)
    {
        lastDrumsHash = hash;
        emitDrumsState();
    }

    if (++pluginPollTickCounter >= everyThirdTick)
    {
        pluginPollTickCounter = 0;
        pollHostedPluginParams (processor->model());
    }
    // A notice waits for a page to show it in its status line.
    if (const auto notice = processor->model().latestNotice(); pageLoaded && notice.number != lastNoticeNumber)
    {
        lastNoticeNumber = notice.number;
        sendEvent ("state/notice", makeJsonObject ({ { "text", notice.text } }));
    }
    if (const auto version = getPluginMetadataVersion (processor->model()); version != lastPluginVersion)
    {
        lastPluginVersion = version;
        sendEvent ("state/pluginNodes", makeJsonObject ({ { "pluginNodes", serializeHostedPlugins (*processor) }, { "version", version } }));
    }
}

void WebBridge::retryNavigation()
{
    if (pageLoaded)
        return;

    ++navRetryTicks;
    bool allowed = true;
    if (pageLoading || navigationRequested)
    {
        // A load that has run for about five seconds counts as stuck.
        constexpr int stuckLoadTicks = 150;
        allowed = ++loadingTicks > stuckLoadTicks;
    }

    // Every 15 ticks (about half a second) for the first 600 (about twenty seconds).
    constexpr int retryEvery = 15, lastRetryTick = 600;
    if (allowed && navRetryTicks <= lastRetryTick && navRetryTicks % retryEvery == 0 && startUrl.isNotEmpty())
    {
        pageLoading = false;
        navigate();
    }
}

void WebBridge::navigate()
{
    navigationRequested = true;
    loadingTicks = 0;
    webView->goToURL (startUrl);
}

//==============================================================================
void WebBridge::sendEvent (const juce::String& eventName, const juce::var& payload)
{
    ++eventsSent;
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (eventName, payload);
}

void WebBridge::parameterChanged (const juce::String& parameterID, float newValue)
{
    // audio thread (among others): one lookup and one lock-free store
    if (auto* parameter = processor->parameters.getParameter (parameterID))
        newValue = parameter->getValue();
    pendingParams.store (parameterID, newValue);
}

void WebBridge::emitParamState (const juce::String& id, float value)
{
    if (webView == nullptr)
        return;
    sendEvent ("state/params", makeJsonObject ({ { "paramId", id }, { "value", (double) value } }));
}

void WebBridge::emitOscEnabledParam (int osc)
{
    if (osc < 0 || osc >= numOscillators)
        return;

    const float value = processor->model().isOscEnabled (osc) ? 1.0f : 0.0f;
    if (batchingParams)
        pendingParams.store (oscEnabledId (osc), value);
    else
        emitParamState (oscEnabledId (osc), value);
}

void WebBridge::openParamBatch()
{
    batchingParams = true;
}

void WebBridge::flushParamPatch()
{
    batchingParams = false;
    const auto taken = pendingParams.takeAll();
    if (taken.empty() || webView == nullptr)
        return;

    auto* patch = new juce::DynamicObject();
    for (const auto& [id, value] : taken)
        patch->setProperty (id, (double) value);
    sendEvent ("state/params", makeJsonObject ({ { "patch", juce::var (patch) } }));
}

void WebBridge::emitVisibleOscCount()
{
    if (webView == nullptr)
        return;
    {
        const juce::ScopedLock editing (processor->model().getEditLock());
        lastVisibleOscCount = processor->model().visibleOscCount;
    }
    sendEvent ("state/visibleOscCount", makeJsonObject ({ { "count", lastVisibleOscCount } }));
}

//==============================================================================
// The model's parts are read under the edit lock, which a host's restore holds while it replaces
// them (freeing what a reader would still walk); the event goes after it.
void WebBridge::emitGraphState()
{
    if (webView == nullptr)
        return;
    juce::var graph;
    {
        const juce::ScopedLock editing (processor->model().getEditLock());
        graph = serializeGraph (*processor, GraphJsonForm::event);
    }
    sendEvent ("state/graph", makeJsonObject ({ { "graph", graph } }));
}

void WebBridge::emitChainState (int osc)
{
    if (webView == nullptr)
        return;
    juce::var chain;
    {
        const juce::ScopedLock editing (processor->model().getEditLock());
        // A chain the page received from a refresh is not sent again by the next tick: the
        // signature is of the very chain sent.
        if (osc >= 0 && osc < numOscillators)
            lastChainSignature[(size_t) osc] = chainSignature (processor->model().chains[(size_t) osc]);
        chain = serializeOscillatorChain (*processor, osc);
    }
    sendEvent ("state/chain", makeJsonObject ({ { "oscIdx", osc }, { "chain", chain } }));
}

void WebBridge::emitMasterFxState()
{
    if (webView == nullptr)
        return;
    juce::var rack;
    {
        const juce::ScopedLock editing (processor->model().getEditLock());
        rack = serializeMasterFx (*processor);
    }
    sendEvent ("state/masterFx", rack);
}

void WebBridge::emitPresetsState()
{
    if (webView == nullptr)
        return;
    sendEvent ("state/presets", serializePresetsState (*processor));
}

void WebBridge::emitUndoState()
{
    if (webView == nullptr)
        return;
    lastUndoState = undoStatePayload (*processor);
    juce::var undoState;
    platform::parseJsonWithin (lastUndoState, undoState, { std::size_t { 64 } << 20, 64 });
    sendEvent ("state/undo", undoState);
}

void WebBridge::emitMidiLearnState()
{
    if (webView == nullptr)
        return;
    juce::var mappings;
    {
        const juce::ScopedLock editing (processor->model().getEditLock());
        mappings = serializeMidiLearnState (*processor);
    }
    sendEvent ("state/midiLearn", mappings);
}

void WebBridge::emitSampleRacksState()
{
    if (webView == nullptr)
        return;
    sendEvent ("state/sampleRacks", makeJsonObject ({ { "sampleRacks", serializeSampleRacks (*processor) } }));
}

void WebBridge::emitSampleInstrumentsState()
{
    if (webView == nullptr)
        return;
    sendEvent ("state/sampleInstruments", makeJsonObject ({ { "sampleInstruments", serializeSampleInstruments (*processor) } }));
}

void WebBridge::emitDrumsState()
{
    if (webView == nullptr)
        return;
    sendEvent ("state/drums", makeJsonObject ({ { "drums", serializeDrumKits (*processor) } }));
}

//==============================================================================
void WebBridge::emitModPhaseStream()
{
    sendStream ("stream/modPhase", [this] { return streams.modPhase (processor->engine().display.modulation); });
}

void WebBridge::emitScopeStream()
{
    sendStream ("stream/scope", [this] { return streams.scope (processor->engine().outputScope); });
}

void WebBridge::emitEqZSpectrumStream()
{
    sendStream ("stream/eqZSpectrum", [this] { return streams.outputSpectrum (processor->engine().outputScope, processor->preparedSampleRate()); });
}

void WebBridge::emitVczMetersStream()
{
    sendStream ("stream/vczMeters", [this] { return streams.dynamicsMeters (*processor, NodeType::VintageCompressorZ); });
}

void WebBridge::emitVlimZMetersStream()
{
    sendStream ("stream/vlimZMeters", [this] { return streams.dynamicsMeters (*processor, NodeType::VintageLimiterZ); });
}

void WebBridge::emitTdlyScopeStream()
{
    sendStream ("stream/tdlyScope", [this] { return streams.nodeScopes (*processor, NodeType::TwinDelayG); });
}

void WebBridge::emitTdlySpectrumStream()
{
    sendStream ("stream/tdlySpectrum", [this] { return streams.nodeSpectra (*processor, NodeType::TwinDelayG); });
}

void WebBridge::emitScopeNodeStream()
{
    sendStream ("stream/scopeNode", [this] { return streams.nodeScopes (*processor, NodeType::Oscilloscope); });
}

void WebBridge::emitSampleRackHeadsStream()
{
    sendStream ("stream/sampleRackHeads", [this] { return makeJsonObject ({ { "heads", serializeSampleRackHeads (*processor) } }); });
}

void WebBridge::emitSampleInstrumentVoicesStream()
{
    sendStream ("stream/sampleInstrumentVoices", [this] { return makeJsonObject ({ { "voices", serializeSampleInstrumentVoices (*processor) } }); });
}

void WebBridge::emitMidiCcStream()
{
    if (webView == nullptr)
        return;
    std::vector<CcEvent> taken;
    {
        const juce::ScopedLock sl (lock);
        taken.swap (pendingCcEvents);
    }
    for (const auto& e : taken)
        sendEvent ("stream/midiCc", makeJsonObject ({ { "cc", e.cc }, { "ch", e.ch }, { "value", e.value } }));
}

void WebBridge::emitActiveNotesStream()
{
    sendStream ("stream/activeNotes", [this] { return makeJsonObject ({ { "notes", juce::Array<juce::var>() } }); });
}

//==============================================================================
void WebBridge::emitSampleBrowserTreeState()
{
    if (webView == nullptr)
        return;
    const auto& root = processor->model().sampleBrowserRoot;
    const auto& cache = processor->model().scanCache;
    sendEvent ("state/sampleBrowserTree", makeJsonObject ({ { "rootPath", root },
                                                            { "hasCache", cache.hasCache (root) },
                                                            { "hitEntryCap", cache.hasHitCap (root) },
                                                            { "scanning", cache.getScansInFlight() > 0 } }));
}

void WebBridge::emitSampleBrowserScanProgress (int32_t entriesScanned, const juce::String& currentPath)
{
    if (webView != nullptr)
        sendEvent ("state/sampleBrowserScanProgress", makeJsonObject ({ { "entriesScanned", entriesScanned }, { "currentPath", currentPath } }));
}

void WebBridge::emitSampleBrowserRoot()
{
    sendIfBuilt ("state/sampleBrowserRoot", [this] { return makeJsonObject ({ { "rootPath", processor->model().sampleBrowserRoot } }); });
}

void WebBridge::emitSampleBrowserPreviewActive (const juce::String& path)
{
    if (webView != nullptr)
        sendEvent ("state/sampleBrowserPreviewActive", makeJsonObject ({ { "path", path } }));
}

void WebBridge::chooseFolder (const juce::File& start, std::function<void (const juce::File&)> chosen)
{
    if (services.chooseFolder)
        services.chooseFolder (start, std::move (chosen));
}

void WebBridge::closeWebView()
{
    stopTimer();
    webView.reset();
}

void WebBridge::sendStreamIfChanged (const juce::String& eventName, const juce::var& payload)
{
    // An idle synthesizer's streams repeat themselves: the page already shows them.
    const auto hash = payloadHash (payload);
    if (const auto last = lastStreamHashes.find (eventName); last != lastStreamHashes.end() && last->second == hash)
        return;
    lastStreamHashes[eventName] = hash;
    sendEvent (eventName, payload);
}
} // namespace lumivarex
