#include "library/StateShape.h"

#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "library/NodeAttributeFamilies.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>

namespace lumivarex
{
namespace
{
// The attributes the state's readers take beside the node families' and the texts of the bounds
// table, as the state's writers write them (a test holds the list to every attribute a rich state
// is written with).
constexpr const char* readAttributes[] = {
    // The host's parameters, chains, master rack and racks of FX Split branches.
    "id", "value", "idx", "type", "enabled", "nodeCount", "slot", "slotCount", "useMixPoint", "mixPointToggleAware",
    "sampleRackSlot", "sampleInstrumentSlot", "drumsSlot", "pluginIsInstrument", "exposed", "paramIdx", "baseNorm",
    // Modulation: the matrix, knob modulations and their curves, oscillator modulations, shapes.
    "src", "target", "depth", "curve", "bipol", "weight", "globalMode", "intervalMs", "bpm", "repeat", "shapeTab",
    "shapePos", "oscIdx", "nodeIdx", "expanded", "pointCount", "x", "y", "visibleOscCount",
    // MIDI mappings.
    "cc", "note", "source", "ch", "min", "max", "takeover", "sinkKind", "optionCount", "currentIndex",
    // The graph's layout: the canvas, places, sizes, connections, modulation and MIDI nodes, groups.
    "zoom", "panX", "panY", "w", "h", "dx", "dy", "fromPort", "toPort", "toParamIdx", "kind", "bx", "by", "bw", "bh",
    "collapsed", "from", "to", "activeTab", "arpDirection", "arpReactionMode", "boundsH", "boundsW", "bpmTimes10",
    "gatePercent", "gridDivision", "keyRoot", "learnedNote", "lengthTicks", "loopEndTicks", "loopStartTicks", "modEnabled",
    "mode", "noteLengthTicks", "octaveRange", "pitch", "scaleId", "snapEnabled", "startTicks", "stepCount",
    "stepDurationTicks", "stepVelocity", "upDownInclusive", "velocity", "zoomTimes10", "footCc", "activateOnNote",
    // The sample banks.
    "midiNote", "originalPitch", "sampleSlot", "slotIndex", "startMs", "endMs", "fadeInMs", "fadeOutMs", "volumeDb",
    "mixVolumeDb", "muted", "soloed", "sendToMix", "channels", "sampleRate", "durationMs", "durationSec", "sizeBytes",
};

// Attributes numbered from 0: a knob curve's points and segments, a node's eight values, a
// group's members' values, the oscillators' flags.
constexpr const char* numberedAttributes[] = { "px", "py", "seg", "cax", "cay", "cbx", "cby", "p", "op", "oscEnabled" };

const std::unordered_set<juce::String>& readAttributeNames()
{
    static const auto names = []
    {
        std::unordered_set<juce::String> n;
        for (const auto* name : readAttributes)
            n.insert (name);
        for (const auto* bound : stateBounds::texts)
            n.insert (bound->attribute);
        const auto addFamily = [&n] (const NodeAttributeFamily& family)
        {
            for (const auto& attribute : family)
                n.insert (attribute.name.toString());
        };
        for (int type = firstNodeType; type <= lastNodeType; ++type)
            if (const auto* family = getNodeAttributeFamily (type))
                addFamily (*family);
        addFamily (getEqZGlobalAttributes());
        addFamily (getEqZBandAttributes (0));
        return n;
    }();
    return names;
}
} // namespace

bool isReadAttribute (const juce::Identifier& name)
{
    const auto text = name.toString();
    if (readAttributeNames().count (text) > 0)
        return true;
    // A prefix and a number of at most three digits.
    const auto digits = text.length() - text.trimCharactersAtEnd ("0123456789").length();
    if (digits == 0 || digits > 3)
        return false;
    const auto prefix = text.dropLastCharacters (digits);
    for (const auto* numbered : numberedAttributes)
        if (prefix == numbered)
            return true;
    return false;
}

bool keepReadAttributes (juce::ValueTree& element)
{
    bool leftOut = false;
    for (int i = element.getNumProperties(); --i >= 0;)
        if (const auto name = element.getPropertyName (i); ! isReadAttribute (name))
        {
            element.removeProperty (name, nullptr);
            leftOut = true;
        }
    for (auto child : element)
        leftOut = keepReadAttributes (child) || leftOut;
    return leftOut;
}

juce::String describeReadExcess (const juce::ValueTree& state)
{
    auto read = state.createCopy();
    keepReadAttributes (read);
    std::map<juce::String, int> remaining;
    for (const auto& child : read)
        ++remaining[child.getType().toString()];
    for (int i = 0; i < read.getNumChildren();)
    {
        const auto type = read.getChild (i).getType();
        const bool listed = std::any_of (std::begin (stateBounds::children), std::end (stateBounds::children),
                                         [&] (const ChildBound* b) { return read.hasType (b->parent) && type == juce::Identifier (b->child); });
        if (! listed && --remaining[type.toString()] > 0)
            read.removeChild (i, nullptr);
        else
            ++i;
    }
    return describeBoundExcess (read);
}

bool keepReadableState (juce::ValueTree& state)
{
    // What the readers take beyond the bounds is the person's: it goes along whole.
    if (describeReadExcess (state).isNotEmpty())
        return false;
    const bool outOfBounds = keepWithinBounds (state);
    return keepReadAttributes (state) || outOfBounds;
}
} // namespace lumivarex
