/*
 * Plays a chord through a fresh plug-in instance and measures what comes out. playChord sets up
 * the patch, prepares the instance, renders block by block with the notes placed at exact samples,
 * and returns both channels with the number of runaway reports. The ChordTake methods then measure
 * a whole take or a stretch of it, and differenceOf compares two takes sample by sample.
 */
#include "support/ChordTakes.h"

#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumivarex::test
{
std::vector<int> fullChord() { return { 45, 52, 57, 60, 64, 69, 72, 76 }; }

double ChordTake::peak() const { return std::max (test::peak (left), test::peak (right)); }

namespace
{
std::pair<size_t, size_t> span (size_t length, double from, double to, double rate)
{
    // Both ends are clamped to the take and never cross. At 48000 Hz with 24000 samples, 0.1 to -1
    // gives 4800 to 24000; an end before the start gives an empty span.
    const size_t a = std::min (length, (size_t) std::max (0.0, from * rate));
    const size_t b = to < 0.0 ? length : std::min (length, (size_t) std::max (0.0, to * rate));
    return { a, std::max (a, b) };
}
} // namespace

double ChordTake::peakBetween (double from, double to, double rate) const
{
    const auto [a, b] = span (left.size(), from, to, rate);
    return std::max (test::peak (left.data() + a, b - a), test::peak (right.data() + a, b - a));
}

double ChordTake::rmsBetween (double from, double to, double rate) const
{
    const auto [a, b] = span (left.size(), from, to, rate);
    const double l = test::rms (left.data() + a, b - a), r = test::rms (right.data() + a, b - a);
    // Averages the power of the two channels, not their levels: 0.3 and 0.1 give the root of 0.05,
    // about 0.224.
    return std::sqrt (0.5 * (l * l + r * r));
}

bool ChordTake::clean() const { return checkSamples (left).clean() && checkSamples (right).clean(); }

ChordTake playChord (NodePlace place, const std::vector<NodeRecord>& nodes, const ChordPlay& play)
{
    // The instance is prepared for the largest block it will be given, so no entry of the schedule
    // exceeds what it was told to expect.
    const int largest = play.schedule.empty() ? play.block : *std::max_element (play.schedule.begin(), play.schedule.end());
    ProcessorRig rig (play.rate, largest, false);
    if (nodes.empty())
    {
        rig.setParameter ("osc_1_phaseRand", 0.0f);
        rig.edge ("osc-0", "master-out");
        rig->model().compileGraphPlan();
    }
    else
    {
        placeNodes (rig, place, nodes);
    }
    rig.setParameter ("osc_1_shapeTab", (float) play.shapeTab);
    if (play.setUp)
        play.setUp (rig);
    rig->prepareToPlay (play.rate, largest);   // as a host does after loading the state
    // Reports made during set-up are subtracted at the end, so only those from the rendering
    // count.
    const uint32_t before = rig->engine().runawayReports.count();

    ChordTake take;
    // With the defaults this is 24000 samples, with the release at 14400. 47 blocks of 512 give
    // 24064, so the buffers reserve one extra block and are trimmed afterwards.
    const size_t length = (size_t) std::max (0, play.noteAt) + (size_t) std::ceil ((play.holdSeconds + play.tailSeconds) * play.rate);
    const size_t on = (size_t) std::max (0, play.noteAt);
    const size_t off = on + (size_t) std::lround (play.holdSeconds * play.rate);
    take.left.reserve (length + (size_t) largest);
    take.right.reserve (length + (size_t) largest);
    for (size_t k = 0; take.left.size() < length; ++k)
    {
        const int block = play.schedule.empty() ? play.block : play.schedule[k % play.schedule.size()];
        const size_t start = take.left.size();
        juce::MidiBuffer midi;
        for (const int note : play.notes)
        {
            // An event goes into the one block that contains its sample, at its offset there: a
            // release at 14400 falls in the block starting at 14336, at offset 64.
            if (on >= start && on < start + (size_t) block)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, play.velocity), (int) (on - start));
            if (off >= start && off < start + (size_t) block)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), (int) (off - start));
        }
        rig.render (midi, &take.left, &take.right, block);
    }
    take.left.resize (length);
    take.right.resize (length);
    take.runaways = rig->engine().runawayReports.count() - before;
    return take;
}

TakeDifference differenceOf (const ChordTake& a, const ChordTake& b)
{
    TakeDifference d;
    const size_t n = std::min (a.left.size(), b.left.size());
    // The common length stands for "no difference yet", which is also the answer when the takes
    // are equal.
    d.first = n;
    for (size_t i = 0; i < n; ++i)
        for (const double x : { (double) a.left[i] - b.left[i], (double) a.right[i] - b.right[i] })
        {
            if (x != 0.0 && d.first == n)
                d.first = i;
            // A NaN compares false with everything, so it is tested for by itself. It is recorded
            // as 1.0e30 to fail any sensible limit, and a later non-finite sample moves the
            // position on.
            if (std::abs (x) > d.largest || ! std::isfinite (x))
            {
                d.largest = std::isfinite (x) ? std::abs (x) : 1.0e30;
                d.at = i;
            }
        }
    return d;
}

KnobModSettings triangleLfo (float intervalMs, float weight, bool global)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeLfo;
    m.weight = weight;
    m.intervalMs = intervalMs;
    m.globalMode = global;
    m.shapeTab = KnobModSettings::shapeCustom;
    m.points[0] = { 0.0f, 0.0f };
    m.points[1] = { 50.0f, 100.0f };
    m.points[2] = { 100.0f, 0.0f };
    m.setPointCount (3);
    return m;
}
} // namespace lumivarex::test
