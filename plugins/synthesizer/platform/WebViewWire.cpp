/*
 * Packs messages into length-prefixed frames, cuts a byte stream back into messages, and screens a
 * page's call before it is parsed. Bytes go into a Reader through append, and next is called until
 * it returns nothing; an incomplete frame stays buffered for later bytes. A framing error is
 * permanent for that Reader. Calls pass through checkCall, whose error text refusalReply can wrap
 * as JSON.
 */
#include "platform/WebViewWire.h"

#include "platform/JsonText.h"

#include <cstring>

namespace lumivarex::platform::wire
{
namespace
{
void putLength (std::string& out, std::size_t length)
{
    const auto value = static_cast<std::uint32_t> (length);
    out.append (reinterpret_cast<const char*> (&value), sizeof (value));
}

std::uint32_t readLength (const char* at)
{
    std::uint32_t value = 0;
    // Copied rather than read through a cast pointer, since a length can start at an unaligned
    // address.
    std::memcpy (&value, at, sizeof (value));
    return value;
}

bool isPlainId (std::string_view text)
{
    constexpr std::size_t maxIdLength = 64;
    if (text.empty() || text.size() > maxIdLength)
        return false;
    for (const char c : text)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}
} // namespace

CallCheck checkCall (std::string_view json, std::size_t maxBytes)
{
    CallCheck check;
    // Taken before the checks below, so that a refused call still has an id to be answered under.
    if (const auto id = jsonTopLevelString (json, "id"); id && isPlainId (*id))
        check.id = std::string (*id);
    if (json.size() > maxBytes)
        check.error = "call too large: at most " + std::to_string (maxBytes) + " bytes";
    else if (! jsonNestsWithin (json, maxCallNesting))
        check.error = "call nested too deeply: at most " + std::to_string (maxCallNesting) + " levels";
    else if (const auto fault = jsonNumbersFault (json); fault == NumberFault::longWhole)
        check.error = "call holds an integer of more than 18 digits";
    else if (fault != NumberFault::none)
        check.error = std::string ("call holds a number with ") + describeNumberFault (fault);
    return check;
}

std::string refusalReply (const std::string& error)
{
    std::string escaped;
    for (const char c : error)
    {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{\"ok\": false, \"error\": \"" + escaped + "\"}";
}

const std::string& Message::field (std::size_t index) const
{
    // Static, so the reference returned for an absent field stays valid after the call.
    static const std::string none;
    return index < fields.size() ? fields[index] : none;
}

std::string encode (const Message& message)
{
    // Starts at 1 for the type byte. One field of 3 bytes gives 1 + 4 + 3 = 8, and the whole frame
    // takes 12 with its own length.
    std::size_t body = 1;
    for (const auto& f : message.fields)
        body += sizeof (std::uint32_t) + f.size();

    std::string out;
    out.reserve (sizeof (std::uint32_t) + body);
    putLength (out, body);
    out.push_back (static_cast<char> (message.type));
    for (const auto& f : message.fields)
    {
        putLength (out, f.size());
        out.append (f);
    }
    return out;
}

void Reader::append (const char* data, std::size_t size)
{
    if (broken)
        return;

    // Drop what was consumed before the buffer grows again.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
    }
    else if (readPosition > 65536)
    {
        // Erasing moves the unread tail to the front, so it waits until more than 64 KiB has been
        // consumed.
        buffer.erase (0, readPosition);
        readPosition = 0;
    }
    buffer.append (data, size);
}

std::optional<Message> Reader::next()
{
    constexpr auto lengthBytes = sizeof (std::uint32_t);
    if (broken || buffer.size() - readPosition < lengthBytes)
        return std::nullopt;

    const auto frame = readLength (buffer.data() + readPosition);
    // A frame holds at least its type byte. An oversized length is refused here, before its body
    // is waited for.
    if (frame < 1 || frame > maxFrameBytes)
    {
        broken = true;
        return std::nullopt;
    }
    // Nothing is consumed yet: the next call reads the same length again.
    if (buffer.size() - readPosition - lengthBytes < frame)
        return std::nullopt;

    const char* at = buffer.data() + readPosition + lengthBytes;
    const char* const end = at + frame;

    Message message;
    message.type = static_cast<Type> (static_cast<std::uint8_t> (*at++));
    while (at < end)
    {
        if (static_cast<std::size_t> (end - at) < lengthBytes)
        {
            broken = true;
            return std::nullopt;
        }
        const auto length = readLength (at);
        at += lengthBytes;
        // Compared with the bytes left in this frame, so a field cannot reach into the next one.
        if (length > static_cast<std::size_t> (end - at))
        {
            broken = true;
            return std::nullopt;
        }
        message.fields.emplace_back (at, length);
        at += length;
    }

    readPosition += lengthBytes + frame;
    return message;
}
} // namespace lumivarex::platform::wire
