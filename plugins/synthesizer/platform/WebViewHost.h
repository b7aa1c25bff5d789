#pragma once

#include "platform/WebViewWire.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumivarex::platform
{
// The framework version this builds on has no native functions, events, resource provider or
// script evaluation in its web view, so the editor talks to a web view of its own through this
// small interface. A web view host shows the page, loads it from the resource provider, lets the
// page call the named native functions and delivers events to it.

/** One answer of the resource provider: the body and its content type. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** What a web view is created from. */
struct WebViewOptions
{
    /** Answers a request to the provider's origin: the path (from "/", query included) in,
        the resource out, or nothing when there is none. */
    using ResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;

    /** Resolves the page's pending call with the reply; called once. */
    using NativeCompletion = std::function<void (const juce::var& reply)>;

    /** A native function: the page's argument list and the completion of that call. */
    using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeCompletion completion)>;

    juce::File userDataFolder;
    juce::Colour backgroundColour;
    bool nativeIntegration = false;
    ResourceProvider resourceProvider;
    juce::String allowedOrigin;
    std::map<juce::String, NativeFunction> nativeFunctions;

    /** The Content-Security-Policy of every answer of the resource provider; none when empty. */
    juce::String contentSecurityPolicy;

    /** Calls of the page larger than this are answered with an error, unread. */
    std::size_t maxCallBytes = wire::maxCallBytes;

    /** Adds a function under its exact, case-sensitive name; a name already present is replaced. */
    WebViewOptions withNativeFunction (const juce::String& name, NativeFunction function) &&;
};

/** The web view itself: a component that fills its bounds with the page. */
class WebViewHost : public juce::Component
{
public:
    /** Told of every page load; called on the message thread. */
    class PageListener
    {
    public:
        virtual ~PageListener() = default;
        /** False refuses the navigation. */
        virtual bool pageAboutToLoad (const juce::String& address) = 0;
        virtual void pageFinishedLoading (const juce::String& address) = 0;
        /** True lets the web view show its own error page. */
        virtual bool pageLoadHadNetworkError (const juce::String& errorText) = 0;
    };

    ~WebViewHost() override = default;

    virtual void goToURL (const juce::String& address) = 0;

    /** Whether events reach the page now. */
    virtual bool isPageVisible() const = 0;

    /** Hands one event to the page's listeners of that name. */
    virtual void emitEvent (const juce::String& eventName, const juce::var& payload) = 0;

    /** Events are dropped while the page is not visible. */
    void emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload);

    /** Whether the page has a listener for events of that name (true where that is not known). */
    virtual bool isListeningTo (const juce::String& eventName) const;

    /** Called once, on the message thread, when the web view has given up showing the page
        (its processes failed more often than it starts them again). */
    std::function<void (const juce::String& reason)> onFailed;
};

using WebViewHostFactory =
    std::function<std::unique_ptr<WebViewHost> (WebViewOptions options, WebViewHost::PageListener& listener)>;

/** The web view this build ships: WebKitGTK in the helper process beside the module. Where the
    helper cannot start, a panel with the synthesizer's name and the reason, which loads nothing
    and drops every event. */
std::unique_ptr<WebViewHost> createWebViewHost (WebViewOptions options, WebViewHost::PageListener& listener);

/** The same with a given helper program. */
std::unique_ptr<WebViewHost> createWebViewHostWithHelper (WebViewOptions options, WebViewHost::PageListener& listener,
                                                          const juce::File& helper);

/** The web view's helper program, shipped beside the plug-in's module (or the app). */
juce::File findWebViewHelper();

/** Why no web view can be shown here, or empty when one can (or while the helper's check still
    runs, unless the helper is missing or cannot be run). The check runs once per process, on a
    thread of its own, and a failure is logged that once. */
juce::String webViewUnavailableReason();

/** Starts the helper's check on a thread of its own, unless it ran already, so that the editor
    that asks later need not wait for it. Any thread. */
void startWebViewCheck();

/** The address under which the resource provider answers, with its trailing "/". */
juce::String getResourceProviderRoot();
} // namespace lumivarex::platform
