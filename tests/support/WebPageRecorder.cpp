/*
 * Plays the page's side of the web bridge in memory. What is recorded sits in one Log, shared by
 * the page, the web view its factory makes, the folder dialog function and the pending reply
 * callbacks, so those can outlive the FakeWebPage itself. Events arrive through the view's
 * emitEvent and replies through the completion handed to a native function; both go to one list,
 * which keeps their relative order. Calls need an open view, since the functions are looked up in
 * the options that view was created with.
 */
#include "support/WebPageRecorder.h"

#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

namespace lumivarex::test
{
struct FakeWebPage::Log
{
    std::vector<PageMessage> messages;
    std::vector<std::function<void (const juce::File&)>> openDialogs;
    int dialogsOpened = 0;
    juce::File lastDialogStart;
    juce::StringArray navigations;
    std::vector<juce::Rectangle<int>> layouts;
    bool visible = true;
    int nextCallId = 1;
    RecordingWebView* view = nullptr;
};

class RecordingWebView final : public platform::WebViewHost
{
public:
    RecordingWebView (platform::WebViewOptions o, PageListener& l, std::shared_ptr<FakeWebPage::Log> pageLog)
        : options (std::move (o)), listener (l), log (std::move (pageLog))
    {
        log->view = this;
    }

    // A new view may be built before the old one is destroyed; the check keeps the old one from
    // clearing the new one's entry.
    ~RecordingWebView() override
    {
        if (log->view == this)
            log->view = nullptr;
    }

    void resized() override { log->layouts.push_back (getBounds()); }
    void goToURL (const juce::String& address) override { log->navigations.add (address); }
    bool isPageVisible() const override { return log->visible; }

    // Records whatever it is given, even while the page is set invisible; holding events back is
    // up to a caller that asks isPageVisible. Id 0 marks an event, as call ids start at 1.
    void emitEvent (const juce::String& eventName, const juce::var& payload) override
    {
        log->messages.push_back ({ PageMessage::Kind::event, eventName, payload, 0 });
    }

    platform::WebViewOptions options;
    PageListener& listener;

private:
    std::shared_ptr<FakeWebPage::Log> log;
};

FakeWebPage::FakeWebPage() : log (std::make_shared<Log>()) {}
FakeWebPage::~FakeWebPage() = default;

platform::WebViewHostFactory FakeWebPage::factory()
{
    return [pageLog = log] (platform::WebViewOptions options, platform::WebViewHost::PageListener& listener)
    { return std::make_unique<RecordingWebView> (std::move (options), listener, pageLog); };
}

RecordingWebView* FakeWebPage::view() const
{
    return log->view;
}

const platform::WebViewOptions* FakeWebPage::options() const
{
    return log->view != nullptr ? &log->view->options : nullptr;
}

platform::WebViewHost::PageListener& FakeWebPage::loadCallbacks() const
{
    jassert (log->view != nullptr);
    return log->view->listener;
}

bool FakeWebPage::hasFunction (const juce::String& name) const
{
    return options() != nullptr && options()->nativeFunctions.count (name) > 0;
}

// The id is taken before the lookup, so a call that finds no function still uses one up and gets
// no reply. The completion may run inside this call or later; the id it carries ties the reply to
// its call.
int FakeWebPage::call (const juce::String& name, const NativeArgs& args)
{
    const int id = log->nextCallId++;
    const auto* opts = options();
    jassert (opts != nullptr && opts->nativeFunctions.count (name) > 0);
    if (opts == nullptr)
        return id;

    const auto it = opts->nativeFunctions.find (name);
    if (it == opts->nativeFunctions.end())
        return id;

    // The reply is recorded whenever the completion runs, so a late one shows up too.
    it->second (args, [pageLog = log, name, id] (const juce::var& reply)
                { pageLog->messages.push_back ({ PageMessage::Kind::reply, name, reply, id }); });
    return id;
}

int FakeWebPage::call (const juce::String& name, const juce::String& argumentObjectJson)
{
    return call (name, NativeArgs { juce::JSON::parse (argumentObjectJson) });
}

void FakeWebPage::pump()
{
    // Posted messages run in order, so all that came before this one have run when it does.
    auto done = std::make_shared<bool> (false);
    // The flag is shared because the message may still run after the 5 s wait has given up and
    // this frame is gone.
    juce::MessageManager::callAsync ([done] { *done = true; });
    pumpMessagesUntil ([done] { return *done; }, 5000);
}

juce::var FakeWebPage::callAndWait (const juce::String& name, const juce::String& argumentObjectJson)
{
    return callAndWait (name, NativeArgs { juce::JSON::parse (argumentObjectJson) });
}

// Pumps once so that messages posted by the call are handled even if the reply came at once, then
// waits up to 20 s for the reply with this call's id. Matching by id keeps a late reply to an
// earlier call of the same function from being taken for it.
juce::var FakeWebPage::callAndWait (const juce::String& name, const NativeArgs& args)
{
    const int id = call (name, args);
    pump();
    // A function whose work runs on another thread answers when that work is done.
    juce::var reply;
    pumpMessagesUntil ([&]
    {
        for (const auto& m : log->messages)
            if (m.kind == PageMessage::Kind::reply && m.callId == id)
            {
                reply = m.payload;
                return true;
            }
        return false;
    }, 20000);
    return reply;
}

// The live list, which later messages extend: a reference to one of its elements can dangle after
// the next one. events and replies return copies.
const std::vector<PageMessage>& FakeWebPage::messages() const
{
    return log->messages;
}

juce::StringArray FakeWebPage::sequence() const
{
    juce::StringArray names;
    for (const auto& m : log->messages)
        names.add ((m.kind == PageMessage::Kind::event ? "event " : "reply ") + m.name);
    return names;
}

std::vector<PageMessage> FakeWebPage::events (const juce::String& name) const
{
    std::vector<PageMessage> found;
    for (const auto& m : log->messages)
        if (m.kind == PageMessage::Kind::event && m.name == name)
            found.push_back (m);
    return found;
}

std::vector<PageMessage> FakeWebPage::replies() const
{
    std::vector<PageMessage> found;
    for (const auto& m : log->messages)
        if (m.kind == PageMessage::Kind::reply)
            found.push_back (m);
    return found;
}

// Open dialogs, the dialog count, visibility and the next call id stay, so a late reply to a call
// made before this cannot share an id with a newer one.
void FakeWebPage::clear()
{
    log->messages.clear();
    log->navigations.clear();
    log->layouts.clear();
}

juce::StringArray FakeWebPage::navigations() const
{
    return log->navigations;
}

std::vector<juce::Rectangle<int>> FakeWebPage::layouts() const
{
    return log->layouts;
}

void FakeWebPage::setVisible (bool visible)
{
    log->visible = visible;
}

WebBridge::FolderChooser FakeWebPage::folderDialog()
{
    return [pageLog = log] (const juce::File& start, std::function<void (const juce::File&)> chosen)
    {
        ++pageLog->dialogsOpened;
        pageLog->lastDialogStart = start;
        pageLog->openDialogs.push_back (std::move (chosen));
    };
}

int FakeWebPage::folderDialogsOpened() const
{
    return log->dialogsOpened;
}

juce::File FakeWebPage::lastFolderDialogStart() const
{
    return log->lastDialogStart;
}

bool FakeWebPage::answerFolderDialog (const juce::File& chosen)
{
    if (log->openDialogs.empty())
        return false;
    auto answer = std::move (log->openDialogs.front());
    // Removed before it is called, as the answer may open another dialog, which then joins the end
    // of a consistent list.
    log->openDialogs.erase (log->openDialogs.begin());
    answer (chosen);
    return true;
}

//==============================================================================
std::unique_ptr<SynthEditor> openRecordingEditor (SynthProcessor& processor, FakeWebPage& page,
                                                  std::function<void (NativeFunctionRegistry&)> functions,
                                                  std::function<void (NativeFunctionRegistry&)> testModeFunctions,
                                                  int devServerPort)
{
    WebBridge::Services services;
    services.createWebView = page.factory();
    services.chooseFolder = page.folderDialog();
    services.addFunctions = std::move (functions);
    services.addTestModeFunctions = std::move (testModeFunctions);
    services.devServerPort = devServerPort;
    auto editor = std::make_unique<SynthEditor> (processor, std::move (services));
    editor->getBridge().stopTimer();
    return editor;
}

//==============================================================================
WebEditorRig::WebEditorRig()
{
    // Stays alive to the end of the constructor, so it covers the building of the processor.
    ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    processor = std::make_unique<SynthProcessor>();
}

WebEditorRig::~WebEditorRig()
{
    close();
}

void WebEditorRig::open (std::function<void (NativeFunctionRegistry&)> functions,
                         std::function<void (NativeFunctionRegistry&)> testModeFunctions, int devServerPort)
{
    // The old editor must go first; the assignment below would otherwise destroy it only after the
    // new one was built. The page's record is not cleared.
    close();
    editor = openRecordingEditor (*processor, page, std::move (functions), std::move (testModeFunctions), devServerPort);
}

void WebEditorRig::close()
{
    editor.reset();
}

// Needs an open editor; `editor` is null before open and after close.
WebBridge& WebEditorRig::bridge() const
{
    return editor->getBridge();
}
} // namespace lumivarex::test
