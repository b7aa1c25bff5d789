#include "dsp/creative/HumanHarmonyEngine.h"

#include "dsp/blocks/RestHash.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace lumivarex
{
namespace
{
using creative::finiteOrZero;
using creative::stateValue;
constexpr int maxMarks = HumanHarmonyEngine::maxMarks;
constexpr int numVoices = HumanHarmonyEngine::numVoices;
constexpr int windowLast = 2048;   // the grain window has 2049 values
constexpr int maxGrainsPerCall = 96;
constexpr int ringSize = HumanHarmonyEngine::ringSize;   // samples of rings and voice buffers up to 48 kHz
constexpr int analysisWindow = 1024;                      // analysis samples each difference sums
constexpr int maxLag = 1280;                              // analysis samples of the longest period sought
constexpr double lowestPitch = 38.0, highestPitch = 1100.0;   // Hz the estimate finds
constexpr double lowestVoice = 24.0, highestVoice = 6000.0;   // Hz a voice sings
constexpr double weaklyPeriodicLowest = 65.0;                 // Hz
constexpr int analysisRingSize = 4096;   // holds the longest frame, analysisWindow + maxLag
constexpr int64_t analysisMask = analysisRingSize - 1;
static_assert (analysisWindow + maxLag <= analysisRingSize);

inline float coefficientFor (double seconds, double rate) noexcept { return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate))); }
inline int64_t distance (int64_t a, int64_t b) noexcept { return a > b ? a - b : b - a; }

/** Input samples averaged into one analysis sample: 48 kHz or less is analysed. */
int decimationFor (double rate) noexcept
{
    int d = 1;
    while (rate / d > 48000.5 && d < 64)
        d *= 2;
    return d;
}

/** Sum of (a[j] - b[j])^2 over the analysis window, in eight lanes so that it vectorises. */
float squaredDifference (const float* a, const float* b) noexcept
{
    float lanes[8] {};
    for (int j = 0; j < analysisWindow; j += 8)
        for (int l = 0; l < 8; ++l)
        {
            const float d = a[j + l] - b[j + l];
            lanes[l] += d * d;
        }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}
} // namespace

struct HumanHarmonyEngine::Buffers
{
    // Sizes for the rate: every limit is a time, so that each rate sings the same notes.
    int ringLength = ringSize;
    int64_t ringMask = ringSize - 1;
    int decimation = 1;       // the estimate runs on the input averaged down to 48 kHz or less
    int longestHalf = 622;    // a grain's half, so that the grain is laid whole before it is heard

    int64_t analysisCount = 0;   // analysis samples written
    float decimationSum = 0.0f;
    int decimationFill = 0;
    int64_t readTime = 0;        // where the voices are read this sample: no grain lands before it

    // Rings of the input and the voice buffers: ringLength samples each (at least).
    SampleVector input, lowPassed, voices;
    std::array<float, analysisRingSize> analysis {};              // input averaged to the analysis rate
    std::array<float, maxLag + 1> normalised {};                  // c(k) of the last estimate
    std::array<float, analysisWindow + maxLag> frame {};          // the estimate's input, oldest first
    std::array<float, windowLast + 1> window {};                  // raised cosine, 1 down to 0
    Mark marks[maxMarks];
    bool written = false;   // rings or voice buffers hold something since the last clear

    float* voice (int slot, int length) noexcept { return voices.data() + static_cast<size_t> (slot) * static_cast<size_t> (length); }
};

HumanHarmonyEngine::HumanHarmonyEngine() noexcept = default;
HumanHarmonyEngine::~HumanHarmonyEngine() = default;
HumanHarmonyEngine::HumanHarmonyEngine (HumanHarmonyEngine&&) noexcept = default;
HumanHarmonyEngine& HumanHarmonyEngine::operator= (HumanHarmonyEngine&&) noexcept = default;

bool HumanHarmonyEngine::needsAllocation (double rate) const noexcept
{
    const auto length = static_cast<size_t> (ringSize * decimationFor (rate > 0.0 ? rate : 48000.0));
    return buffers == nullptr || buffers->input.size() < length;
}

void HumanHarmonyEngine::prepare (double newSampleRate)
{
    if (buffers == nullptr)
        buffers = std::make_unique<Buffers>();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const double r = sampleRate;
    auto& b = *buffers;
    b.decimation = decimationFor (r);
    b.ringLength = ringSize * b.decimation;
    b.ringMask = b.ringLength - 1;
    if (b.input.size() < static_cast<size_t> (b.ringLength))
    {
        zeroSamples (b.input, static_cast<size_t> (b.ringLength));
        zeroSamples (b.lowPassed, static_cast<size_t> (b.ringLength));
        zeroSamples (b.voices, static_cast<size_t> (numVoices * b.ringLength));
    }
    analysisLength = std::clamp (static_cast<int> (0.026 * r), 512, b.ringLength / 2);
    b.longestHalf = (analysisLength - 4) / 2;
    attack = coefficientFor (0.02, r);
    voicedFade = coefficientFor (0.006, r);
    gateRise = coefficientFor (0.003, r);
    gateFall = coefficientFor (0.06, r);
    gateFollow = coefficientFor (0.015, r);
    release = coefficientFor (0.15, r);
    crossfadeStep = static_cast<float> (1.0 / std::max (0.015 * r, 1.0));
    for (int i = 0; i <= windowLast; ++i)
        buffers->window[(size_t) i] = static_cast<float> ((std::cos (M_PI * i / windowLast) + 1.0) / 2.0);
    buffers->written = true;
    reset();
}

void HumanHarmonyEngine::freeVoice (Voice& v) noexcept
{
    v = Voice {};
}

void HumanHarmonyEngine::reset() noexcept
{
    if (buffers != nullptr)
    {
        clearSamples (buffers->input);
        clearSamples (buffers->lowPassed);
        clearSamples (buffers->voices);
        if (buffers->written)
            buffers->analysis.fill (0.0f);
        buffers->written = false;
    }
    sampleCount = 0;
    if (buffers != nullptr)
    {
        buffers->analysisCount = 0;
        buffers->decimationSum = 0.0f;
        buffers->decimationFill = 0;
    }
    for (auto& v : voices)
        freeVoice (v);
    activeCount = 0;
    wantedCount = 0;
    waitingNotes = false;

    lowPassed = 0.0f;
    lowPassCoefficient = static_cast<float> (1.0 - std::pow (0.92, 48000.0 / sampleRate));   // 0.08 at 48 kHz
    pitchCounter = 0;
    voiced = false;
    voicedChanges = 0;
    lastAccepted = 0.0f;
    rejections = glideSteps = 0;
    std::fill (std::begin (history), std::end (history), 0.0f);
    currentPitch = 0.0f;
    aperiodicity = 1.0f;
    newestMark = -1;
    markCount = 0;
    lastMark = markBefore = -1;
    lastSound = -1;

    unvoicedMix = 1.0f;
    gateEnvelope = 0.0f;
    gateOpen = false;
    gateGain = 1.0f;
    soundingCount = 0;
}

//======================================================================================
// Notes

void HumanHarmonyEngine::setTargetNotes (const int32_t* notes, int count) noexcept   // audio thread
{
    count = notes == nullptr ? 0 : std::clamp (count, 0, numVoices);
    int32_t wanted[numVoices];
    std::copy (notes, notes + count, wanted);
    std::copy (wanted, wanted + count, wantedNotes);
    wantedCount = count;

    auto isWanted = [&] (int32_t note)
    {
        for (int i = 0; i < count; ++i)
            if (wanted[i] == note)
                return true;
        return false;
    };
    for (auto& v : voices)
        if (v.note >= 0 && ! v.releasing && ! isWanted (v.note))
        {
            v.releasing = true;
            v.target = 0.0f;
        }

    waitingNotes = false;
    for (int i = 0; i < count; ++i)
    {
        const int32_t note = wanted[i];
        if (note < 0)
            continue;   // -1 marks a free voice
        Voice* holder = nullptr;
        Voice* freeSlot = nullptr;
        for (auto& v : voices)
        {
            if (v.note == note)
            {
                holder = &v;
                break;
            }
            if (freeSlot == nullptr && v.note < 0)
                freeSlot = &v;
        }
        if (holder != nullptr)
        {
            if (holder->releasing)
            {
                holder->releasing = false;
                holder->target = 1.0f;
            }
            continue;
        }
        if (freeSlot == nullptr)
        {
            waitingNotes = true;   // every voice is busy: this note waits for one to end
            continue;
        }
        freeVoice (*freeSlot);
        freeSlot->note = note;
        freeSlot->target = 1.0f;
        freeSlot->period = sampleRate / std::clamp (440.0 * std::exp2 ((note - 69) / 12.0), lowestVoice, highestVoice);
        if (buffers != nullptr)
        {
            float* buffer = buffers->voice (static_cast<int> (freeSlot - voices), buffers->ringLength);
            std::fill (buffer, buffer + buffers->ringLength, 0.0f);
        }
    }
    updateActiveVoices();
}

void HumanHarmonyEngine::retryTargetNotes() noexcept   // audio thread
{
    int32_t notes[numVoices];
    const int count = wantedCount;
    std::copy (wantedNotes, wantedNotes + count, notes);
    setTargetNotes (notes, count);
}

void HumanHarmonyEngine::updateActiveVoices() noexcept   // audio thread
{
    activeCount = 0;
    for (int i = 0; i < numVoices; ++i)
        if (voices[i].note >= 0 && ! voices[i].releasing)
            activeList[activeCount++] = i;
    // Lowest note first (stable, at most 16 entries).
    for (int i = 1; i < activeCount; ++i)
    {
        const int32_t slot = activeList[i];
        int j = i;
        for (; j > 0 && voices[activeList[j - 1]].note > voices[slot].note; --j)
            activeList[j] = activeList[j - 1];
        activeList[j] = slot;
    }
    for (int i = 0; i < activeCount; ++i)
    {
        Voice& v = voices[activeList[i]];
        if (v.outputPosition == i)
            continue;
        if (v.outputPosition >= 0)
        {
            v.previousPosition = v.outputPosition;
            v.crossfade = 0.0f;
        }
        else
        {
            v.previousPosition = -1;
            v.crossfade = 1.0f;
        }
        v.outputPosition = i;
    }
}

//======================================================================================
// Analysis

float HumanHarmonyEngine::estimatePitch() noexcept   // audio thread
{
    if (buffers == nullptr)
        return 0.0f;
    auto& b = *buffers;
    const double r = sampleRate / b.decimation;   // the analysis rate
    const int64_t analysisCount = b.analysisCount;
    int m0 = static_cast<int> (r / highestPitch);
    if (m0 < 3)
        m0 = 2;
    const int m1 = std::min (static_cast<int> (r / lowestPitch), maxLag);
    const int frame = analysisWindow + m1;
    // A silent frame has no pitch (every normalised difference is 1): skip the work.
    if (analysisCount < frame || lastSound < analysisCount - frame || m0 >= m1)
        return 0.0f;

    const int64_t start = analysisCount - frame;
    for (int j = 0; j < frame; ++j)
        b.frame[(size_t) j] = b.analysis[(size_t) ((start + j) & analysisMask)];

    // Cumulative-mean-normalised difference: c(k) = k d(k) / (d(1) + ... + d(k)).
    float* c = b.normalised.data();
    c[0] = 1.0f;
    double running = 0.0;
    for (int k = 1; k <= m1; ++k)
    {
        const double d = squaredDifference (b.frame.data(), b.frame.data() + k);
        running += d;
        const double value = running > 0.0 ? k * d / running : 1.0;
        c[k] = std::isfinite (value) ? static_cast<float> (value) : 1.0f;
    }

    // The first dip below 0.15, followed to its minimum; else the deepest value if not above 0.55.
    int k = -1;
    for (int i = m0; i <= m1; ++i)
        if (c[i] < 0.15f)
        {
            k = i;
            while (k + 1 <= m1 && c[k + 1] < c[k])
                ++k;
            break;
        }
    if (k < 0)
    {
        // Weakly periodic input is trusted down to 65 Hz only: a lag of several of its periods
        // can dip deeper than the period itself.
        const int weakest = std::min (m1, static_cast<int> (r / weaklyPeriodicLowest));
        int best = m0;
        for (int i = m0 + 1; i <= weakest; ++i)
            if (c[i] < c[best])
                best = i;
        if (c[best] > 0.55f)
            return 0.0f;
        k = best;
    }
    if (k <= 0)
        return 0.0f;

    double lag = k;
    if (k > m0 && k < m1)
    {
        const double curvature = static_cast<double> (c[k - 1]) - 2.0 * c[k] + c[k + 1];
        if (std::fabs (curvature) > 1.0e-9)
            lag = k + (static_cast<double> (c[k - 1]) - c[k + 1]) * 0.5 / curvature;
    }
    aperiodicity = c[k];
    const double f = r / std::max (lag, 1.0);
    return f >= lowestPitch && f <= highestPitch ? static_cast<float> (f) : 0.0f;
}

void HumanHarmonyEngine::updatePitch() noexcept   // audio thread
{
    const float estimate = estimatePitch();
    const bool nowVoiced = estimate > 0.0f;
    if (nowVoiced != voiced)
    {
        if (++voicedChanges >= 2)
        {
            voiced = nowVoiced;
            voicedChanges = 0;
        }
    }
    else
    {
        voicedChanges = 0;
    }
    if (estimate <= 0.0f)
        return;   // silence or noise: pitch and marks stay where they were

    float e = lastAccepted;
    const float ratio = e > 0.0f ? estimate / e : 1.0f;
    const bool suspect = std::fabs (ratio - 2.0f) <= 0.36f || std::fabs (ratio - 0.5f) <= 0.09f
                         || std::fabs (ratio - 3.0f) <= 0.54f || std::fabs (ratio - 1.0f / 3.0f) <= 0.06f
                         || std::fabs (ratio - 1.0f) > 0.4f;
    if (e > 0.0f && aperiodicity > 0.25f && suspect && rejections < 3)
    {
        // Likely an octave error of weakly periodic input: keep the pitch, glide if it persists.
        ++rejections;
        glideSteps = 6;
    }
    else
    {
        if (glideSteps > 0 && e > 0.0f)
        {
            e = std::exp (std::log (e) + (std::log (estimate) - std::log (e)) / static_cast<float> (glideSteps + 1));
            --glideSteps;
        }
        else
        {
            e = estimate;
        }
        rejections = 0;
        lastAccepted = e;
    }
    if (e <= 0.0f)
        return;

    std::copy (history + 1, history + 5, history);
    history[4] = e;
    if (std::all_of (std::begin (history), std::end (history), [] (float h) { return h > 0.0f; }))
    {
        float sorted[5];
        std::copy (std::begin (history), std::end (history), sorted);
        std::nth_element (sorted, sorted + 2, sorted + 5);
        e = sorted[2];
    }
    currentPitch = e;
    lowPassCoefficient = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * std::clamp (1.4 * e, 150.0, 2200.0) / sampleRate));
}

void HumanHarmonyEngine::placeMarks() noexcept   // audio thread
{
    if (currentPitch <= 0.0f)
        return;   // no estimate yet
    const double r = sampleRate;
    const double period = std::min (std::max (r / currentPitch, r / highestPitch), r / lowestPitch);
    if (lastMark < 0)
        lastMark = sampleCount - static_cast<int64_t> (1.5 * period);

    auto& b = *buffers;
    const int64_t ringMask = b.ringMask;
    const int radius = std::max (static_cast<int> (0.12 * period), 1);
    const int64_t shortest = static_cast<int64_t> (0.9 * period), longest = static_cast<int64_t> (1.1 * period);
    while (sampleCount >= lastMark + static_cast<int64_t> (2.2 * period))
    {
        // The low-passed peak near one period on.
        const int64_t expected = lastMark + static_cast<int> (period + 0.5);
        int64_t best = expected - radius;
        float bestMagnitude = -1.0f;
        for (int64_t pos = expected - radius; pos <= expected + radius; ++pos)
        {
            const float magnitude = std::fabs (b.lowPassed[(size_t) (pos & ringMask)]);
            if (magnitude > bestMagnitude)
            {
                bestMagnitude = magnitude;
                best = pos;
            }
        }
        const int64_t step = std::clamp (best - lastMark, shortest, longest);
        if (markCount > 0)
            b.marks[newestMark].rightPeriod = static_cast<int32_t> (step);
        newestMark = (newestMark + 1) % maxMarks;
        Mark& m = b.marks[newestMark];
        m.position = lastMark + step;
        m.leftPeriod = m.rightPeriod = static_cast<int32_t> (step);
        m.voiced = voiced;
        m.period = static_cast<float> (period);
        m.unisonPeriod = 0;
        markCount = std::min (markCount + 1, maxMarks);
        markBefore = lastMark;
        lastMark = m.position;
    }
}

int HumanHarmonyEngine::findNearestMark (int64_t time) const noexcept   // audio thread
{
    if (markCount == 0 || buffers == nullptr)
        return -1;
    int best = -1;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < markCount; ++i)
    {
        const int index = (newestMark - i + maxMarks) % maxMarks;
        const Mark& m = buffers->marks[index];
        const int64_t d = distance (time, m.position);
        if (d < bestDistance)
        {
            best = index;
            bestDistance = d;
        }
        else if (static_cast<double> (time - m.position) > 4.0 * m.period)
        {
            break;
        }
    }
    return best;
}

int64_t HumanHarmonyEngine::getMarkPosition (int newestFirst) const noexcept
{
    if (buffers == nullptr || newestFirst < 0 || newestFirst >= markCount)
        return -1;
    return buffers->marks[(newestMark - newestFirst + maxMarks) % maxMarks].position;
}

//======================================================================================
// Resynthesis

float HumanHarmonyEngine::grainGain (Mark& mark, int period, double step, double half) const noexcept   // audio thread
{
    // A voice's grains overlap by how far its period differs from the input's: below the input
    // they leave gaps, above it neighbours hold the waveform at other phases and partly cancel.
    // Each grain is scaled so that its train carries the power the unison train (grains 1.25
    // periods wide, one period apart) gives on the same input: both trains are laid over the
    // input period before the mark, repeated, and measured over one of their steps.
    const auto& b = *buffers;
    const int64_t ringMask = b.ringMask;
    const float* input = b.input.data();
    const float* w = b.window.data();
    const int64_t start = mark.position - period;
    const auto x = [&] (int64_t i) { return input[(start + ((i % period) + period) % period) & ringMask]; };
    const auto trainPower = [&] (double h, double spacing)
    {
        const int length = std::max (1, static_cast<int> (std::llround (spacing)));
        double sum = 0.0;
        for (int t = 0; t < length; ++t)
        {
            double y = 0.0;
            for (auto k = static_cast<int64_t> (std::ceil ((t - h) / spacing)); k * spacing < t + h; ++k)
            {
                const int64_t centre = std::llround (k * spacing);
                const int index = static_cast<int> (windowLast * std::fabs (static_cast<double> (t - centre)) / h);
                y += w[std::clamp (index, 0, windowLast)] * x (t - centre);
            }
            sum += y * y;
        }
        return sum / length;
    };
    const double power = trainPower (half, step);
    if (mark.unisonPeriod != period)
    {
        mark.unisonPower = trainPower (static_cast<int> (1.25 * period + 0.5), period);
        mark.unisonPeriod = period;
    }
    const double unison = mark.unisonPower;
    // A train that cancels itself (a bare sine an octave up) is not raised beyond +12 dB.
    return power > 0.0 ? static_cast<float> (std::sqrt (unison / std::max (power, unison / 16.0))) : 1.0f;
}

void HumanHarmonyEngine::addGrain (float* buffer, int64_t centre, int64_t markPosition, int left, int right, float gain) noexcept   // audio thread
{
    if (left <= 0 || right <= 0)
        return;
    const auto& b = *buffers;
    const int64_t ringMask = b.ringMask;
    const float* input = b.input.data();
    const float* w = b.window.data();

    // Window index floor(2048 j / half) for j stepping by one, kept exactly without a division
    // per sample: whole part and remainder of 2048 / half.
    struct Stepper
    {
        int index, remainder, whole, part, half;
        Stepper (int start, int halfLength) noexcept
            : index (static_cast<int> (static_cast<int64_t> (windowLast) * start / halfLength)),
              remainder (static_cast<int> (static_cast<int64_t> (windowLast) * start % halfLength)),
              whole (windowLast / halfLength), part (windowLast % halfLength), half (halfLength) {}
        void up() noexcept
        {
            index += whole;
            if ((remainder += part) >= half)
                remainder -= half, ++index;
        }
        void down() noexcept
        {
            index -= whole;
            if ((remainder -= part) < 0)
                remainder += half, --index;
        }
    };

    // Nothing lands where the voice has been read already: it would be heard a whole ring later.
    const int64_t first = b.readTime - centre;

    // Left half, g = -left .. -1 (weight rising from 0), only input still in the ring.
    const int64_t oldest = sampleCount - b.ringLength;
    int g = static_cast<int> (std::clamp<int64_t> (std::max<int64_t> (oldest + 1 - markPosition, first), -left, 0));
    for (Stepper j (-g, left); g < 0; ++g, j.down())
        buffer[(centre + g) & ringMask] += gain * w[std::clamp (j.index, 0, windowLast)] * input[(markPosition + g) & ringMask];

    // Right half, k = 0 .. right - 1 (weight falling from 1), only input already written.
    const int last = static_cast<int> (std::min<int64_t> (right, sampleCount - markPosition));
    const int start = static_cast<int> (std::clamp<int64_t> (first, 0, right));
    Stepper k (start, right);
    for (int i = start; i < last; ++i, k.up())
        buffer[(centre + i) & ringMask] += gain * w[std::clamp (k.index, 0, windowLast)] * input[(markPosition + i) & ringMask];
}

void HumanHarmonyEngine::renderVoice (Voice& v, float* buffer, int64_t readTime) noexcept   // audio thread
{
    if (markCount == 0)
        return;   // nothing to resynthesise yet: the voice starts at the first mark
    auto& marks = buffers->marks;
    auto newer = [this] (int index) { return index == newestMark ? -1 : (index + 1) % maxMarks; };

    if (! v.started)
    {
        // Start on the mark nearest the read time, or the first one at or after it.
        int index = findNearestMark (readTime);
        if (marks[index].position < readTime)
            for (int j = newer (index); j >= 0; j = newer (j))
                if (marks[j].position >= readTime)
                {
                    index = j;
                    break;
                }
        v.synthesisTime = static_cast<double> (marks[index].position);
        v.markIndex = index;
        v.markPosition = marks[index].position;
        v.started = true;
    }

    const double r = sampleRate;
    const double period = v.period;
    // A grain is laid once the input under its right half is written and before the output
    // reaches its left half; the content may come from a period earlier than the grain's place.
    const int longestHalf = buffers->longestHalf;
    const int64_t horizon = sampleCount - longestHalf - 2;
    const int oldestMark = (newestMark - markCount + 1 + maxMarks) % maxMarks;

    for (int grain = 0; grain < maxGrainsPerCall && static_cast<double> (horizon) >= v.synthesisTime; ++grain)
    {
        const int64_t m = std::llround (v.synthesisTime);
        int index = v.markIndex >= 0 && marks[v.markIndex].position == v.markPosition ? v.markIndex : findNearestMark (m);
        if (index < 0)
            break;
        for (int next = newer (index); next >= 0 && distance (m, marks[next].position) <= distance (m, marks[index].position);
             next = newer (index))
            index = next;
        while (index != oldestMark && marks[index].position + longestHalf > sampleCount)
            index = (index - 1 + maxMarks) % maxMarks;
        Mark& mark = marks[index];
        v.markIndex = index;
        v.markPosition = mark.position;

        int left = mark.leftPeriod, right = mark.rightPeriod;
        const int own = std::max (1, (left + right) / 2);
        double step = 0.0;
        float gain = 1.0f;
        if (mark.voiced)
        {
            // Each half spans one input period, widened to 1.25 periods of the shorter of the
            // input's and the voice's, so that neighbours overlap. A half wider than that would
            // hold several input periods, and a voice below the input would keep the input's
            // own pitch.
            const auto half = [period] (int own) { return std::max ({ own, static_cast<int> (1.25 * std::min (period, static_cast<double> (own)) + 0.5), 1 }); };
            left = half (left);
            right = half (right);
            step = period;
        }
        else
        {
            step = mark.period > 1.0f ? mark.period : r / std::max (currentPitch, 40.0f);
        }
        left = std::min (left, longestHalf);
        right = std::min (right, longestHalf);
        if (mark.voiced)
            gain = grainGain (mark, own, step, 0.5 * (left + right));
        addGrain (buffer, m, mark.position, left, right, gain);
        v.synthesisTime += step;
    }
}

float HumanHarmonyEngine::softClip (float v) noexcept
{
    const float a = std::fabs (v);
    if (a <= 0.85f)
        return v;
    return std::copysign (0.85f + 0.15f * creative::tanhApprox ((a - 0.85f) / 0.15f), v);
}

void HumanHarmonyEngine::processSample (float inL, float inR, float& outL, float& outR, float* voiceLeft, float* voiceRight,
                                        int numOutputs) noexcept   // audio thread
{
    const int n = voiceLeft != nullptr && voiceRight != nullptr ? std::clamp (numOutputs, 0, numVoices) : 0;
    for (int i = 0; i < n; ++i)
        voiceLeft[i] = voiceRight[i] = 0.0f;
    if (creative::bypass (settings.hh_bypassed || buffers == nullptr, inL, inR, outL, outR))
        return;
    auto& b = *buffers;
    b.written = true;
    // A non-finite sample would stay in the rings for a long while; it is heard as silence.
    const float left = finiteOrZero (inL), right = finiteOrZero (inR);

    // Analysis: rings, pitch every 256 samples, marks.
    const float x = 0.5f * (left + right);
    const int64_t ringMask = b.ringMask;
    const size_t at = (size_t) (sampleCount & ringMask);
    b.input[at] = x;
    if (x != 0.0f)
        lastSound = b.analysisCount;
    lowPassed = stateValue (lowPassed + (x - lowPassed) * lowPassCoefficient);
    b.lowPassed[at] = lowPassed;
    ++sampleCount;
    b.decimationSum += x;
    if (++b.decimationFill >= b.decimation)
    {
        b.analysis[(size_t) (b.analysisCount & analysisMask)] = b.decimationSum / static_cast<float> (b.decimation);
        ++b.analysisCount;
        b.decimationSum = 0.0f;
        b.decimationFill = 0;
        if (++pitchCounter >= pitchInterval)
        {
            pitchCounter = 0;
            updatePitch();
        }
    }
    placeMarks();
    if (std::fabs (x) > 0.0001f)
        soundingCount = static_cast<int32_t> (sampleRate);

    const int64_t readTime = sampleCount - analysisLength;
    b.readTime = readTime;
    const float voiceLevel = std::clamp (settings.hh_params[2], 0.0f, 1.5f);
    const float spread = std::clamp (settings.hh_params[3], 0.0f, 1.0f);
    float sumL = 0.0f, sumR = 0.0f, strongest = 0.0f;
    bool freed = false;

    for (int slot = 0; slot < numVoices; ++slot)
    {
        Voice& v = voices[slot];
        if (v.note < 0 && v.level <= 0.0001f)
            continue;
        float* buffer = b.voice (slot, b.ringLength);
        renderVoice (v, buffer, readTime);
        float& cell = buffer[readTime & ringMask];
        const float y = cell;
        cell = 0.0f;

        v.level += (v.target - v.level) * (v.target < v.level ? release : attack);
        const float level = std::clamp (v.level, 0.0f, 1.0f);
        const float fade = level >= 0.99995f ? 1.0f : (level <= 0.0001f ? 0.0f : std::sin (level * static_cast<float> (M_PI / 2.0)));

        if (spread != v.panSpread)
        {
            // Note 42 and below to the left, 78 and above to the right, as far as the spread allows.
            const float angle = static_cast<float> (M_PI / 2.0)
                                * (std::clamp ((static_cast<float> (v.note) - 60.0f) / 18.0f, -1.0f, 1.0f) * spread * 0.5f + 0.5f);
            v.panCos = std::cos (angle);
            v.panSin = std::sin (angle);
            v.panSpread = spread;
        }
        const float z = y * fade;
        sumL += z * v.panCos * voiceLevel;
        sumR += z * v.panSin * voiceLevel;
        strongest = std::max (strongest, fade);

        if (n > 0 && v.outputPosition >= 0)
        {
            const float a = voiceLevel * fade * y;
            const int q = std::min<int> (v.outputPosition, n - 1);
            if (v.crossfade >= 1.0f || v.previousPosition < 0)
            {
                voiceLeft[q] += a;
                voiceRight[q] += a;
            }
            else
            {
                // Moving to another output: fade across over 15 ms.
                const int before = std::min<int> (v.previousPosition, n - 1);
                voiceLeft[q] += v.crossfade * a;
                voiceRight[q] += v.crossfade * a;
                voiceLeft[before] += (1.0f - v.crossfade) * a;
                voiceRight[before] += (1.0f - v.crossfade) * a;
                v.crossfade += crossfadeStep;
                if (v.crossfade >= 1.0f)
                {
                    v.crossfade = 1.0f;
                    v.previousPosition = -1;
                }
            }
        }

        if (v.releasing && v.level <= 0.0001f)
        {
            freeVoice (v);
            freed = true;
        }
    }
    if (freed && waitingNotes)
        retryTargetNotes();

    // Unvoiced input passes delayed (as far as the strongest voice is faded in) instead.
    unvoicedMix = creative::fadingGain (unvoicedMix + ((voiced ? 0.0f : 1.0f) - unvoicedMix) * voicedFade);
    const int64_t delayedAt = sampleCount - 1 - analysisLength;   // the input N samples ago
    const float delayed = delayedAt >= 0 ? b.input[(size_t) (delayedAt & ringMask)] : 0.0f;
    const float passed = strongest * voiceLevel * unvoicedMix * delayed;
    float wetL = passed + sumL * (1.0f - unvoicedMix);
    float wetR = passed + sumR * (1.0f - unvoicedMix);

    const float threshold = std::clamp (settings.hh_params[4], 0.0f, 1.0f);
    if (threshold > 0.0f)
    {
        if (threshold != gateThresholdFor)
        {
            gateLevel = std::pow (10.0f, (threshold * 30.0f - 60.0f) / 20.0f);
            gateThresholdFor = threshold;
        }
        gateEnvelope = stateValue (gateEnvelope + (x * x - gateEnvelope) * gateFollow);
        const float level = std::sqrt (std::max (gateEnvelope, 0.0f));
        if (level > gateLevel)
            gateOpen = true;
        else if (level < 0.5f * gateLevel)
            gateOpen = false;
        gateGain = creative::fadingGain (gateGain + ((gateOpen ? 1.0f : 0.0f) - gateGain) * (gateOpen ? gateRise : gateFall));
        wetL *= gateGain;
        wetR *= gateGain;
    }

    const float mix = std::clamp (settings.hh_params[7], 0.0f, 1.0f);
    const float gain = std::clamp (settings.hh_params[5], 0.0f, 2.0f);
    outL = creative::outputValue (softClip (wetL) * mix * gain + (1.0f - mix) * left);
    outR = creative::outputValue (softClip (wetR) * mix * gain + (1.0f - mix) * right);

    for (int i = 0; i < n; ++i)
        voiceLeft[i] = voiceRight[i] = creative::outputValue (voiceLeft[i]);

    if (soundingCount > 0)
        --soundingCount;
}

uint64_t HumanHarmonyEngine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (settings.hh_params, settings.hh_bypassed, sampleRate, voices, soundingCount, analysisLength, attack);
    h.addAll (release, voicedFade, gateRise, gateFall, gateFollow, crossfadeStep, lowPassed, lowPassCoefficient, voiced);
    h.addAll (voicedChanges, lastAccepted, rejections, glideSteps, history, currentPitch, aperiodicity, lastSound);
    h.addAll (activeList, activeCount, wantedNotes, wantedCount, waitingNotes, unvoicedMix, gateEnvelope, gateGain);
    h.addAll (gateOpen, gateThresholdFor, gateLevel);
    if (buffers != nullptr)
    {
        h.add (buffers->decimationSum);
        h.add (buffers->longestHalf);
    }
    return h.value();
}

bool HumanHarmonyEngine::linesSilent() const noexcept
{
    if (buffers == nullptr)
        return true;
    const auto& b = *buffers;
    for (const auto& v : voices)
        if (v.note >= 0 || v.level > 0.0001f)
            return false;
    // An estimate whose frame still holds sound, or that would still turn the voicing, changes
    // what the signature covers.
    return ! voiced && voicedChanges == 0 && b.analysisCount - lastSound > analysisWindow + maxLag
           && holdsOnlyZeros (b.input.data(), b.input.size()) && holdsOnlyZeros (b.lowPassed.data(), b.lowPassed.size())
           && holdsOnlyZeros (b.analysis.data(), b.analysis.size());
}

void HumanHarmonyEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.hh_bypassed || buffers == nullptr || n <= 0)
        return;
    auto& b = *buffers;
    // The rings would take zeros over zeros and every estimate would find silence: only the
    // clocks move, and the marks that the silent low-passed ring places one period apart.
    sampleCount += n;
    const int filled = b.decimationFill + n;
    const int analysed = filled / b.decimation;
    b.decimationFill = filled % b.decimation;
    b.analysisCount += analysed;
    pitchCounter = (pitchCounter + analysed) % pitchInterval;
    b.readTime = sampleCount - analysisLength;
    placeMarks();
}

size_t HumanHarmonyEngine::memoryBytes() const noexcept
{
    if (buffers == nullptr)
        return 0;
    const auto& b = *buffers;
    return sizeof (Buffers) + sizeof (float) * (b.input.capacity() + b.lowPassed.capacity() + b.voices.capacity());
}
} // namespace lumivarex
