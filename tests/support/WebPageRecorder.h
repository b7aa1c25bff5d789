#pragma once

// A headless stand-in for the web editor page and its web view: it records, in the order the
// page would see them, the events the bridge sends and the replies to the page's calls, and it
// calls native functions by name the way the page does.

#include "engine/SynthProcessor.h"
#include "platform/WebViewHost.h"
#include "web/NativeFunctionTypes.h"
#include "web/SynthEditor.h"

#include <memory>
#include <vector>

namespace lumivarex::test
{
/** One thing the page saw: an event, or the reply to one of its calls. */
struct PageMessage
{
    enum class Kind
    {
        event,
        reply
    };

    Kind kind = Kind::event;
    juce::String name;   // the event's name, or the name of the function that replied
    juce::var payload;   // the event's payload, or the reply
    int callId = 0;      // replies only

    juce::String json() const { return juce::JSON::toString (payload, true); }
};

class RecordingWebView;

class FakeWebPage
{
public:
    FakeWebPage();
    ~FakeWebPage();

    /** Hands each bridge a recording web view tied to this page. */
    platform::WebViewHostFactory factory();

    /** The web view of the bridge that is open; null before and after. */
    RecordingWebView* view() const;

    /** What the open web view was created from; null when none is open. */
    const platform::WebViewOptions* options() const;

    /** The page's side of the load callbacks. */
    platform::WebViewHost::PageListener& loadCallbacks() const;

    bool hasFunction (const juce::String& name) const;

    /** Calls a function as the page does; answers the call's id. */
    int call (const juce::String& name, const NativeArgs& args = {});
    /** The same with one argument object given as JSON text. */
    int call (const juce::String& name, const juce::String& argumentObjectJson);

    /** Runs every message posted so far. */
    void pump();

    /** Calls a function, runs the messages it posted and answers its reply (void when none
        came); the record keeps what the call sent. */
    juce::var callAndWait (const juce::String& name, const NativeArgs& args = {});
    /** The same with one argument object given as JSON text. */
    juce::var callAndWait (const juce::String& name, const juce::String& argumentObjectJson);

    const std::vector<PageMessage>& messages() const;
    /** "event name" or "reply name" per message, in order. */
    juce::StringArray sequence() const;
    std::vector<PageMessage> events (const juce::String& name) const;
    std::vector<PageMessage> replies() const;
    void clear();

    /** The addresses the web view was sent to, in order. */
    juce::StringArray navigations() const;

    /** The web view's bounds after each of its layouts, in order. */
    std::vector<juce::Rectangle<int>> layouts() const;

    /** Events reach the page only while it is visible (it is at first). */
    void setVisible (bool visible);

    /** A stand-in for the system's folder dialog: it records each request, which stays open
        until answerFolderDialog. */
    WebBridge::FolderChooser folderDialog();
    /** How many folder dialogs were opened, and the start folder of the last one. */
    int folderDialogsOpened() const;
    juce::File lastFolderDialogStart() const;
    /** Answers the oldest open dialog as the user would (an empty file cancels); false when none
        is open. */
    bool answerFolderDialog (const juce::File& chosen);

    struct Log;

private:
    std::shared_ptr<Log> log;
};

/** The web editor opened on `processor` with the recording page and these functions (and the
    test-mode list); the bridge's timer is stopped, so tests run its ticks themselves. */
std::unique_ptr<SynthEditor> openRecordingEditor (SynthProcessor& processor, FakeWebPage& page,
                                                  std::function<void (NativeFunctionRegistry&)> functions,
                                                  std::function<void (NativeFunctionRegistry&)> testModeFunctions,
                                                  int devServerPort = 5175);

/** A blank processor and the web editor opened on it with the recording page. The bridge's
    timer is stopped once the editor is open, so tests run its ticks themselves. */
struct WebEditorRig
{
    std::unique_ptr<SynthProcessor> processor;
    FakeWebPage page;
    std::unique_ptr<SynthEditor> editor;

    WebEditorRig();
    ~WebEditorRig();

    /** Opens the editor with these functions always present (and the test-mode list). */
    void open (std::function<void (NativeFunctionRegistry&)> functions = {},
               std::function<void (NativeFunctionRegistry&)> testModeFunctions = {},
               int devServerPort = 5175);
    void close();
    WebBridge& bridge() const;
};
} // namespace lumivarex::test
