#pragma once

#include "platform/WebViewWire.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivarex::platform
{
/** The web view helper process and the private socket the editor talks to it over. The socket
    is one end of a pair made for this launch and handed to the helper as a descriptor: nothing
    listens anywhere, so no other process can reach either end. A thread of its own does the
    socket's reads and writes; messages reach the owner on the message thread, in order. */
class WebViewHelperProcess : private juce::AsyncUpdater,
                             private juce::Timer
{
public:
    /** Starts the helper in a process group of its own with `arguments` after "--fd N". Null,
        and the reason in `error`, when it cannot be started. */
    static std::unique_ptr<WebViewHelperProcess> start (const juce::File& helper, const juce::StringArray& arguments,
                                                        juce::String& error);

    /** Stops the helper (see stop). */
    ~WebViewHelperProcess() override;

    /** Each message from the helper, on the message thread. */
    std::function<void (const wire::Message&)> onMessage;
    /** Once, on the message thread, when the helper has gone or its stream broke. */
    std::function<void()> onDisconnected;

    /** Any thread. Messages after the connection ended are dropped. */
    void send (const wire::Message& message);

    bool isConnected() const noexcept { return ! disconnected.load(); }

    /** Bytes written to and read from the socket so far. */
    struct Traffic
    {
        std::uint64_t sent = 0, received = 0;
    };
    Traffic getTraffic() const noexcept { return { bytesSent.load(), bytesReceived.load() }; }
    int getProcessId() const noexcept { return pid; }

    /** Closes the socket, which tells the helper to end, and returns: a thread of its own gives
        the helper a limited time to end, then kills what is left of its process group and reaps
        it. Nothing is delivered after this. Message thread; safe to call twice. */
    void stop();

    /** Unsent bytes beyond this mean the helper stopped reading: the connection is ended rather
        than grow without bound. */
    static constexpr std::size_t maxUnsentBytes = 64u * 1024u * 1024u;

private:
    WebViewHelperProcess (int pid, int socket, int wake);

    void run();
    bool writeSome (const std::string& sending, std::size_t& sent);   // false when the socket failed
    void markDisconnected();
    void wake();
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void deliver();

    const int pid;
    const int socket;
    const int wakeFd;
    std::thread io;
    std::atomic<bool> stopping { false }, disconnected { false };
    std::atomic<std::uint64_t> bytesSent { 0 }, bytesReceived { 0 };
    bool stopped = false;

    std::mutex outLock;
    std::string outgoing;                           // not yet taken by the thread
    std::atomic<std::size_t> threadUnsent { 0 };    // taken by the thread and not yet written

    std::mutex inLock;
    std::vector<wire::Message> incoming;
    bool disconnectPending = false;

    // message thread: what has arrived and is handed on a slice at a time
    std::deque<wire::Message> delivering;
    bool ended = false;
    static constexpr double sliceMs = 20.0;

    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

/** Whether the helper can show a web view here: empty when it can, otherwise why not (missing,
    unable to run, no display). Runs the helper's own check, waiting a limited time. */
juce::String checkWebViewHelper (const juce::File& helper);
} // namespace lumivarex::platform
