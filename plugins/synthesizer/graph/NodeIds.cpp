/*
 * Turns node ids into text and back. The make functions join a fixed prefix with a number or a
 * uuid's hexadecimal text, and parseNodeId tests the same prefixes, reads what follows and checks
 * its range. Its result starts as invalid and is filled in only after the checks pass, so a
 * refused id carries no half-read fields.
 */
#include "graph/NodeIds.h"

#include <climits>
#include <cstring>

namespace lumivarex
{

const char* const masterOutNodeId = "master-out";
const char* const oscNodeIdPrefix = "osc-";
const char* const chainNodeIdPrefix = "chain-";
const char* const masterFxNodeIdPrefix = "master-fx-";
const char* const modNodeIdPrefix = "mod-";
const char* const midiNodeIdPrefix = "midi-";

int parseIdNumber (juce::StringRef text) noexcept
{
    auto p = text.text;
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    long long value = 0;
    while (*p >= '0' && *p <= '9')
    {
        // value is at most 2^31 before this step, so ten times it plus a digit fits a long long
        // however many digits follow. The cap is INT_MAX + 1 so that "-2147483648" still reaches
        // INT_MIN.
        value = value * 10 + static_cast<long long> (p.getAndAdvance() - '0');
        if (value > static_cast<long long> (INT_MAX) + 1)
            value = static_cast<long long> (INT_MAX) + 1;
    }

    if (negative)
        value = -value;
    // Only a positive number can still be too large: "2147483648" becomes 2147483647.
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int> (value);
}

bool parseChainNodeId (const juce::String& id, int& oscillator, int& node)
{
    if (! id.startsWith (chainNodeIdPrefix))
        return false;

    const auto rest = id.substring (static_cast<int> (std::strlen (chainNodeIdPrefix)));
    const int dash = rest.indexOfChar ('-');
    // Refuses both a missing dash (-1) and one in first place (0), leaving the outputs untouched.
    // For "chain-3-12" the rest is "3-12" and the dash is at 1, which gives oscillator 3 and node
    // 12.
    if (dash <= 0)
        return false;

    oscillator = parseIdNumber (rest.substring (0, dash));
    node = parseIdNumber (rest.substring (dash + 1));
    return true;
}

juce::String makeOscNodeId (int oscillator)
{
    return oscNodeIdPrefix + juce::String (oscillator);
}

juce::String makeChainNodeId (int oscillator, int node)
{
    return chainNodeIdPrefix + juce::String (oscillator) + "-" + juce::String (node);
}

juce::String makeMasterFxNodeId (int slot)
{
    return masterFxNodeIdPrefix + juce::String (slot);
}

juce::String makeMidiNodeId (const NodeUuid& uuid)
{
    return midiNodeIdPrefix + uuid.toHexString();
}

juce::String makeModNodeId (const NodeUuid& uuid)
{
    return modNodeIdPrefix + uuid.toHexString();
}

ParsedNodeId parseNodeId (const juce::String& id)
{
    ParsedNodeId result;
    if (id.isEmpty())
        return result;

    if (id == masterOutNodeId)
    {
        result.kind = NodeIdKind::masterOut;
        return result;
    }

    int osc = 0, node = 0;
    if (parseChainNodeId (id, osc, node))
    {
        // Both numbers must be in range. "chain-8-0" returns invalid here, since oscillators run
        // from 0 to 7.
        if (osc >= 0 && osc < numOscillators && node >= 0 && node < maxChainNodes)
        {
            result.kind = NodeIdKind::chainNode;
            result.oscillator = osc;
            result.index = node;
        }
        return result;
    }

    if (id.startsWith (oscNodeIdPrefix))
    {
        const int n = parseIdNumber (id.substring (static_cast<int> (std::strlen (oscNodeIdPrefix))));
        if (n >= 0 && n < numOscillators)
        {
            result.kind = NodeIdKind::oscillator;
            result.oscillator = n;
        }
        return result;
    }

    if (id.startsWith (masterFxNodeIdPrefix))
    {
        const int n = parseIdNumber (id.substring (static_cast<int> (std::strlen (masterFxNodeIdPrefix))));
        if (n >= 0 && n < numMasterFxSlots)
        {
            result.kind = NodeIdKind::masterFx;
            result.index = n;
        }
        return result;
    }

    // Writes the kind and the uuid together, and only when the text after the prefix parses;
    // otherwise the result stays invalid.
    const auto parseUuidId = [&] (const char* prefix, NodeIdKind kind)
    {
        NodeUuid uuid;
        if (NodeUuid::tryParseLowerHex (id.substring (static_cast<int> (std::strlen (prefix))), uuid))
        {
            result.kind = kind;
            result.uuid = uuid;
        }
    };

    if (id.startsWith (modNodeIdPrefix))
        parseUuidId (modNodeIdPrefix, NodeIdKind::modulation);
    else if (id.startsWith (midiNodeIdPrefix))
        parseUuidId (midiNodeIdPrefix, NodeIdKind::midi);

    return result;
}

} // namespace lumivarex
