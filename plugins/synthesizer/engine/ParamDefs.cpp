#include "engine/ParamDefs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace lumivarex
{
namespace
{
struct WarpField
{
    const char* idSuffix;
    const char* nameSuffix;
    const char* shortSuffix;   // cut to eight characters, "Spread" and "Source" would read alike
    float max;
    bool stepped;
};

constexpr WarpField warpFields[] = {
    { "Mode", " Mode", " Mode", 36.0f, true },       { "Amount", "", " Amt", 1.0f, false },
    { "Var", " Var", " Var", 1.0f, false },          { "Spread", " Spread", " Sprd", 1.0f, false },
    { "Source", " Source", " Src", 15.0f, true },    { "FmScaling", " FM Scaling", " FM", 2.0f, true },
};

void appendOscillatorRows (std::vector<ParamDef>& out, int n)
{
    const auto group = internParamText ("osc" + juce::String (n));
    const auto id = [n] (const char* suffix) { return internParamText ("osc_" + juce::String (n) + "_" + suffix); };
    const float level = n == 1 ? 0.7f : 0.0f;

    out.push_back ({ id ("level"), "Level", group, 0.0f, 1.0f, level, 0, nullptr, true, false });
    out.push_back ({ id ("pitch"), "Pitch", group, -24.0f, 24.0f, 0.0f, 0, "st", true, true });
    out.push_back ({ id ("fine"), "Fine", group, -100.0f, 100.0f, 0.0f, 0, "ct", true, false });
    out.push_back ({ id ("unison"), "Unison", group, 1.0f, 8.0f, 1.0f, 0, nullptr, true, true });
    out.push_back ({ id ("shapeTab"), "Shape Tab", group, 0.0f, 5.0f, 0.0f, 0, nullptr, true, true });
    out.push_back ({ id ("shapePos"), "Shape", group, 0.0f, 1.0f, 0.0f, 0, nullptr, true, false });
    out.push_back ({ id ("phaseRand"), "Phase Rand", group, 0.0f, 1.0f, 1.0f, 0, nullptr, true, true });
}

void appendFilterRows (std::vector<ParamDef>& out, int f)
{
    const auto group = internParamText ("flt" + juce::String (f));
    const auto id = [f] (const char* suffix) { return internParamText ("flt_" + juce::String (f) + "_" + suffix); };

    out.push_back ({ id ("cutoff"), "Cutoff", group, 20.0f, 20000.0f, 8000.0f, 1, "Hz", true, false });
    out.push_back ({ id ("res"), "Resonance", group, 0.0f, 1.2f, 0.0f, 0, nullptr, true, false });
    out.push_back ({ id ("drive"), "Drive", group, 0.0f, 1.0f, 0.0f, 0, nullptr, true, false });
    out.push_back ({ id ("env_amt"), "Env Amt", group, -1.0f, 1.0f, 0.0f, 0, nullptr, true, false });
}

void appendWarpRows (std::vector<ParamDef>& out, int n)
{
    const auto group = internParamText ("osc" + juce::String (n));
    const auto empty = internParamText ({});

    for (int k = 1; k <= 2; ++k)
        for (const auto& field : warpFields)
            out.push_back ({ internParamText ("osc_" + juce::String (n) + "_warp" + juce::String (k) + field.idSuffix),
                             internParamText ("Warp " + juce::String (k) + field.nameSuffix),
                             group, 0.0f, field.max, 0.0f, 0, empty, true, field.stepped });

    out.push_back ({ internParamText ("osc_" + juce::String (n) + "_warpCrossRange"),
                     internParamText ("Warp Cross Range"), group, 0.0f, 1.0f, 0.0f, 0, empty, true, true });
}
} // namespace

const char* internParamText (const juce::String& text)
{
    // A deque never moves its elements, so the returned characters stay valid for the process.
    static std::deque<std::string> storage;
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);
    storage.emplace_back (text.toStdString());
    return storage.back().c_str();
}

void buildParamDefs (std::vector<ParamDef>& out)
{
    out.reserve (out.size() + numParamDefs);

    for (int n = 1; n <= 8; ++n)
        appendOscillatorRows (out, n);

    appendFilterRows (out, 1);
    appendFilterRows (out, 2);

    out.push_back ({ "amp_level", "Level", "amp", 0.0f, 1.0f, 0.8f, 0, nullptr, true, false });
    out.push_back ({ "amp_pan", "Pan", "amp", -1.0f, 1.0f, 0.0f, 0, nullptr, true, false });
    out.push_back ({ "env_1_attack", "Attack", "env1", 0.001f, 8.0f, 0.01f, 2, "s", true, false });
    out.push_back ({ "env_1_hold", "Hold", "env1", 0.0f, 4.0f, 0.0f, 2, "s", true, false });
    out.push_back ({ "env_1_decay", "Decay", "env1", 0.001f, 8.0f, 0.3f, 2, "s", true, false });
    out.push_back ({ "env_1_sustain", "Sustain", "env1", 0.0f, 1.0f, 0.7f, 0, nullptr, true, false });
    out.push_back ({ "env_1_release", "Release", "env1", 0.001f, 8.0f, 0.2f, 2, "s", true, false });
    out.push_back ({ "lfo_1_rate", "Rate", "lfo1", 0.01f, 20.0f, 1.0f, 1, "Hz", true, false });
    out.push_back ({ "lfo_1_depth", "Depth", "lfo1", 0.0f, 1.0f, 0.5f, 0, nullptr, true, false });
    out.push_back ({ "master_volume", "Volume", "master", 0.0f, 2.0f, 0.8f, 0, nullptr, true, false });
    out.push_back ({ "master_voices", "Voices", "master", 1.0f, 32.0f, 16.0f, 0, nullptr, false, false });

    for (int n = 1; n <= 8; ++n)
        appendWarpRows (out, n);
}

const std::vector<ParamDef>& getParamDefs()
{
    static const std::vector<ParamDef> defs = []
    {
        std::vector<ParamDef> built;
        buildParamDefs (built);
        return built;
    }();
    return defs;
}

float skewForCurveKind (int curveKind)
{
    switch (curveKind)
    {
        case 1: return 0.25f;
        case 2: return 0.33f;
        case 3: return 0.5f;
        default: return 1.0f;
    }
}

namespace
{
// The oscillator's shape tabs: the blend paths that start on each basic wave, noise, the drawn wave.
constexpr const char* shapeTabs[] { "Sine", "Triangle", "Square", "Saw", "Noise", "Drawn" };

// The oscillator's warp modes 0..36, as the engine numbers them.
constexpr const char* warpModes[] {
    "None",      "Sync",      "Bend -",    "Bend +",    "Bend +/-",  "Knee A",     "Knee B",     "Knee Up",
    "Knee +/-",  "Flip",      "Mirror",    "Fold 1",    "Fold 2",    "Fold 1b",    "Fold 4",     "Crush",
    "Rectify",   "Low-pass",  "High-pass", "Shaper 1",  "Shaper 2",  "Shaper 3",   "Shaper 4",   "Shaper 5",
    "Shaper 6",  "Shaper 7",  "Shaper 8",  "Shaper 9",  "Shaper 10", "Shaper 11",  "Shaper 12",  "Shaper 13",
    "Shaper 14", "FM",        "PM",        "AM",        "Ring",
};

bool hasSuffix (const ParamDef& def, const char* suffix) { return juce::String (def.id).endsWith (suffix); }
} // namespace

juce::StringArray getParamChoices (const ParamDef& def)
{
    if (! def.stepped)
        return {};
    if (hasSuffix (def, "_shapeTab"))
        return juce::StringArray (shapeTabs, (int) std::size (shapeTabs));
    if (hasSuffix (def, "Mode") && juce::String (def.id).contains ("_warp"))
        return juce::StringArray (warpModes, (int) std::size (warpModes));
    if (hasSuffix (def, "Source"))
    {
        // A warp slot reads oscillator 0..7; any other source is the oscillator's own output.
        juce::StringArray sources;
        for (int n = 1; n <= 8; ++n)
            sources.add ("Osc " + juce::String (n));
        for (int n = 8; n <= 15; ++n)
            sources.add (n == 8 ? juce::String ("Own output") : "Own output (" + juce::String (n) + ")");
        return sources;
    }
    // Mode 33's phase modulation grows with the modulator's level only at 1.
    if (hasSuffix (def, "FmScaling"))
        return { "Off", "By the input's level", "Off (2)" };
    if (def.min == 0.0f && def.max == 1.0f)
        return { "Off", "On" };
    return {};
}

juce::String getParamTitle (const ParamDef& def)
{
    static constexpr std::pair<const char*, const char*> sections[] {
        { "osc", "Osc " }, { "flt", "Filter " }, { "env", "Env " }, { "lfo", "LFO " }, { "amp", "Amp" }, { "master", "Master" },
    };
    const juce::String group (def.group);
    for (const auto& [prefix, title] : sections)
        if (group.startsWith (prefix))
            return title + group.substring ((int) std::strlen (prefix)) + " " + def.name;
    return def.name;
}

namespace
{
// A parameter that gives the host its long title when the host has room for it ("Osc 1 Level")
// and its short name otherwise ("Level"), so flat lists tell the nine levels apart.
template <typename Base>
class TitledParameter : public Base
{
public:
    template <typename... Args>
    TitledParameter (juce::String longTitle, juce::String shortForm, Args&&... args)
        : Base (std::forward<Args> (args)...), title (std::move (longTitle)), shortName (std::move (shortForm))
    {
    }

    juce::String getName (int maximumStringLength) const override
    {
        if (title.length() <= maximumStringLength)
            return title;
        if (this->name.length() > maximumStringLength && shortName.isNotEmpty() && shortName.length() <= maximumStringLength)
            return shortName;
        return Base::getName (maximumStringLength);
    }

private:
    juce::String title, shortName;
};

// An integer parameter that tells the host it moves in whole steps (a VST3 step count).
class SteppedParameter final : public TitledParameter<juce::AudioParameterInt>
{
public:
    using TitledParameter<juce::AudioParameterInt>::TitledParameter;
    bool isDiscrete() const override { return true; }
};

// The name for a host that gives eight characters or fewer, where the row's own is longer and
// cut short would read like another's: "W1 Sprd", "W1 Src", "W Cross". Empty for other rows.
juce::String shortNameOf (const ParamDef& def)
{
    const juce::String id (def.id);
    const auto warp = id.fromFirstOccurrenceOf ("_warp", false, false);
    if (warp == "CrossRange")
        return "W Cross";
    for (const auto& field : warpFields)
        if (warp.length() > 1 && warp.substring (1) == field.idSuffix)
            return "W" + warp.substring (0, 1) + field.shortSuffix;
    return {};
}

// The value a parameter holds, as the parameter tree gives it back: its state stores the value,
// and a write of the state (an Undo, a restore) reaches the parameter through its normalised form.
// Float rounding in a skewed range can move a value on that trip (a Release of 0.2 s comes back as
// 0.19999994, then as 0.1999999), and a value that moves makes the tree's next flush a change of
// its own: after an Undo, one that drops every Redo step. So each value is snapped to one the trip
// leaves as it is (or, where the trip alternates between two, to the smaller): every value the
// parameter can hold then comes back unchanged.
float roundTripStable (const juce::NormalisableRange<float>& plain, float value)
{
    const auto trip = [&plain] (float v) { return juce::jlimit (plain.start, plain.end, plain.convertFrom0to1 (plain.convertTo0to1 (v))); };
    std::array<float, 9> seen {};
    seen[0] = juce::jlimit (plain.start, plain.end, value);
    for (size_t i = 0; i + 1 < seen.size(); ++i)
    {
        const float next = trip (seen[i]);
        if (next == seen[i])
            return next;
        for (size_t j = 0; j < i; ++j)
            if (seen[j] == next)
                return *std::min_element (seen.begin() + (std::ptrdiff_t) j, seen.begin() + (std::ptrdiff_t) i + 1);
        seen[i + 1] = next;
    }
    return seen.back();
}

// The skewed range with its values snapped so; its skew stays readable for the editors.
juce::NormalisableRange<float> parameterRange (const ParamDef& def)
{
    const juce::NormalisableRange<float> plain (def.min, def.max, 0.0f, skewForCurveKind (def.curveKind), false);
    juce::NormalisableRange<float> range (
        def.min, def.max, [plain] (float, float, float proportion) { return plain.convertFrom0to1 (proportion); },
        [plain] (float, float, float value) { return plain.convertTo0to1 (value); },
        [plain] (float, float, float value) { return roundTripStable (plain, value); });
    range.skew = plain.skew;
    return range;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamDef& def)
{
    const juce::ParameterID paramId { def.id, 1 };
    const juce::String label (def.unit != nullptr ? def.unit : "");

    if (def.stepped)
        return std::make_unique<SteppedParameter> (getParamTitle (def), shortNameOf (def), paramId, def.name, (int) def.min, (int) def.max,
                                                   (int) def.def, juce::AudioParameterIntAttributes().withLabel (label));

    return std::make_unique<TitledParameter<juce::AudioParameterFloat>> (getParamTitle (def), shortNameOf (def), paramId, def.name, parameterRange (def), def.def,
                                                                         juce::AudioParameterFloatAttributes().withLabel (label));
}

bool isWarpRow (const ParamDef& def) { return juce::String (def.id).contains ("_warp"); }

// The host's group of a row: its section ("osc3" -> "Oscillator 3"), and for an oscillator's
// warp rows a group of their own, because they follow all other rows in the table.
std::pair<juce::String, juce::String> hostGroupOf (const ParamDef& def)
{
    static constexpr std::pair<const char*, const char*> sections[] {
        { "osc", "Oscillator " }, { "flt", "Filter " }, { "env", "Envelope " },
        { "lfo", "LFO " },        { "amp", "Amp" },     { "master", "Master" },
    };

    const juce::String group (def.group);
    juce::String name = group;
    for (const auto& [prefix, title] : sections)
        if (group.startsWith (prefix))
            name = title + group.substring ((int) std::strlen (prefix));

    if (isWarpRow (def))
        return { group + "_warp", name + " Warp" };
    return { group, name };
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Each run of rows of one host group becomes a group, in table order: the parameters keep the
    // table's flat order, which hosts and stored states rely on.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    std::unique_ptr<juce::AudioProcessorParameterGroup> run;

    for (const auto& def : getParamDefs())
    {
        const auto [id, name] = hostGroupOf (def);
        if (run == nullptr || run->getID() != id)
        {
            if (run != nullptr)
                layout.add (std::move (run));
            run = std::make_unique<juce::AudioProcessorParameterGroup> (id, name, " | ");
        }
        run->addChild (makeParameter (def));
    }

    if (run != nullptr)
        layout.add (std::move (run));
    return layout;
}
} // namespace lumivarex
