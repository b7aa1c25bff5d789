#pragma once

// The built plug-in's editor page, played by the test: a copy of the bundle whose web view helper
// is a small script that hands the editor's private socket on to this process. The editor inside
// the bundle talks to it as to its page (navigation, events, replies), and the test calls the
// editor's native functions with the very messages the page sends, so a call runs the bundle's own
// code on the bundle's own threads, as a person's click does in a host.

#include "platform/WebViewWire.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumivarex::test
{
class Vst3PageRelay
{
public:
    /** Makes the bundle copy in a folder of that name under the test HOME. */
    explicit Vst3PageRelay (const juce::String& folderName, const juce::File& builtBundle);
    ~Vst3PageRelay();

    /** The copy to load; its helper is the relay. */
    juce::File bundle() const { return copy; }

    /** One editor of a hosted instance with the page the relay plays for it. */
    class Page
    {
    public:
        /** Calls a native function with one argument object (JSON text), as the page does, and
            answers the reply ({"ok": ...}); a rejection as {"ok": false, "error": ...}; void when
            none came within the time. */
        juce::var call (const juce::String& name, const juce::String& argumentObjectJson = "{}", int timeoutMs = 60000);

        /** Closes the editor, as the host does when its window closes. */
        void close();

        ~Page() { close(); }

    private:
        friend class Vst3PageRelay;
        Vst3PageRelay* relay = nullptr;
        int connection = -1;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    /** Opens the instance's editor and waits for the page it navigates to; null when none came. */
    std::unique_ptr<Page> open (juce::AudioPluginInstance& instance, int timeoutMs = 60000);

    /** Reads what the helpers sent, answers what needs answering and runs the message loop once. */
    void pump();

private:
    struct Connection;
    void acceptNewHelpers();
    void read (Connection& c);
    void send (Connection& c, const platform::wire::Message& m);

    juce::File copy, folder;
    std::vector<std::unique_ptr<Connection>> connections;
    int nextCallId = 1;
};
} // namespace lumivarex::test
