#pragma once

#include "platform/WebViewHost.h"
#include "web/NativeFunctionRegistry.h"
#include "web/PendingParamMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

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
    /** Where the bridge gets its web view and its native functions from. */
    struct Services
    {
        platform::WebViewHostFactory createWebView = platform::createWebViewHost;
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

    //==============================================================================
    const juce::String& getStartUrl() const noexcept { return startUrl; }
    bool isPageLoaded() const noexcept { return pageLoaded; }
    bool isPageLoading() const noexcept { return pageLoading; }
    bool isBatchingParams() const noexcept { return batchingParams; }
    int getLastVisibleOscCount() const noexcept { return lastVisibleOscCount; }
    SynthWebView* getWebView() const noexcept { return webView.get(); }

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
    bool batchingParams = false;
    juce::CriticalSection lock;   // short copies only; no event is sent while it is held
    PendingParamMap pendingParams;
    int lastVisibleOscCount = -1;

    void sendEvent (const juce::String& eventName, const juce::var& payload);
    void retryNavigation();
    void nudgeWebViewLayout();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBridge)
};
} // namespace lumivarex
