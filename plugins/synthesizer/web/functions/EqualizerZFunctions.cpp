/*
 * Gives the page control of an equaliser node: its bands, analyser settings and overall settings.
 * Bands lie in a fixed array of which the first usedBandCount() are in use, and adding, removing
 * or applying matched bands keeps that run free of gaps. Calls about one band go through bandEdit,
 * which checks the index before the change runs, while settings of the whole node come from rule
 * tables. Each edit returns a NodeEditResult that marks failure, success, returned data or a pure
 * read.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "web/JsonValues.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily eqz { findEqzNode, "EQ-Z node not found" };

/** A band as a newly made node holds it; the fresh-band functions say whether it is on. */
EqZBand freshBand (bool enabled)
{
    EqZBand band;
    band.enabled = enabled;
    return band;
}

/** An edit of the band in use that "bandIndex" names (absent: band 0). */
NodeEdit bandEdit (std::function<void (NodeRecord& node, int band, const juce::DynamicObject& args)> change)
{
    // The change is moved into the returned edit, which outlives this call and must own what it
    // runs.
    return [change = std::move (change)] (NodeRecord& node, const juce::DynamicObject& args)
    {
        // The full int range is passed so that no limit pulls a wrong index onto a real band; the
        // test below rejects it instead.
        const auto index = readPageInteger (args.getProperty ("bandIndex"), std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max());
        // With three bands in use, 0 to 2 pass, while -1 and 3 fail. Changes may therefore index
        // the array without a check, and can rely on at least one band being in use.
        if (! index.has_value() || *index < 0 || *index >= node.usedBandCount())
            return NodeEditResult::failed ("bandIndex out of range");
        change (node, *index, args);
        return NodeEditResult::ok();
    };
}

/** Keys of a band that the page may set, each applied only when present. */
NodeEdit bandKeys (std::vector<FieldRule<EqZBand>> rules)
{
    // The edit owns its rules, since the lists written at registration are temporary. A call with
    // none of the keys changes nothing and still succeeds.
    return bandEdit ([rules = std::move (rules)] (NodeRecord& node, int band, const juce::DynamicObject& args)
                     { applyPresentKeys (node.bands[band], rules, args); });
}

/** A number of a matched band: the entry's value, `absent` when the entry has none; a value
    that is not finite leaves the band's own. */
void readMatchedValue (const juce::var& entry, const char* key, float absent, float& field)
{
    // An entry that is no object counts as one without the key. So an entry lacking "q" sets Q to
    // 1, while one whose "q" is not finite keeps the Q this slot held before.
    const auto* object = entry.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (key))
        field = absent;
    else if (const auto v = readPageNumber (object->getProperty (key)))
        field = *v;
}

NodeEditResult addBand (NodeRecord& node, const juce::DynamicObject& args)
{
    // The count is also the index of the first free slot: with three bands in use, the new one
    // goes to index 3, the count becomes 4 and the page is told bandIndex 3. The limit must be
    // tested before that slot is written.
    const int n = node.usedBandCount();
    if (n >= EqualizerZBlock::maxBands)
        return NodeEditResult::failed ("max bands reached");

    // The fresh band already holds 1000 Hz, 0 dB and Q 1: a frequency or Q of 0 or less, and
    // any value that is not finite, keeps them.
    auto& band = node.bands[n] = freshBand (true);
    applyKey (band, { "shape", &EqZBand::shape, 0, 22 }, args);
    if (const auto f = readPageNumber (args.getProperty ("freqHz")); f.has_value() && *f > 0.0f)
        band.freqHz = *f;
    // Zero and negative gains are valid, so unlike frequency and Q this has no test for being
    // above 0.
    if (const auto g = readPageNumber (args.getProperty ("gainDb")))
        band.gainDb = *g;
    if (const auto q = readPageNumber (args.getProperty ("q")); q.has_value() && *q > 0.0f)
        band.q = *q;

    // Raised after the slot is filled, so the count does not cover a band still being set up.
    node.setBandCount (n + 1);
    return NodeEditResult::withData (makeJsonObject ({ { "bandIndex", n } }));
}

void removeBand (NodeRecord& node, int index, const juce::DynamicObject&)
{
    // Later bands move down one place. Removing index 1 of four copies band 2 to 1 and band 3 to
    // 2, makes slot 3 a fresh disabled band and sets the count to 3. Indexes the page holds for
    // bands after the removed one are then one too high.
    const int count = node.usedBandCount();
    for (int k = index; k < count - 1; ++k)
        node.bands[k] = node.bands[k + 1];
    node.bands[count - 1] = freshBand (false);
    node.setBandCount (count - 1);
}

NodeEditResult applyMatchedBands (NodeRecord& node, const juce::DynamicObject& args)
{
    // Null when the key is absent or holds something other than an array. An empty array is
    // accepted and leaves the node with no bands in use.
    const auto* entries = args.getProperty ("bands").getArray();
    if (entries == nullptr)
        return NodeEditResult::failed ("missing bands array");

    // Entries beyond maxBands are dropped without an error. The list replaces the bands from slot
    // 0 on, but each slot keeps its route, saturation, solo and dynamic settings, because just the
    // on flag, shape, frequency, gain and Q are written.
    const int count = std::min (entries->size(), EqualizerZBlock::maxBands);
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries->getReference (k);
        auto& band = node.bands[k];
        band.enabled = true;
        const auto* object = entry.getDynamicObject();
        applyFieldRule (band, { "shape", &EqZBand::shape, 0, 22 }, object != nullptr ? object->getProperty ("shape") : juce::var());
        readMatchedValue (entry, "freqHz", 1000.0f, band.freqHz);
        readMatchedValue (entry, "gainDb", 0.0f, band.gainDb);
        readMatchedValue (entry, "q", 1.0f, band.q);
    }
    node.setBandCount (count);
    return NodeEditResult::ok();
}

NodeEditResult listBands (NodeRecord& node, const juce::DynamicObject&)
{
    // The keys are those applyMatchedBands reads, so the page can send this list back as it is or
    // with changed values.
    juce::Array<juce::var> bands;
    for (int k = 0; k < node.usedBandCount(); ++k)
    {
        const auto& band = node.bands[k];
        bands.add (JsonObjectWriter()
                       .add ("shape", band.shape)
                       .add ("freqHz", band.freqHz)
                       .add ("gainDb", band.gainDb)
                       .add ("q", band.q)
                       .toVar());
    }
    return NodeEditResult::readOnly (makeJsonObject ({ { "bands", std::move (bands) } }));
}

NodeEditResult dynamicMeters (NodeRecord& node, const juce::DynamicObject&)
{
    // No meter is kept per band: every band in use reads 0 dB of reduction.
    juce::Array<juce::var> reductions;
    for (int k = 0; k < node.usedBandCount(); ++k)
        reductions.add (0.0);
    return NodeEditResult::readOnly (makeJsonObject ({ { "gainReductionDb", std::move (reductions) } }));
}
} // namespace

void addEqualizerZFunctions (NativeFunctionRegistry& table)
{
    addNodeFunction (table, "eqzAddBand", eqz, addBand);
    addNodeFunction (table, "eqzRemoveBand", eqz, bandEdit (removeBand));
    // Frequency, gain and Q are stored as they come; the engine limits them where it designs.
    addNodeFunction (table, "eqzSetBand", eqz,
                     bandKeys ({ { "freqHz", &EqZBand::freqHz },
                                 { "gainDb", &EqZBand::gainDb },
                                 { "q", &EqZBand::q },
                                 { "shape", &EqZBand::shape, 0, 22 },
                                 { "route", &EqZBand::route, 0, 2 } }));
    addNodeFunction (table, "eqzSetBandEnable", eqz,
                     bandEdit ([] (NodeRecord& node, int band, const juce::DynamicObject& args)
                               { applyKey (node.bands[band], { "enabled", &EqZBand::enabled }, args); }));
    addNodeSetters (table, eqz,
                    { { "eqzSetChannelMode", { "mode", &NodeRecord::channelMode, 0, 1 } },
                      { "eqzSetAnalyzerMode", { "mode", &NodeRecord::analyzerMode, 0, 3 } } });
    // One function carries five keys here, where addNodeSetters gives each function a single key.
    addNodeMultiSetter (table, "eqzSetAnalyzerCfg", eqz,
                        { { "fftSize", &NodeRecord::fftSize, 0, 4 },
                          { "fftWindow", &NodeRecord::fftWindow, 0, 4 },
                          { "smoothing", &NodeRecord::smoothing, 0, 3 },
                          { "average", &NodeRecord::average, 0, 4 },
                          { "peakHold", &NodeRecord::peakHold } });
    // Output gain has no limits of its own. Its last value, 3, stands where the setters further
    // down give 0 to 2, so it takes the generic parameter after theirs.
    addNodeSetters (table, eqz,
                    { { "eqzSetBypass", { "bypass", &NodeRecord::bypassed } },
                      { "eqzSetOutputGain", { "gainDb", &NodeRecord::outputGainDb, -NodeFieldRule::unlimited, NodeFieldRule::unlimited, 3 } } });
    addNodeFunction (table, "eqzSetBandSaturation", eqz,
                     bandKeys ({ { "enabled", &EqZBand::saturationEnable },
                                 { "amount", &EqZBand::saturationAmount },
                                 { "asymmetry", &EqZBand::saturationAsymmetry } }));
    // The solo frequency, gain and Q have fields of their own, so setting them leaves the band's
    // normal values untouched.
    addNodeFunction (table, "eqzSetBandSolo", eqz,
                     bandKeys ({ { "mode", &EqZBand::solo, 0, 2 },
                                 { "altFreq", &EqZBand::altSoloFreq },
                                 { "altGain", &EqZBand::altSoloGain },
                                 { "altQ", &EqZBand::altSoloQ } }));
    // A call that sends just "thresholdDb" changes the threshold and leaves the other four as they
    // are.
    addNodeFunction (table, "eqzSetBandDynamic", eqz,
                     bandKeys ({ { "enabled", &EqZBand::dynamicEnable },
                                 { "thresholdDb", &EqZBand::dynamicThresholdDb },
                                 { "attackMs", &EqZBand::dynamicAttackMs },
                                 { "releaseMs", &EqZBand::dynamicReleaseMs },
                                 { "ratio", &EqZBand::dynamicRatio } }));
    // Boost/flatten, narrow/widen and phase are mirrored in generic parameters 0 to 2, where
    // knob modulations move them.
    addNodeSetters (table, eqz,
                    { { "eqzSetEqualizerLinked", { "linked", &NodeRecord::equalizerLinked } },
                      { "eqzSetPhase", { "phasePct", &NodeRecord::phasePct, 0.0f, 100.0f, 2 } },
                      { "eqzSetOversample", { "enabled", &NodeRecord::oversampleEnable } },
                      { "eqzSetBoostFlatten", { "pct", &NodeRecord::boostFlattenPct, 0.0f, 200.0f, 0 } },
                      { "eqzSetNarrowWiden", { "pct", &NodeRecord::narrowWidenPct, 0.0f, 200.0f, 1 } } });
    addNodeFunction (table, "eqzMatchEqAnalyze", eqz, listBands);
    addNodeFunction (table, "eqzMatchEqApply", eqz, applyMatchedBands);
    // The band keeps its index and is switched on, even if it was off, and the count stays the
    // same. The whole band is replaced, so route, saturation, solo and dynamic settings return to
    // their defaults too.
    addNodeFunction (table, "eqzResetBand", eqz,
                     bandEdit ([] (NodeRecord& node, int band, const juce::DynamicObject&) { node.bands[band] = freshBand (true); }));
    addNodeFunction (table, "eqzGetDynamicMeters", eqz, dynamicMeters);
}
} // namespace lumivarex
