#pragma once

#include "platform/PageOutbox.h"
#include "platform/VanishedWindowErrors.h"
#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <set>

namespace lumivarex::platform
{
/** The web view on this platform: WebKitGTK in the helper process, its window embedded here
    over XEmbed. The helper asks this side about every navigation (the listener decides), every
    request to the provider's origin (the resource provider answers) and every call of the page
    (the native function of that name answers, exactly once); events and replies go back to the
    page as scripts, in the order they were sent, paced by what the page has run.

    When the helper or the page's process ends, the helper is started once more and goes back to
    the last address; when that fails as well, the web view gives up and says so (onFailed). */
class LinuxWebView final : public WebViewHost
{
public:
    /** Starts the helper; null, with the reason in `error`, when it cannot. */
    static std::unique_ptr<LinuxWebView> create (WebViewOptions options, PageListener& listener,
                                                 const juce::File& helper, juce::String& error);
    ~LinuxWebView() override;

    /** What the helper is started with for a web view made from these options. */
    static juce::StringArray helperArgumentsFor (const WebViewOptions& options);

    void paint (juce::Graphics& g) override;
    void resized() override;

    void goToURL (const juce::String& address) override;
    bool isPageVisible() const override;
    void emitEvent (const juce::String& eventName, const juce::var& payload) override;
    bool isListeningTo (const juce::String& eventName) const override;

    /** The helper's process id (its process group's too); -1 once it has stopped. */
    int getHelperProcessId() const;
    /** The helper's window is embedded and the connection stands. */
    bool isShowingPage() const;
    /** What went over the helper's sockets so far, both ways, all helpers together. */
    WebViewHelperProcess::Traffic getBridgeBytes() const;
    /** Why the page is gone, when it is (for good, or until the helper has started again). */
    const juce::String& getStopReason() const noexcept { return stopReason; }
    /** How often the helper was started again; the web view gives up after the first time. */
    int getRestarts() const noexcept { return restarts; }
    bool hasGivenUp() const noexcept { return givenUp; }
    /** What waits for the page and what is held back for it. */
    const PageOutbox* getOutbox() const noexcept { return outbox.get(); }

    static constexpr int maxRestarts = 1;

private:
    LinuxWebView (WebViewOptions options, PageListener& listener, juce::File helper, juce::StringArray arguments,
                  std::shared_ptr<WebViewHelperProcess> process);

    void connect (std::shared_ptr<WebViewHelperProcess> started);
    void handle (const wire::Message& message);
    void embed (const std::string& windowId);
    void answerNavigation (const wire::Message& message);
    void answerResource (const wire::Message& message);
    void answerLoadFailure (const wire::Message& message);
    void runCall (const std::string& json);
    void hearListening (const std::string& names);
    void failed (const juce::String& reason);
    void restart();
    void releaseEmbedded();

    WebViewOptions options;
    PageListener& listener;
    const juce::File helperProgram;
    const juce::StringArray helperArguments;
    std::shared_ptr<WebViewHelperProcess> process;
    std::shared_ptr<PageOutbox> outbox;
    std::unique_ptr<EmbeddedWindowErrors> embeddedWindowErrors;   // outlives the embedding's hold on the window
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::set<juce::String> listened;
    juce::String lastAddress;
    juce::String stopReason;
    WebViewHelperProcess::Traffic earlierTraffic;   // of helpers that have ended
    int restarts = 0;
    bool restarting = false;
    bool givenUp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxWebView)
};

/** The script that settles one call of the page: resolved with the reply, or rejected. */
juce::String makeReplyScript (const juce::String& callId, const juce::var& reply);
juce::String makeRejectScript (const juce::String& callId, const juce::String& message);

/** The page of a failed load: the error text, shown as plain text. */
juce::String makeErrorPage (const juce::String& errorText);

/** The path the resource provider is asked for, for an address of its origin; nothing for any
    other address. */
std::optional<juce::String> providerPathOf (const juce::String& address, const juce::String& origin);
} // namespace lumivarex::platform
