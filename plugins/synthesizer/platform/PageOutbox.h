#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <string>

namespace lumivarex::platform
{
/** What the page is sent, paced by what it has run. The helper tells how many script messages the
    page has run; while too many still wait, further events are held back, each kind once with
    its latest value (a stream, a parameter, an oscillator's chain), so a page that stops reading
    costs a fixed amount however long it stops. Replies to its calls are never dropped and keep
    their place after the events sent before them. Message thread. */
class PageOutbox
{
public:
    /** One message for the page: an event (its name, its payload as JSON text and, for a stream
        whose newest value alone is drawn, the key it is coalesced under) or a call's reply script. */
    struct Message
    {
        bool settlesCall = false;
        std::string eventName, text, latestKey;
    };
    using Send = std::function<void (Message)>;

    explicit PageOutbox (Send send);

    /** An event for the page's listeners of that name. */
    void sendEvent (const juce::String& eventName, const juce::var& payload);

    /** The script that settles a call of the page: held in its place when events wait, never merged. */
    void sendReply (std::string script);

    /** The helper ran (or could not run) this many of the script messages sent. */
    void acknowledge (std::size_t scripts);

    /** Script messages sent and not yet run, and their bytes. */
    std::size_t waitingScripts() const noexcept { return waitingSizes.size(); }
    std::size_t waitingBytes() const noexcept { return waitingTotal; }

    /** What is held back: entries, and the bytes of the replies among them. */
    std::size_t heldEntries() const noexcept { return held.size(); }
    std::size_t heldReplyBytes() const noexcept { return heldReplyTotal; }

    /** How much may wait to be run before events are held back. */
    static constexpr std::size_t maxWaitingScripts = 32;
    static constexpr std::size_t maxWaitingBytes = 2u * 1024u * 1024u;
    /** The most kinds of event held at once; the oldest goes first beyond it. */
    static constexpr std::size_t maxHeldEvents = 1024;
    /** The largest reply that is sent; a larger one is answered as too large. With the bytes
        that may wait before it, it stays well within what the helper's connection holds unsent. */
    static constexpr std::size_t maxReplyBytes = 32u * 1024u * 1024u;
    /** While replies of this many bytes are held back, calls of the page are refused rather than
        run: a page that does not run its replies costs a fixed amount, and the host no time on
        answers the page is not reading. */
    static constexpr std::size_t maxHeldReplyBytes = maxWaitingBytes;

private:
    struct Held
    {
        juce::String key;          // empty for a reply
        juce::String eventName;
        juce::var payload;
        std::string script;        // a reply's script
    };

    bool hasRoom() const noexcept;
    void transmit (Message message);
    void transmitEvent (const juce::String& eventName, const juce::var& payload);
    void flush();
    void hold (const juce::String& eventName, const juce::var& payload);

    Send send;
    std::deque<std::size_t> waitingSizes;
    std::size_t waitingTotal = 0;
    std::deque<Held> held;
    std::size_t heldEvents = 0, heldReplyTotal = 0;
};

/** The key under which only the newest event matters to the page, or empty: a stream is a snapshot
    of what the page draws, except controller moves, each of which counts. */
std::string latestOnlyKey (const juce::String& eventName);
} // namespace lumivarex::platform
