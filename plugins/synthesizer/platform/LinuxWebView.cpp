/*
 * Shows a web page that a separate helper process draws, and carries messages between that page
 * and the plug-in. create takes a warm helper or starts one, connect ties its messages to handle,
 * and embed places the helper's window inside this component. Page calls go through runCall to a
 * native function, whose answer returns as a script through the PageOutbox; events take the same
 * way out. When the helper stops, failed drops the window and the outbox at once and leaves the
 * restart, or the final notice, to a later message.
 */
#include "platform/LinuxWebView.h"

#include "platform/TextReading.h"
#include "platform/WarmWebView.h"

namespace lumivarex::platform
{
namespace
{
// Written as JSON, a string gains its quotes and escapes, so any text can stand in a script as a
// literal.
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

// The reply is JSON put into a string literal, so the page's resolve gets text and not a value: a
// reply of true arrives as "true". The leading test makes the script do nothing on a page without
// the bridge object.
juce::String replyScriptOfJson (const juce::String& callId, const juce::String& replyJson)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.resolve(" + jsString (callId) + "," + jsString (replyJson) + ")";
}

std::string refusalScript (const std::string& callId, const std::string& error)
{
    return toStd (replyScriptOfJson (fromStd (callId), fromStd (wire::refusalReply (error))));
}

// One call of the page, answered exactly once: by the native function's completion, or, when
// the last copy of the completion goes without being called, by a rejection. Once the web view
// has closed, or its helper was started again, there is no page left to answer, and nothing is sent.
class PendingCall
{
public:
    PendingCall (std::weak_ptr<PageOutbox> o, std::string id) : outbox (std::move (o)), callId (std::move (id)) {}

    // Runs when the last shared copy of the completion is gone. A call already answered sends
    // nothing more.
    ~PendingCall()
    {
        if (! answered)
            settle (makeRejectScript (fromStd (callId), "the native function ended without a reply"));
    }

    void resolve (const juce::var& reply)
    {
        if (! answered)
            settle (makeReplyScript (fromStd (callId), reply));
    }

    void reject (const juce::String& message)
    {
        if (! answered)
            settle (makeRejectScript (fromStd (callId), message));
    }

private:
    void settle (const juce::String& script)
    {
        // Set before sending, so that later calls and the destructor find the call settled.
        answered = true;
        auto text = toStd (script);
        // More than the helper's connection holds would end it, and the page with it.
        if (text.size() > PageOutbox::maxReplyBytes)
            text = refusalScript (callId, "reply too large");
        // The view drops its outbox when it fails or closes; the lock then gives nothing and the
        // late answer is discarded.
        if (auto live = outbox.lock())
            live->sendReply (std::move (text));
    }

    // Weak, because a native function may keep its completion longer than the view lives, and must
    // not keep the outbox alive with it.
    std::weak_ptr<PageOutbox> outbox;
    std::string callId;
    bool answered = false;
};

juce::String schemeOf (const juce::String& origin)
{
    return origin.upToFirstOccurrenceOf (":", false, false);
}

// Six hex digits without the alpha: 0xff001122 becomes "1122" and is padded to "001122".
juce::String colourArgument (juce::Colour colour)
{
    return juce::String::toHexString ((int) (colour.getARGB() & 0xffffff)).paddedLeft ('0', 6);
}
} // namespace

juce::String makeReplyScript (const juce::String& callId, const juce::var& reply)
{
    return replyScriptOfJson (callId, juce::JSON::toString (reply, true));
}

juce::String makeRejectScript (const juce::String& callId, const juce::String& message)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.reject(" + jsString (callId) + "," + jsString (message) + ")";
}

juce::String makeErrorPage (const juce::String& errorText)
{
    // The ampersand goes first; replaced last, it would spoil the entities just made, turning
    // "&lt;" into "&amp;lt;".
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
juce::StringArray LinuxWebView::helperArgumentsFor (const WebViewOptions& options)
{
    juce::StringArray arguments { "--scheme", schemeOf (options.allowedOrigin),
                                  "--data-folder", options.userDataFolder.getFullPathName(),
                                  "--background", colourArgument (options.backgroundColour),
                                  "--max-call-bytes", juce::String ((juce::uint64) options.maxCallBytes) };
    if (options.contentSecurityPolicy.isNotEmpty())
        arguments.addArray ({ "--content-policy", options.contentSecurityPolicy });
    return arguments;
}

std::unique_ptr<LinuxWebView> LinuxWebView::create (WebViewOptions options, PageListener& listener,
                                                    const juce::File& helper, juce::String& error)
{
    if (schemeOf (options.allowedOrigin).isEmpty() || options.userDataFolder == juce::File())
    {
        error = "the web view has no origin or no data folder";
        return nullptr;
    }

    const auto arguments = helperArgumentsFor (options);
    std::string windowId;
    std::shared_ptr<WebViewHelperProcess> process;
    // A warm helper may bring the id of its window, which is then embedded below. A newly started
    // one has none yet: its window is embedded when its ready message arrives.
    if (auto warm = warm::take (helper, arguments))
    {
        process = std::move (warm->process);
        windowId = std::move (warm->windowId);
    }
    else if (process = WebViewHelperProcess::start (helper, arguments, error); process == nullptr)
        return nullptr;

    std::unique_ptr<LinuxWebView> view (new LinuxWebView (std::move (options), listener, helper, arguments, std::move (process)));
    if (! windowId.empty())
        view->embed (windowId);
    return view;
}

LinuxWebView::LinuxWebView (WebViewOptions o, PageListener& l, juce::File helper, juce::StringArray arguments,
                            std::shared_ptr<WebViewHelperProcess> p)
    : options (std::move (o)), listener (l), helperProgram (std::move (helper)), helperArguments (std::move (arguments))
{
    setOpaque (true);
    connect (std::move (p));
    // Paired with viewClosed() in the destructor.
    warm::viewOpened();
}

LinuxWebView::~LinuxWebView()
{
    warm::viewClosed();
    // The window goes before its process, so the host never embeds a window that is closing.
    releaseEmbedded();
    // From here on, native functions that finish late find no outbox and their answers are
    // dropped.
    outbox.reset();
    if (process != nullptr)
        process->stop();
    process.reset();
}

// Used for the first helper and again for each restarted one. The new outbox replaces the old, so
// answers to calls of the earlier page cannot reach the new one.
void LinuxWebView::connect (std::shared_ptr<WebViewHelperProcess> started)
{
    process = std::move (started);
    // The outbox holds the process weakly: it does not keep the helper alive, and a message sent
    // after the process is gone is dropped.
    outbox = std::make_shared<PageOutbox> ([weakProcess = std::weak_ptr<WebViewHelperProcess> (process)] (PageOutbox::Message m)
                                           {
                                               auto live = weakProcess.lock();
                                               if (live == nullptr)
                                                   return;
                                               if (m.settlesCall)
                                                   live->send ({ wire::Type::reply, { std::move (m.text) } });
                                               else
                                                   live->send ({ wire::Type::event, { std::move (m.eventName), std::move (m.text), std::move (m.latestKey) } });
                                           });
    // The new page has not yet said which events it listens to.
    listened.clear();
    process->onMessage = [this] (const wire::Message& m) { handle (m); };
    process->onDisconnected = [this] { failed ("the web view's process ended"); };
}

void LinuxWebView::paint (juce::Graphics& g)
{
    g.fillAll (options.backgroundColour);
    if (stopReason.isNotEmpty())
    {
        g.setColour (options.backgroundColour.contrasting (0.7f));
        g.drawFittedText ("The editor page stopped: " + stopReason + (restarting ? ". Starting it again." : ""),
                          getLocalBounds().reduced (20), juce::Justification::centred, 3);
    }
}

void LinuxWebView::resized()
{
    if (embedded != nullptr)
    {
        // The helper can end while the bounds are being set, and its window would then be missing.
        const ScopedVanishedWindowErrors windowMayBeGone;
        embedded->setBounds (getLocalBounds());
    }
}

void LinuxWebView::goToURL (const juce::String& address)
{
    // Remembered even when it cannot be sent, because restart() loads the last address in the new
    // helper.
    lastAddress = address;
    if (process != nullptr && ! restarting)
        process->send ({ wire::Type::navigate, { toStd (address) } });
}

bool LinuxWebView::isPageVisible() const
{
    return isShowingPage() && isShowing();
}

void LinuxWebView::emitEvent (const juce::String& eventName, const juce::var& payload)
{
    // There is no outbox between a failure and the restart, nor after giving up, and events of
    // that time are lost.
    if (outbox != nullptr)
        outbox->sendEvent (eventName, payload);
}

bool LinuxWebView::isListeningTo (const juce::String& eventName) const
{
    return listened.count (eventName) > 0;
}

int LinuxWebView::getHelperProcessId() const
{
    return process != nullptr ? process->getProcessId() : -1;
}

// Adds the traffic of earlier helpers to that of the running one, so the totals do not fall back
// after a restart: 500 bytes sent before and 200 since give 700. restart() moves a helper's counts
// over just before letting it go, so none is counted twice.
WebViewHelperProcess::Traffic LinuxWebView::getBridgeBytes() const
{
    auto traffic = earlierTraffic;
    if (process != nullptr)
    {
        const auto now = process->getTraffic();
        traffic.sent += now.sent;
        traffic.received += now.received;
    }
    return traffic;
}

bool LinuxWebView::isShowingPage() const
{
    return embedded != nullptr && process != nullptr && process->isConnected() && ! restarting && ! givenUp;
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
        case wire::Type::stopped:         failed (fromStd (m.field (0))); break;
        case wire::Type::evaluated:       if (outbox != nullptr) outbox->acknowledge (std::strtoul (m.field (0).c_str(), nullptr, 10)); break;
        case wire::Type::listening:       hearListening (m.field (0)); break;
        case wire::Type::navigate:
        case wire::Type::navigationAnswer:
        case wire::Type::resource:
        case wire::Type::script:
        case wire::Type::errorPage:
        case wire::Type::event:
        case wire::Type::reply:           break;   // the editor's own messages
    }
}

void LinuxWebView::embed (const std::string& windowId)
{
    // Text that is not a number gives 0, which is refused like a second window or one that arrives
    // while the view is failing.
    const auto id = std::strtoul (windowId.c_str(), nullptr, 10);
    if (id == 0 || embedded != nullptr || restarting || givenUp)
        return;
    // The helper may end at any time, and its window with it.
    embeddedWindowErrors = std::make_unique<EmbeddedWindowErrors> (id);
    // The two flags let the window take the keyboard focus but not resize this component: its size
    // comes from here and from resized().
    embedded = std::make_unique<juce::XEmbedComponent> (id, true, false);
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());
}

void LinuxWebView::answerNavigation (const wire::Message& m)
{
    // The listener decides first. The request's first field is then sent back unchanged, so the
    // helper can tell which navigation is answered.
    const bool allowed = listener.pageAboutToLoad (fromStd (m.field (1)));
    if (process != nullptr)
        process->send ({ wire::Type::navigationAnswer, { m.field (0), allowed ? "1" : "0" } });
}

void LinuxWebView::answerLoadFailure (const wire::Message& m)
{
    const auto errorText = fromStd (m.field (1));
    // The listener is told in any case; its answer decides whether the error page replaces the
    // failed one.
    if (listener.pageLoadHadNetworkError (errorText) && process != nullptr)
        process->send ({ wire::Type::errorPage, { m.field (0), toStd (makeErrorPage (errorText)) } });
}

void LinuxWebView::answerResource (const wire::Message& m)
{
    std::optional<WebResource> resource;
    // An address outside the allowed origin, a view without a provider and a path the provider
    // does not know end alike: the request is still answered, with "0" and an empty body.
    if (const auto path = providerPathOf (fromStd (m.field (1)), options.allowedOrigin); path && options.resourceProvider)
        resource = options.resourceProvider (*path);

    std::string body, type;
    if (resource)
    {
        // Copied by size, since the data may hold zero bytes.
        body.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        type = toStd (resource->mimeType);
    }
    if (process != nullptr)
        process->send ({ wire::Type::resource, { m.field (0), resource ? "1" : "0", type, std::move (body) } });
}

void LinuxWebView::runCall (const std::string& json)
{
    // Looked at before it is parsed: the framework's parser recurses, and deep enough text would
    // take the host's stack. Without a usable id there is nothing to answer.
    const auto check = wire::checkCall (json, options.maxCallBytes);
    // Without an outbox the page that made the call is gone.
    if (check.id.empty() || outbox == nullptr)
        return;
    const auto refuse = [this, &check] (const std::string& error) { outbox->sendReply (refusalScript (check.id, error)); };
    if (! check.error.empty())
        return refuse (check.error);
    // Replies the page has not run yet are held here: past a bound, no more calls run.
    if (outbox->heldReplyBytes() >= PageOutbox::maxHeldReplyBytes)
        return refuse (wire::tooManyCallsError);

    juce::var parsed;
    parseJsonWithin (fromStd (json), parsed, { options.maxCallBytes, wire::maxCallNesting });
    // Text that did not yield an object stops here; the page is told, so its call does not wait
    // for ever.
    const auto* call = parsed.getDynamicObject();
    if (call == nullptr)
        return refuse ("call could not be read");

    const auto name = call->getProperty ("name").toString();
    juce::Array<juce::var> arguments;
    // Missing arguments, or ones that are not a list, reach the function as an empty list.
    if (const auto* list = call->getProperty ("args").getArray())
        arguments = *list;

    // From here on the call answers itself: if the function drops its completion, the last copy to
    // go rejects the call.
    auto pending = std::make_shared<PendingCall> (outbox, check.id);
    const auto found = options.nativeFunctions.find (name);
    if (found == options.nativeFunctions.end())
    {
        pending->reject ("no native function named " + name);
        return;
    }

    // A copy: the function may close the editor, and these options with it.
    const auto function = found->second;
    // Nothing after this uses the view, which the function may have destroyed.
    function (arguments, [pending] (const juce::var& reply) { pending->resolve (reply); });
}

void LinuxWebView::hearListening (const std::string& names)
{
    // As many names as the helper passes on, whatever reached the socket.
    listened.clear();
    // Each message brings the complete list, so names missing from it are no longer listened to.
    // Empty and overlong names are skipped, and names past the limit are dropped.
    for (const auto& name : juce::StringArray::fromTokens (fromStd (names), "\n", {}))
    {
        if (listened.size() >= wire::maxListenedNames)
            break;
        if (name.isNotEmpty() && (size_t) name.length() <= wire::maxListenedNameLength)
            listened.insert (name);
    }
}

//==============================================================================
void LinuxWebView::failed (const juce::String& reason)
{
    // One stop can be reported twice, by the helper's own message and again by the lost
    // connection. Only the first is handled, so its reason is kept and one restart is used.
    if (restarting || givenUp)
        return;

    stopReason = reason.isNotEmpty() ? reason : juce::String ("unknown reason");
    juce::Logger::writeToLog ("Lumivarex: the editor's web view stopped: " + stopReason);
    releaseEmbedded();
    outbox.reset();   // nothing more reaches the page that failed
    // If maxRestarts were 2, the first two failures would each start a helper again and the third
    // would give up.
    if (restarts < maxRestarts)
        restarting = true;
    else
        givenUp = true;
    repaint();

    // The process is let go of once its own message has been delivered.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<LinuxWebView> (this)]
                                     {
                                         auto* view = safe.getComponent();
                                         if (view == nullptr)
                                             return;
                                         if (view->restarting)
                                             view->restart();
                                         else if (view->onFailed)
                                             view->onFailed (view->stopReason);
                                     });
}

void LinuxWebView::restart()
{
    if (process != nullptr)
    {
        // Read before the process is let go, since its counts go with it.
        const auto traffic = process->getTraffic();
        earlierTraffic.sent += traffic.sent;
        earlierTraffic.received += traffic.received;
        process->stop();
        process.reset();
    }

    juce::String error;
    auto started = WebViewHelperProcess::start (helperProgram, helperArguments, error);
    // Must come before failed() and goToURL(): while this is set, the first returns at once and
    // the second sends nothing.
    restarting = false;
    // Counted whether or not the helper starts, so a helper that cannot start uses up the restarts
    // and the view gives up in the end.
    ++restarts;
    if (started == nullptr)
    {
        failed (error);
        return;
    }
    connect (std::move (started));
    stopReason.clear();
    repaint();
    // The page is loaded now, while the new window is embedded only when the helper says it is
    // ready.
    if (lastAddress.isNotEmpty())
        goToURL (lastAddress);
}

void LinuxWebView::releaseEmbedded()
{
    if (embedded == nullptr)
        return;

    // The member is empty from this moment, so a new window can be embedded while the old
    // component waits to be deleted.
    auto* retired = embedded.release();
    {
        const ScopedVanishedWindowErrors windowMayBeGone;
        retired->removeClient();          // no further events of the helper's window reach it
        removeChildComponent (retired);
        // Released last, after the calls that still touch the helper's window.
        embeddedWindowErrors.reset();
    }

    // The embedding answers a configure event of the embedded window with a message that calls
    // back into it; it is deleted only after any such message has run.
    juce::MessageManager::callAsync ([retired]
                                     {
                                         // The guard above ended with its block, and deleting the
                                         // component may touch the window again, so it needs its
                                         // own. The message holds only the component and does not
                                         // need the view to be alive.
                                         const ScopedVanishedWindowErrors windowMayBeGone;
                                         delete retired;
                                     });
}
} // namespace lumivarex::platform
