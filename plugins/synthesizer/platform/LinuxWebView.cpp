#include "platform/LinuxWebView.h"

namespace lumivarex::platform
{
namespace
{
juce::String jsString (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// One call of the page, answered exactly once: by the native function's completion, or, when
// the last copy of the completion goes without being called, by a rejection. Once the web view
// has closed there is no page left to answer, and nothing is sent.
class PendingCall
{
public:
    PendingCall (std::weak_ptr<WebViewHelperProcess> p, juce::String id) : process (std::move (p)), callId (std::move (id)) {}

    ~PendingCall()
    {
        if (! answered)
            settle (makeRejectScript (callId, "the native function ended without a reply"));
    }

    void resolve (const juce::var& reply)
    {
        if (! answered)
            settle (makeReplyScript (callId, reply));
    }

    void reject (const juce::String& message)
    {
        if (! answered)
            settle (makeRejectScript (callId, message));
    }

private:
    void settle (const juce::String& script)
    {
        answered = true;
        if (auto live = process.lock())
            live->send ({ wire::Type::script, { toStd (script) } });
    }

    std::weak_ptr<WebViewHelperProcess> process;
    juce::String callId;
    bool answered = false;
};

juce::String schemeOf (const juce::String& origin)
{
    return origin.upToFirstOccurrenceOf (":", false, false);
}

juce::String colourArgument (juce::Colour colour)
{
    return juce::String::toHexString ((int) (colour.getARGB() & 0xffffff)).paddedLeft ('0', 6);
}
} // namespace

juce::String makeEventScript (const juce::String& eventName, const juce::var& payload)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.emit(" + jsString (eventName) + ","
           + jsString (juce::JSON::toString (payload, true)) + ")";
}

juce::String makeReplyScript (const juce::String& callId, const juce::var& reply)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.resolve(" + jsString (callId) + ","
           + jsString (juce::JSON::toString (reply, true)) + ")";
}

juce::String makeRejectScript (const juce::String& callId, const juce::String& message)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.reject(" + jsString (callId) + "," + jsString (message) + ")";
}

juce::String makeErrorPage (const juce::String& errorText)
{
    const auto escaped = errorText.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><pre>" + escaped + "</pre></body></html>";
}

std::optional<juce::String> providerPathOf (const juce::String& address, const juce::String& origin)
{
    if (origin.isEmpty() || ! address.startsWith (origin))
        return std::nullopt;
    const auto rest = address.substring (origin.length());
    if (rest.isEmpty())
        return juce::String ("/");
    if (rest[0] == '/')
        return rest;
    if (rest[0] == '?')
        return "/" + rest;
    return std::nullopt;
}

//==============================================================================
std::unique_ptr<LinuxWebView> LinuxWebView::create (WebViewOptions options, PageListener& listener,
                                                    const juce::File& helper, juce::String& error)
{
    const auto scheme = schemeOf (options.allowedOrigin);
    if (scheme.isEmpty() || options.userDataFolder == juce::File())
    {
        error = "the web view has no origin or no data folder";
        return nullptr;
    }

    const juce::StringArray arguments { "--scheme", scheme,
                                        "--data-folder", options.userDataFolder.getFullPathName(),
                                        "--background", colourArgument (options.backgroundColour) };
    std::shared_ptr<WebViewHelperProcess> process = WebViewHelperProcess::start (helper, arguments, error);
    if (process == nullptr)
        return nullptr;
    return std::unique_ptr<LinuxWebView> (new LinuxWebView (std::move (options), listener, std::move (process)));
}

LinuxWebView::LinuxWebView (WebViewOptions o, PageListener& l, std::shared_ptr<WebViewHelperProcess> p)
    : options (std::move (o)), listener (l), process (std::move (p))
{
    setOpaque (true);
    process->onMessage = [this] (const wire::Message& m) { handle (m); };
    process->onDisconnected = [this] { stopShowing ("the web view's process ended"); };
}

LinuxWebView::~LinuxWebView()
{
    // The window goes before its process, so the host never embeds a window that is closing.
    releaseEmbedded();
    process->stop();
    process.reset();
}

void LinuxWebView::paint (juce::Graphics& g)
{
    g.fillAll (options.backgroundColour);
    if (stopReason.isNotEmpty())
    {
        g.setColour (options.backgroundColour.contrasting (0.7f));
        g.drawFittedText ("The editor page stopped: " + stopReason, getLocalBounds().reduced (20), juce::Justification::centred, 3);
    }
}

void LinuxWebView::resized()
{
    if (embedded != nullptr)
    {
        const ScopedVanishedWindowErrors windowMayBeGone;
        embedded->setBounds (getLocalBounds());
    }
}

void LinuxWebView::goToURL (const juce::String& address)
{
    if (process != nullptr)
        process->send ({ wire::Type::navigate, { toStd (address) } });
}

bool LinuxWebView::isPageVisible() const
{
    return isShowingPage() && isShowing();
}

void LinuxWebView::emitEvent (const juce::String& eventName, const juce::var& payload)
{
    if (process != nullptr)
        process->send ({ wire::Type::script, { toStd (makeEventScript (eventName, payload)) } });
}

int LinuxWebView::getHelperProcessId() const
{
    return process != nullptr ? process->getProcessId() : -1;
}

WebViewHelperProcess::Traffic LinuxWebView::getBridgeBytes() const
{
    return process != nullptr ? process->getTraffic() : WebViewHelperProcess::Traffic {};
}

bool LinuxWebView::isShowingPage() const
{
    return embedded != nullptr && process != nullptr && process->isConnected();
}

//==============================================================================
void LinuxWebView::handle (const wire::Message& m)
{
    switch (m.type)
    {
        case wire::Type::ready:           embed (m.field (0)); break;
        case wire::Type::navigation:      answerNavigation (m); break;
        case wire::Type::loadFinished:    listener.pageFinishedLoading (fromStd (m.field (0))); break;
        case wire::Type::loadFailed:      answerLoadFailure (m); break;
        case wire::Type::resourceRequest: answerResource (m); break;
        case wire::Type::call:            runCall (m.field (0)); break;
        case wire::Type::stopped:         stopShowing (fromStd (m.field (0))); break;
        case wire::Type::navigate:
        case wire::Type::navigationAnswer:
        case wire::Type::resource:
        case wire::Type::script:
        case wire::Type::errorPage:       break;   // the editor's own messages
    }
}

void LinuxWebView::embed (const std::string& windowId)
{
    const auto id = std::strtoul (windowId.c_str(), nullptr, 10);
    if (id == 0 || embedded != nullptr || stopReason.isNotEmpty())
        return;
    // The helper may end at any time, and its window with it.
    embeddedWindowErrors = std::make_unique<EmbeddedWindowErrors> (id);
    embedded = std::make_unique<juce::XEmbedComponent> (id, true, false);
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());
}

void LinuxWebView::answerNavigation (const wire::Message& m)
{
    const bool allowed = listener.pageAboutToLoad (fromStd (m.field (1)));
    if (process != nullptr)
        process->send ({ wire::Type::navigationAnswer, { m.field (0), allowed ? "1" : "0" } });
}

void LinuxWebView::answerLoadFailure (const wire::Message& m)
{
    const auto errorText = fromStd (m.field (1));
    if (listener.pageLoadHadNetworkError (errorText) && process != nullptr)
        process->send ({ wire::Type::errorPage, { m.field (0), toStd (makeErrorPage (errorText)) } });
}

void LinuxWebView::answerResource (const wire::Message& m)
{
    std::optional<WebResource> resource;
    if (const auto path = providerPathOf (fromStd (m.field (1)), options.allowedOrigin); path && options.resourceProvider)
        resource = options.resourceProvider (*path);

    std::string body, type;
    if (resource)
    {
        body.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        type = toStd (resource->mimeType);
    }
    if (process != nullptr)
        process->send ({ wire::Type::resource, { m.field (0), resource ? "1" : "0", type, std::move (body) } });
}

void LinuxWebView::runCall (const std::string& json)
{
    const auto parsed = juce::JSON::parse (fromStd (json));
    const auto* call = parsed.getDynamicObject();
    if (call == nullptr)
        return;

    // Without a usable id there is nothing to answer.
    const auto& id = call->getProperty ("id");
    constexpr int maxIdLength = 64;
    if (! id.isString() || id.toString().isEmpty() || id.toString().length() > maxIdLength)
        return;

    const auto name = call->getProperty ("name").toString();
    juce::Array<juce::var> arguments;
    if (const auto* list = call->getProperty ("args").getArray())
        arguments = *list;

    auto pending = std::make_shared<PendingCall> (process, id.toString());
    const auto found = options.nativeFunctions.find (name);
    if (found == options.nativeFunctions.end())
    {
        pending->reject ("no native function named " + name);
        return;
    }

    // A copy: the function may close the editor, and these options with it.
    const auto function = found->second;
    function (arguments, [pending] (const juce::var& reply) { pending->resolve (reply); });
}

void LinuxWebView::stopShowing (const juce::String& reason)
{
    if (stopReason.isNotEmpty())
        return;
    stopReason = reason.isNotEmpty() ? reason : juce::String ("unknown reason");
    juce::Logger::writeToLog ("Lumivarex: the editor's web view stopped: " + stopReason);
    releaseEmbedded();
    repaint();
}

void LinuxWebView::releaseEmbedded()
{
    if (embedded == nullptr)
        return;

    auto* retired = embedded.release();
    {
        const ScopedVanishedWindowErrors windowMayBeGone;
        retired->removeClient();          // no further events of the helper's window reach it
        removeChildComponent (retired);
        embeddedWindowErrors.reset();
    }

    // The embedding answers a configure event of the embedded window with a message that calls
    // back into it; it is deleted only after any such message has run.
    juce::MessageManager::callAsync ([retired]
                                     {
                                         const ScopedVanishedWindowErrors windowMayBeGone;
                                         delete retired;
                                     });
}
} // namespace lumivarex::platform
