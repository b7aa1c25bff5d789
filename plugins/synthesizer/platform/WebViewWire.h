#pragma once

// The messages between the editor and its web view helper process, over the private socket the
// editor makes when it starts the helper. Plain C++ so the helper, which links GTK and WebKit
// but not JUCE, shares the one definition.
//
// A frame is a 32-bit length (the bytes after it), one type byte and the fields, each a 32-bit
// length and its bytes; lengths in the machine's own byte order, since both ends run on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivarex::platform::wire
{
enum class Type : std::uint8_t
{
    // helper -> editor
    ready = 1,          // [X window id of the plug to embed, decimal]
    navigation,         // [request id, address, "main" or "sub" frame]: may the page go there?
    loadFinished,       // [address]
    loadFailed,         // [address, error text]
    resourceRequest,    // [request id, address]
    call,               // [the page's call as JSON text: {"id", "name", "args"}]
    stopped,            // [reason]: the page's process ended
    evaluated,          // [count]: that many script messages have run in the page (or found it gone)
    listening,          // [event names, one per line]: what the page's listeners now hear

    // editor -> helper
    navigate = 64,      // [address]
    navigationAnswer,   // [request id, "1" to allow or "0" to refuse]
    resource,           // [request id, "1" found or "0" not, content type, body]
    script,             // [script text to run in the page]
    errorPage,          // [address, HTML of the page shown for a failed load]
    reply,              // [script that settles one call of the page]: run like a script; the call is no longer open
    event,              // [event name, payload as JSON text, coalescing key]: for the page's listeners of that name;
                        // with a key, only the newest of that key waiting for the page's next frame is run
};

struct Message
{
    Type type = Type::ready;
    std::vector<std::string> fields;

    const std::string& field (std::size_t index) const;   // empty when absent
};

/** Frames larger than this end the connection: nothing either side sends comes near it. */
constexpr std::size_t maxFrameBytes = 256u * 1024u * 1024u;

/** The largest call of the page either side passes on: room is left for the frame around it. */
constexpr std::size_t maxCallBytes = maxFrameBytes - 1024u * 1024u;

/** What the helper passes on of the page's listeners: a page listens for a few dozen event names,
    none long; more or longer are the page's fault and are dropped before anything is built. */
constexpr std::size_t maxListenedNames = 512;
constexpr std::size_t maxListenedNameLength = 128;

/** The largest message of any type but a call the helper sends: a frame past it is not sent. */
constexpr std::size_t maxOtherMessageBytes = 1024u * 1024u;

/** Deeper JSON than this is refused unread: parsers that recurse would run out of stack, and no
    argument of any function nests nearly so deep. */
constexpr int maxCallNesting = 64;

/** Calls the helper passes on that have had no reply yet. Beyond them the helper answers a call at
    once with tooManyCallsError, unread: a page that calls without waiting for its answers makes
    the editor run, and hold the replies of, this many calls at most. */
constexpr std::size_t maxOpenCalls = 128;
inline constexpr const char* tooManyCallsError = "too many calls waiting";

/** What can be told of a call of the page before it is parsed. */
struct CallCheck
{
    std::string id;      // the call's top-level "id" when it is a plain string of letters, digits, "-" and "_" (64 at most);
                         // a call without one cannot be answered and is passed on by neither side
    std::string error;   // why the call is refused; empty when it may be parsed
};

/** Looks at a call's JSON text without parsing it: its size against `maxBytes`, its nesting
    against maxCallNesting, and the id under which a refusal can be answered. */
CallCheck checkCall (std::string_view json, std::size_t maxBytes = maxCallBytes);

/** The reply a refused call is answered with, as JSON text: {"ok": false, "error": ...}. */
std::string refusalReply (const std::string& error);

/** The frame of one message. */
std::string encode (const Message& message);

/** Cuts a byte stream into messages, however the reads split it. */
class Reader
{
public:
    void append (const char* data, std::size_t size);

    /** The next whole message, if one has arrived. */
    std::optional<Message> next();

    /** The stream broke its framing (an oversized or malformed frame): nothing more is read. */
    bool failed() const noexcept { return broken; }

private:
    std::string buffer;
    std::size_t readPosition = 0;
    bool broken = false;
};
} // namespace lumivarex::platform::wire
