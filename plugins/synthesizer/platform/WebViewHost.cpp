#include "platform/WebViewHost.h"

#include "platform/ChildProcesses.h"
#include "platform/LinuxWebView.h"
#include "platform/WarmWebView.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lumivarex::platform
{
WebViewOptions WebViewOptions::withNativeFunction (const juce::String& name, NativeFunction function) &&
{
    nativeFunctions[name] = std::move (function);
    return std::move (*this);
}

void WebViewHost::emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
{
    if (isPageVisible())
        emitEvent (eventName, payload);
}

bool WebViewHost::isListeningTo (const juce::String&) const
{
    return true;
}

namespace
{
// The window shown where no web view can start: the synthesizer's name and why there is no
// page, rather than an empty or broken window.
class PlaceholderWebView final : public WebViewHost
{
public:
    explicit PlaceholderWebView (juce::String why) : reason (std::move (why)) {}

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff15171c));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        const auto area = getLocalBounds();
        g.drawText ("Lumivarex Synthesizer", area, juce::Justification::centred);
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.setFont (12.0f);
        g.drawFittedText (reason, area.withTrimmedTop (area.getHeight() / 2 + 16).reduced (20, 0), juce::Justification::centredTop, 2);
    }

    void goToURL (const juce::String&) override {}
    bool isPageVisible() const override { return false; }
    void emitEvent (const juce::String&, const juce::var&) override {}

private:
    juce::String reason;
};

void logOnce (const juce::String& reason)
{
    static std::atomic<bool> logged { false };
    if (! logged.exchange (true))
        juce::Logger::writeToLog ("Lumivarex: no web view for the editor: " + reason);
}

// The helper's check, once per process, on a thread of its own: it takes a second or two, which
// the first editor would otherwise spend holding the host's message thread.
class HelperCheck
{
public:
    void start()
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! worker.joinable())
            worker = std::thread ([this]
                                  {
                                      auto why = checkWebViewHelper (findWebViewHelper());
                                      const std::lock_guard<std::mutex> done (lock);
                                      reason = std::move (why);
                                      finished = true;
                                      answered.notify_all();
                                  });
    }

    /** The check's answer; waits for it when `wait`, else empty while it runs. */
    juce::String result (bool wait)
    {
        start();
        std::unique_lock<std::mutex> guard (lock);
        if (wait)
            answered.wait (guard, [this] { return finished; });
        return finished ? reason : juce::String();
    }

    // The module may be unloaded once its last instance has gone: the thread ends before that.
    ~HelperCheck()
    {
        if (worker.joinable())
            worker.join();
    }

private:
    std::mutex lock;
    std::condition_variable answered;
    std::thread worker;
    juce::String reason;
    bool finished = false;
};

HelperCheck& helperCheck()
{
    static HelperCheck check;
    return check;
}
} // namespace

std::unique_ptr<WebViewHost> createWebViewHostWithHelper (WebViewOptions options, WebViewHost::PageListener& listener,
                                                          const juce::File& helper)
{
    juce::String error;
    if (auto view = LinuxWebView::create (std::move (options), listener, helper, error))
        return view;
    logOnce (error);
    return std::make_unique<PlaceholderWebView> (error);
}

std::unique_ptr<WebViewHost> createWebViewHost (WebViewOptions options, WebViewHost::PageListener& listener)
{
    return createWebViewHostWithHelper (std::move (options), listener, findWebViewHelper());
}

juce::File findWebViewHelper()
{
    return findProgramBesideModule ("LumivarexWebView");
}

void startWebViewCheck()
{
    helperCheck().start();
}

juce::String webViewUnavailableReason()
{
    // A helper started ahead of the editor that showed its window has answered the check.
    if (warm::hasShownWindow())
        return {};
    // A helper that is not there or cannot be run fails its check at once, and is waited for.
    // Otherwise a check still running counts as passed: the editor tries its web view, whose own
    // failures bring the native editor just the same.
    const bool runnable = ::access (findWebViewHelper().getFullPathName().toRawUTF8(), X_OK) == 0;
    const auto reason = helperCheck().result (! runnable);
    if (reason.isNotEmpty())
        logOnce (reason);
    return reason;
}

juce::String getResourceProviderRoot()
{
    return "lumivarex://editor/";
}
} // namespace lumivarex::platform
