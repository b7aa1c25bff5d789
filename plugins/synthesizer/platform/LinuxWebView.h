#pragma once

#include "platform/VanishedWindowErrors.h"
#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace lumivarex::platform
{
/** The web view on this platform: WebKitGTK in the helper process, its window embedded here
    over XEmbed. The helper asks this side about every navigation (the listener decides), every
    request to the provider's origin (the resource provider answers) and every call of the page
    (the native function of that name answers, exactly once); events and replies go back to the
    page as scripts, in the order they were sent. */
class LinuxWebView final : public WebViewHost
{
public:
    /** Starts the helper; null, with the reason in `error`, when it cannot. */
    static std::unique_ptr<LinuxWebView> create (WebViewOptions options, PageListener& listener,
                                                 const juce::File& helper, juce::String& error);
    ~LinuxWebView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void goToURL (const juce::String& address) override;
    bool isPageVisible() const override;
    void emitEvent (const juce::String& eventName, const juce::var& payload) override;

    /** The helper's process id (its process group's too); -1 once it has stopped. */
    int getHelperProcessId() const;
    /** The helper's window is embedded and the connection stands. */
    bool isShowingPage() const;
    /** What went over the helper's socket so far, both ways. */
    WebViewHelperProcess::Traffic getBridgeBytes() const;
    /** Why the page is gone, when it is. */
    const juce::String& getStopReason() const noexcept { return stopReason; }

private:
    LinuxWebView (WebViewOptions options, PageListener& listener, std::shared_ptr<WebViewHelperProcess> process);

    void handle (const wire::Message& message);
    void embed (const std::string& windowId);
    void answerNavigation (const wire::Message& message);
    void answerResource (const wire::Message& message);
    void answerLoadFailure (const wire::Message& message);
    void runCall (const std::string& json);
    void stopShowing (const juce::String& reason);
    void releaseEmbedded();

    WebViewOptions options;
    PageListener& listener;
    std::shared_ptr<WebViewHelperProcess> process;
    std::unique_ptr<EmbeddedWindowErrors> embeddedWindowErrors;   // outlives the embedding's hold on the window
    std::unique_ptr<juce::XEmbedComponent> embedded;
    juce::String stopReason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxWebView)
};

/** The script that hands one event to the page's listeners of that name. */
juce::String makeEventScript (const juce::String& eventName, const juce::var& payload);

/** The script that settles one call of the page: resolved with the reply, or rejected. */
juce::String makeReplyScript (const juce::String& callId, const juce::var& reply);
juce::String makeRejectScript (const juce::String& callId, const juce::String& message);

/** The page of a failed load: the error text, shown as plain text. */
juce::String makeErrorPage (const juce::String& errorText);

/** The path the resource provider is asked for, for an address of its origin; nothing for any
    other address. */
std::optional<juce::String> providerPathOf (const juce::String& address, const juce::String& origin);
} // namespace lumivarex::platform
