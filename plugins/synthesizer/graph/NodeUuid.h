#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace lumivarex
{

/** A 16-byte node identity. Unlike juce::Uuid it is trivially copyable, so fixed-size
    records that are copied as plain bytes can hold it. */
struct NodeUuid
{
    static constexpr int numBytes = 16;
    static constexpr int numHexDigits = 32;

    uint8_t bytes[numBytes] {};

    /** A fresh random (version 4) id. */
    static NodeUuid generate();

    /** The all-zero id, which names no node. */
    static NodeUuid null() noexcept { return {}; }

    bool isNull() const noexcept;

    /** 32 lower-case hexadecimal digits. */
    juce::String toHexString() const;

    /** 8-4-4-4-12 lower-case hexadecimal digits joined by '-'. */
    juce::String toDashedString() const;

    /** Reads 32 hexadecimal digits, or the dashed 8-4-4-4-12 form; either letter case.
        Anything else (short, long, stray characters) is refused and leaves `result` alone. */
    static bool tryParse (juce::StringRef text, NodeUuid& result);

    /** Like tryParse, but only the exact text toHexString() writes: 32 lower-case digits. */
    static bool tryParseLowerHex (juce::StringRef text, NodeUuid& result);

    static NodeUuid fromJuceUuid (const juce::Uuid& uuid) noexcept;
    juce::Uuid toJuceUuid() const;

    size_t hash() const noexcept;

    int compare (const NodeUuid& other) const noexcept;
    bool operator== (const NodeUuid& other) const noexcept { return compare (other) == 0; }
    bool operator!= (const NodeUuid& other) const noexcept { return compare (other) != 0; }
    bool operator<  (const NodeUuid& other) const noexcept { return compare (other) < 0; }
};

static_assert (sizeof (NodeUuid) == 16, "NodeUuid is exactly its bytes");
static_assert (std::is_trivially_copyable<NodeUuid>::value, "NodeUuid is copied as plain bytes");

struct NodeUuidHash
{
    size_t operator() (const NodeUuid& id) const noexcept { return id.hash(); }
};

} // namespace lumivarex

namespace std
{
template <>
struct hash<lumivarex::NodeUuid>
{
    size_t operator() (const lumivarex::NodeUuid& id) const noexcept { return id.hash(); }
};
} // namespace std
