#pragma once

#include "platform/WebViewHost.h"
#include "web/NativeFunctionRegistry.h"
#include "web/PendingParamMap.h"
#include "web/StreamPayloads.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

/** The one object through which the web editor page and the synthesiser meet: it owns the web
    view, registers the native functions, listens to every parameter and sends the page its
    events. Everything runs on the message thread, except parameterChanged (any thread) and the
    processor's state-restored callback (the restoring thread), which only store or post. */
class WebBridge : public juce::Component,
                  public juce::AudioProcessorValueTreeState::Listener,
                  public juce::Timer
{
public:
    /** Asks the user for a folder, starting in `start` (none when it does not exist); calls
        `chosen` later on the message thread with the result, an empty file when cancelled. */
    using FolderChooser = std::function<void (const juce::File& start, std::function<void (const juce::File& chosen)> chosen)>;

    /** Where the bridge gets its web view, its native functions and its dialogs from. */
    struct Services
    {
        platform::WebViewHostFactory createWebView = platform::createWebViewHost;
        FolderChooser chooseFolder;                                           // the system's folder dialog
        std::function<void (NativeFunctionRegistry&)> addFunctions;           // always present
        std::function<void (NativeFunctionRegistry&)> addTestModeFunctions;   // only in test mode
        int devServerPort;                                                    // where the development server is tried

        Services();
    };

    /** The web view: forwards navigation and events to the host and keeps the bridge's page
        bookkeeping on its load callbacks. */
    class SynthWebView : public juce::Component, public platform::WebViewHost::PageListener
    {
    public:
        SynthWebView (WebBridge& owner, platform::WebViewOptions options, const platform::WebViewHostFactory& createHost);
        ~SynthWebView() override;

        void resized() override;
        void goToURL (const juce::String& address);
        void emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload);
        bool isPageVisible() const;
        bool isListeningTo (const juce::String& eventName) const;

        bool pageAboutToLoad (const juce::String& address) override;
        void pageFinishedLoading (const juce::String& address) override;
        bool pageLoadHadNetworkError (const juce::String& errorText) override;

        WebBridge* owner;

    private:
        std::unique_ptr<platform::WebViewHost> host;
    };

    explicit WebBridge (SynthProcessor& processor, Services services = {});
    ~WebBridge() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;   // any thread
    void timerCallback() override;

    platform::WebViewOptions makeWebViewOptions();
    /** The web view's options without the native functions: the page, its origin and policy. */
    static platform::WebViewOptions makePageOptions (int devServerPort);
    platform::WebViewOptions registerNativeFunctions (platform::WebViewOptions options);

    //==============================================================================
    // Parameter events.
    void emitParamState (const juce::String& id, float value);
    void emitOscEnabledParam (int osc);
    void flushParamPatch();
    void emitVisibleOscCount();
    /** Collects the oscillator flags with the waiting parameter values into one patch until the
        next flush; values already waiting stay and go out with it. */
    void openParamBatch();

    // State events.
    void emitGraphState();
    void emitChainState (int osc);
    void emitMasterFxState();
    void emitPresetsState();
    void emitMidiLearnState();
    void emitSampleRacksState();
    void emitSampleInstrumentsState();
    void emitDrumsState();
    /** What Undo and Redo would take back or do again: "state/undo" {"undo", "redo"}, each the
        step's name, empty when there is none. */
    void emitUndoState();

    // Stream events, sent by the timer.
    void emitModPhaseStream();
    void emitScopeStream();
    void emitEqZSpectrumStream();
    void emitVczMetersStream();
    void emitVlimZMetersStream();
    void emitTdlyScopeStream();
    void emitTdlySpectrumStream();
    void emitScopeNodeStream();
    void emitSampleRackHeadsStream();
    void emitSampleInstrumentVoicesStream();
    void emitMidiCcStream();
    void emitActiveNotesStream();

    // Sample browser events.
    void emitSampleBrowserTreeState();
    void emitSampleBrowserScanProgress (int32_t entriesScanned, const juce::String& currentPath);
    void emitSampleBrowserRoot();
    void emitSampleBrowserPreviewActive (const juce::String& path);

    /** Shows the folder dialog of the services. */
    void chooseFolder (const juce::File& start, std::function<void (const juce::File&)> chosen);

    /** Called once, on the message thread, when the web view gave up showing the page. */
    std::function<void (const juce::String& reason)> onWebViewFailed;

    /** Stops the timer and closes the web view: the bridge sends nothing from then on. */
    void closeWebView();

    /** Puts the timer back to its full pace at once: called when the page calls a function, whose
        effects the page expects to see without the idle delay. */
    void wake();

    /** The timer's pace while something changes, and once nothing has for a while. */
    static constexpr int activeTickMs = 33, idleTickMs = 100;
    /** Quiet ticks at full pace (about a second) before the timer slows down. */
    static constexpr int quietTicksBeforeIdle = 30;

    //==============================================================================
    const juce::String& getStartUrl() const noexcept { return startUrl; }
    bool isPageLoaded() const noexcept { return pageLoaded; }
    bool isPageLoading() const noexcept { return pageLoading; }
    bool isBatchingParams() const noexcept { return batchingParams; }
    int getLastVisibleOscCount() const noexcept { return lastVisibleOscCount; }
    SynthWebView* getWebView() const noexcept { return webView.get(); }

    /** A controller event waiting for "stream/midiCc". */
    struct CcEvent
    {
        int32_t cc = 0, ch = 0, value = 0;
    };

private:
    SynthProcessor* processor;
    Services services;
    std::unique_ptr<SynthWebView> webView;
    juce::String startUrl;
    juce::StringArray allowedOrigins;
    bool pageLoaded = false;
    int navRetryTicks = 0;
    bool pageLoading = false;
    int loadingTicks = 0;
    // A navigation asked for that the web view has not started yet (its helper may still be on
    // its way up): waited for like a load, so that retries do not pile up behind it and reload
    // the page again and again once it is there.
    bool navigationRequested = false;
    bool batchingParams = false;
    juce::CriticalSection lock;   // short copies only; no event is sent while it is held
    PendingParamMap pendingParams;
    std::array<int32_t, 8> lastChainSignature;
    int lastVisibleOscCount = -1;
    int64_t lastMidiLearnHash = 0;
    int64_t lastSampleRacksHash = 0;
    int64_t lastSampleInstrumentsHash = 0;
    int64_t lastDrumsHash = 0;
    int32_t lastPluginVersion = -1;
    juce::String lastUndoState;   // the last "state/undo" payload sent; empty: none yet
    int lastNoticeNumber = 0;
    juce::String lastPreviewPath;
    std::vector<CcEvent> pendingCcEvents;   // guarded by lock
    StreamPayloads streams;
    std::map<juce::String, juce::int64> lastStreamHashes;   // of the payload each stream last sent
    int eventsSent = 0;    // counts every event handed to the web view
    int quietTicks = 0;    // ticks in a row that sent nothing

    void sendEvent (const juce::String& eventName, const juce::var& payload);

    /** Builds the payload only when there is a web view, and sends it unless it came back void
        (nothing to report). */
    template <typename Build>
    void sendIfBuilt (const char* eventName, Build&& build)
    {
        if (webView == nullptr)
            return;
        if (auto payload = build(); ! payload.isVoid())
            sendEvent (eventName, payload);
    }
    /** A stream goes out only while the page shows it (it is visible and has a listener for it)
        and only when its payload differs from the one it last sent. */
    template <typename Build>
    void sendStream (const char* eventName, Build&& build)
    {
        if (webView == nullptr || ! webView->isPageVisible() || ! webView->isListeningTo (eventName))
        {
            lastStreamHashes.erase (eventName);
            return;
        }
        if (auto payload = build(); ! payload.isVoid())
            sendStreamIfChanged (eventName, payload);
    }
    void sendStreamIfChanged (const juce::String& eventName, const juce::var& payload);
    void retryNavigation();
    void navigate();
    void sendStreams();
    void sendPlayedNotes();
    void sendChangedState();
    void nudgeWebViewLayout();
    void setPace (bool quiet);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBridge)
};
} // namespace lumivarex
