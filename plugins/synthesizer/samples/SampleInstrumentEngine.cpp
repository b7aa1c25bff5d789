#include "samples/SampleInstrumentEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivarex
{
namespace
{
// The instrument's notes know their channel: it takes Reset All Controllers as the voices do, as
// All Notes Off on that channel.
constexpr int resetAllControllers = 121;

bool isInstrument (int i) noexcept { return i >= 0 && i < SampleInstrumentEngine::numInstruments; }
bool hasBit (uint64_t mask, int i) noexcept { return i >= 0 && i < 64 && ((mask >> i) & 1u) != 0; }

void beginRelease (SampleInstrumentVoice& voice) noexcept
{
    voice.held = false;
    voice.sustained = false;
    voice.releasing = true;
    voice.releaseCount = 0.0;
}

// Between x[1] and x[2] at the fraction t: the Catmull-Rom cubic through the four.
inline float catmullRom (const float* x, float t) noexcept
{
    const float a = x[0], b = x[1], c = x[2], d = x[3];
    return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

// Above the original pitch the stretcher's frequency map moves the partials, and the closer they
// lie in the sample, the worse it does while a note starts: notes of 55 to 220 Hz roots three
// octaves up started 1.2 to 3.3 dB too loud. A note above a root lower than this reads the sample
// faster, by up to `maxSpeedup`, through a low-pass at the faster rate's limit (what lies above
// it would land above the output's limit anyway): that raises every partial exactly and spreads
// them apart for the map, which moves the rest. No further: the stretcher lengthens the faster
// read back to the note's length, and beyond twice that blurs the partials (a 55 Hz root read
// four times faster came out 25 cents sharp). Roots at or above this take the plain path.
constexpr double lowestMappedRootHz = 440.0;
constexpr double maxSpeedup = 2.0;

// The low-pass for reading a sample faster than its own rate, for a read at one sample per
// sample; a faster read widens it by its step. A Kaiser-windowed sinc over 12 zero crossings
// each side: flat to 0.38 of the rate (-1 dB at 0.42), -62 dB from 0.55 on, so what folds over
// lands above 0.45. Tabulated at `resolution` points per sample, read linearly between them.
struct SpeedupKernel
{
    static constexpr int halfWidth = 12;
    static constexpr int resolution = 256;
    std::array<float, halfWidth * resolution + 2> values {};   // from the centre out; the last one 0

    SpeedupKernel() noexcept
    {
        constexpr double cutoff = 0.92;   // of the sample's rate
        constexpr double beta = 6.0;
        const double norm = std::cyl_bessel_i (0.0, beta);
        for (int i = 0; i <= halfWidth * resolution; ++i)
        {
            const double x = (double) i / resolution;
            const double arg = juce::MathConstants<double>::pi * cutoff * x;
            const double sinc = i == 0 ? 1.0 : std::sin (arg) / arg;
            const double r = x / halfWidth;
            values[(size_t) i] = (float) (cutoff * sinc * std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / norm);
        }
    }
};

const SpeedupKernel speedupKernel;
} // namespace

void SampleInstrumentVoice::clearNote() noexcept
{
    active = false;
    preview = false;
    instrument = -1;
    note = -1;
    readPosition = 0.0;
    startPosition = 0.0;
    age = 0.0;
    remaining = 0;
    channel = -1;
    held = false;
    sustained = false;
    releasing = false;
    releaseCount = 0.0;
    buffer.reset();   // the bank keeps every buffer a voice can hold, so this frees nothing
    positionMs = 0.0f;
}

SampleInstrumentEngine::SampleInstrumentEngine() = default;
SampleInstrumentEngine::~SampleInstrumentEngine() = default;

std::unique_ptr<SampleInstrumentEngine::VoiceSet> SampleInstrumentEngine::makeVoiceSet() const
{
    auto set = std::make_unique<VoiceSet>();
    const auto rate = (double) (float) sampleRate;
    for (auto& voice : set->voices)
    {
        voice.stretcher.configure (TimeStretcher::blockSamplesFor (rate), TimeStretcher::intervalSamplesFor (rate));
        // Priming feeds the stretcher's whole latency at once; blocks are never longer than
        // prepared, and a sample at another rate takes up to maxStep input samples per output sample.
        const int latency = voice.stretcher.inputLatency() + voice.stretcher.outputLatency();
        voice.inLeft.assign ((size_t) std::max (blockSize * std::max (maxStep, maxSlowdown), latency), 0.0f);
        voice.inRight.assign (voice.inLeft.size(), 0.0f);
        voice.outLeft.assign ((size_t) blockSize, 0.0f);
        voice.outRight.assign ((size_t) blockSize, 0.0f);
        // A division of 2 or more makes at most half a block and three samples.
        voice.slowLeft.assign ((size_t) (blockSize / 2 + SampleInstrumentVoice::slowHistory + 4), 0.0f);
        voice.slowRight.assign (voice.slowLeft.size(), 0.0f);
        voice.clearNote();
    }
    return set;
}

void SampleInstrumentEngine::prepareChain (InstrumentChain& chain)
{
    for (size_t k = 0; k < chain.records.size(); ++k)
        chain.processors[k]->prepareForRecord (chain.records[k], sampleRate, blockSize);
    chain.work.setSize (2, blockSize, false, false, true);
    chain.work.clear();
}

void SampleInstrumentEngine::prepare (double newRate, int newBlockSize)
{
    const juce::ScopedLock syncing (syncLock);
    if (newRate > 0.0)
        sampleRate = newRate;
    if (newBlockSize > 0)
        blockSize = newBlockSize;

    ownGrid.prepare (sampleRate);
    // Nothing renders during a prepare, so sets are remade in place.
    for (auto& set : voiceSets)
        if (set != nullptr)
            set = makeVoiceSet();
    {
        const juce::SpinLock::ScopedLockType hold (chainLock);
        for (auto& chain : chains)
            prepareChain (chain);
    }
    for (auto& instrument : reported)
        for (auto& voice : instrument)
            voice.active.store (false);
}

void SampleInstrumentEngine::syncVoices (const SampleInstrumentBank& bank)
{
    const juce::ScopedLock syncing (syncLock);
    for (int i = 0; i < numInstruments; ++i)
    {
        bool loaded = false;
        {
            const juce::ScopedLock hold (bank.getTable().getLock());
            if (const auto* record = bank.getTable().get (i))
            {
                const juce::SpinLock::ScopedLockType recordHold (record->lock);
                loaded = record->sampleAudio != nullptr && record->sampleAudio->getNumSamples() > 0;
            }
        }
        const bool present = voiceSets[(size_t) i] != nullptr;   // only a holder of syncLock changes it
        if (loaded == present)
            continue;

        // Notes that still sound are faded out first: their voices go at a later sync.
        if (! loaded)
        {
            bool sounding = false;
            for (const auto& voice : reported[(size_t) i])
                sounding = sounding || voice.active.load (std::memory_order_acquire);
            if (sounding)
            {
                fadeOutRequested[(size_t) i].store (true, std::memory_order_release);
                continue;
            }
        }
        fadeOutRequested[(size_t) i].store (false, std::memory_order_release);

        // Made and dropped outside the lock; only the hand-over waits for the audio thread.
        auto set = loaded ? makeVoiceSet() : nullptr;
        {
            const juce::SpinLock::ScopedLockType hold (voiceLock);
            std::swap (voiceSets[(size_t) i], set);
        }
        for (auto& voice : reported[(size_t) i])
            voice.active.store (false);
    }
}

bool SampleInstrumentEngine::hasVoices (int instrument) const noexcept
{
    return isInstrument (instrument) && voiceSets[(size_t) instrument] != nullptr;
}

size_t SampleInstrumentEngine::voiceMemoryBytes() const
{
    size_t bytes = 0;
    for (const auto& set : voiceSets)
    {
        if (set == nullptr)
            continue;
        bytes += sizeof (VoiceSet);
        for (const auto& voice : set->voices)
            bytes += voice.stretcher.memoryBytes()
                     + (voice.inLeft.capacity() + voice.inRight.capacity() + voice.outLeft.capacity() + voice.outRight.capacity()
                        + voice.slowLeft.capacity() + voice.slowRight.capacity()) * sizeof (float);
    }
    return bytes;
}

int SampleInstrumentEngine::getSilentBlocks (int instrument) const noexcept
{
    return isInstrument (instrument) ? chains[(size_t) instrument].silentBlocks : 0;
}

const SampleInstrumentVoice* SampleInstrumentEngine::getVoice (int instrument, int voice) const noexcept
{
    if (! hasVoices (instrument) || voice < 0 || voice >= voicesPerInstrument)
        return nullptr;
    return &voiceSets[(size_t) instrument]->voices[(size_t) voice];
}

void SampleInstrumentEngine::setChain (int instrument, const std::vector<NodeRecord>& records)
{
    if (! isInstrument (instrument))
        return;
    auto& chain = chains[(size_t) instrument];
    const juce::SpinLock::ScopedLockType hold (chainLock);
    const size_t count = records.size();
    chain.processors.resize (std::min (chain.processors.size(), count));
    while (chain.processors.size() < count)
        chain.processors.push_back (std::make_unique<NodeProcessor>());
    chain.records.resize (count);
    for (size_t k = 0; k < count; ++k)
    {
        // A node that keeps its place, type and id keeps its processor, with its tails.
        if (chain.records[k].type != records[k].type || ! (chain.records[k].id == records[k].id))
            chain.processors[k] = std::make_unique<NodeProcessor>();
        chain.records[k] = records[k];
    }
    prepareChain (chain);
    chain.silentBlocks = 0;
    chain.begunStep = 0;
}

void SampleInstrumentEngine::queueNote (int instrument, int velocity)
{
    notes.push ({ instrument, -1, std::clamp (velocity, 1, 127), true });
}

void SampleInstrumentEngine::resetVoices() noexcept
{
    const juce::SpinLock::ScopedLockType hold (voiceLock);
    for (auto& set : voiceSets)
    {
        if (set == nullptr)
            continue;
        for (auto& voice : set->voices)
        {
            voice.clearNote();
            voice.stretcher.reset();
        }
    }
    for (auto& instrument : reported)
        for (auto& voice : instrument)
            voice.active.store (false);
}

std::vector<ActiveInstrumentVoice> SampleInstrumentEngine::getActiveVoices() const
{
    std::vector<ActiveInstrumentVoice> voices;
    for (int i = 0; i < numInstruments; ++i)
        for (const auto& voice : reported[(size_t) i])
            if (voice.active.load (std::memory_order_acquire))
                voices.push_back ({ i, voice.note.load (std::memory_order_relaxed), voice.positionMs.load (std::memory_order_relaxed) });
    return voices;
}

// audio thread
void SampleInstrumentEngine::render (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi, juce::AudioBuffer<float>& output,
                                     const StepGrid* grid) noexcept
{
    if (grid != nullptr)
        return renderOn (bank, midi, output, *grid);
    renderOn (bank, midi, output, ownGrid);
    ownGrid.advance (output.getNumSamples());
}

// audio thread
void SampleInstrumentEngine::renderOn (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi,
                                       juce::AudioBuffer<float>& output, const StepGrid& grid) noexcept
{
    const int n = output.getNumSamples();
    if (output.getNumChannels() < 2 || n <= 0)
        return;
    // While the message thread hands voices over (a load or a state restore), one block is silent.
    const juce::SpinLock::ScopedTryLockType voicesHeld (voiceLock);
    if (! voicesHeld.isLocked())
        return;

    const uint64_t routed = routedInstrumentMask.load (std::memory_order_acquire);
    // Instruments freed or replaced on other threads stay alive until this pass ends.
    const SampleSlotTable<SampleInstrument>::AudioPass pass (bank.getTable());

    auto& batch = takenNotes;
    const int queued = notes.takeAll (batch);
    for (int q = 0; q < queued; ++q)
        startNote (bank, batch[(size_t) q].instrument, batch[(size_t) q].note, batch[(size_t) q].velocity, batch[(size_t) q].preview);

    handleMidi (bank, midi, routed, bank.getTable().getUsedMask());

    const juce::SpinLock::ScopedTryLockType chainsHeld (chainLock);
    const bool locked = chainsHeld.isLocked();
    for (int i = 0; i < numInstruments; ++i)
    {
        auto* set = voiceSets[(size_t) i].get();
        // A plain load first: an exchange on every slot every block costs more than an idle block's work.
        if (set != nullptr && fadeOutRequested[(size_t) i].load (std::memory_order_acquire)
            && fadeOutRequested[(size_t) i].exchange (false, std::memory_order_acq_rel))
            fadeOutAll (*set);
        const bool routedBit = hasBit (routed, i);
        bool anyActive = false;
        if (set != nullptr)
            for (const auto& voice : set->voices)
                anyActive = anyActive || voice.active;

        auto& chain = chains[(size_t) i];
        if (locked && ! chain.records.empty())
        {
            if (! anyActive && chain.silentBlocks >= silentBlocksToSleep)
                continue;
            auto& work = chain.work;
            const int length = std::min (n, work.getNumSamples());
            if (! work.hasBeenCleared())
                work.clear();
            bool rendered = false;
            if (set != nullptr)
                for (auto& voice : set->voices)
                    if (voice.active && (routedBit || voice.preview))
                    {
                        renderVoice (voice, work, length);
                        rendered = true;
                    }
            processChain (chain, output, length, grid);
            const float peak = std::max (work.getMagnitude (0, 0, length), work.getMagnitude (1, 0, length));
            chain.silentBlocks = rendered || peak > silencePeak ? 0 : chain.silentBlocks + 1;
        }
        else if (anyActive)
        {
            for (auto& voice : set->voices)
                if (voice.active && (routedBit || voice.preview))
                    renderVoice (voice, output, n);
        }
    }
    report();
}

// audio thread
void SampleInstrumentEngine::fadeOutAll (VoiceSet& set) noexcept
{
    const auto fade = (float) (clearFadeSeconds * sampleRate);
    for (auto& voice : set.voices)
    {
        if (! voice.active)
            continue;
        // A release already shorter than the fade keeps its own pace.
        if (! voice.releasing || voice.fadeOutSamples <= 0.0f || voice.fadeOutSamples - (float) voice.releaseCount > fade)
        {
            beginRelease (voice);
            voice.fadeOutSamples = fade;
            // The region's own end fade must not take over from this one.
            voice.remaining = std::min (voice.remaining, (int32_t) std::ceil (fade) + 1);
        }
    }
}

// audio thread
void SampleInstrumentEngine::handleMidi (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi, uint64_t routed, uint32_t used) noexcept
{
    for (const auto m : midi)
    {
        if (m.numBytes < 3)
            continue;
        const int type = m.data[0] & 0xf0;
        const int channel = m.data[0] & 0x0f;
        const int note = m.data[1];
        const int velocity = m.data[2];
        if (type == 0x90 && velocity > 0)
        {
            // A played note ends every audition, routed or not.
            for (int i = 0; i < numInstruments; ++i)
                if (((used >> i) & 1u) != 0 && voiceSets[(size_t) i] != nullptr)
                    for (auto& voice : voiceSets[(size_t) i]->voices)
                        if (voice.active && (voice.preview || (voice.sustained && voice.note == note && voice.channel == channel))
                            && ! voice.releasing)
                            beginRelease (voice);   // a key struck again takes over from its sustained note
            for (int i = 0; i < numInstruments; ++i)
            {
                if (((used >> i) & 1u) == 0 || ! hasBit (routed, i))
                    continue;
                if (sourceMasks != nullptr && ((sourceMasks[i] >> (m.data[0] & 0x0f)) & 1u) == 0)
                    continue;
                startNote (bank, i, note, velocity, false, channel);
            }
        }
        else if (type == 0xb0 && (note == allSoundOffController || note == allNotesOffController || note == resetAllControllers))
        {
            for (int i = 0; i < numInstruments; ++i)
            {
                auto* set = voiceSets[(size_t) i].get();
                if (((used >> i) & 1u) == 0 || set == nullptr)
                    continue;
                if (sourceMasks != nullptr && ((sourceMasks[i] >> (m.data[0] & 0x0f)) & 1u) == 0)
                    continue;
                if (note == allSoundOffController)
                {
                    fadeOutAll (*set);
                    continue;
                }
                // A release as a note-off gives it, in either note mode, sustained or not, to the notes of
                // the message's channel, as the voices take it; auditions go on.
                for (auto& voice : set->voices)
                    if (voice.active && ! voice.preview && ! voice.releasing && voice.channel == channel)
                        beginRelease (voice);
            }
        }
        else if (type == 0xb0 && note == sustainPedalController)
        {
            const bool down = velocity >= 64;
            if (pedalDown[(size_t) channel] && ! down)
                raisePedal (channel, used);
            pedalDown[(size_t) channel] = down;
        }
        else if (type == 0x80 || type == 0x90)
        {
            releaseKey (note, used);
        }
    }
}

// audio thread
void SampleInstrumentEngine::releaseKey (int note, uint32_t used) noexcept
{
    for (int i = 0; i < numInstruments; ++i)
        if (((used >> i) & 1u) != 0 && voiceSets[(size_t) i] != nullptr)
            for (auto& voice : voiceSets[(size_t) i]->voices)
                if (voice.active && voice.note == note && voice.noteMode == SampleInstrumentSettings::classicMode && voice.held)
                {
                    // The pedal of the channel the note came on holds it until it rises.
                    if (voice.channel >= 0 && pedalDown[(size_t) voice.channel])
                    {
                        voice.held = false;
                        voice.sustained = true;
                    }
                    else
                    {
                        beginRelease (voice);
                    }
                }
}

// audio thread
void SampleInstrumentEngine::raisePedal (int channel, uint32_t used) noexcept
{
    for (int i = 0; i < numInstruments; ++i)
        if (((used >> i) & 1u) != 0 && voiceSets[(size_t) i] != nullptr)
            for (auto& voice : voiceSets[(size_t) i]->voices)
                if (voice.active && voice.sustained && voice.channel == channel && ! voice.releasing)
                    beginRelease (voice);
}

// audio thread
void SampleInstrumentEngine::startNote (const SampleInstrumentBank& bank, int instrument, int note, int velocity, bool preview,
                                        int channel) noexcept
{
    if (! isInstrument (instrument))
        return;
    const auto* record = bank.getTable().get (instrument);
    if (record == nullptr)
        return;
    auto playback = record->copyForVoice();
    auto& sample = playback.sample;
    if (sample.buffer == nullptr || sample.buffer->getNumSamples() <= 0)
        return;
    auto* voice = findVoice (instrument);
    if (voice == nullptr)
        return;

    const int length = sample.buffer->getNumSamples();
    const double bufferRate = sample.bufferRate > 0.0 ? sample.bufferRate : sampleRate;
    const double step = std::min (playbackStep (bufferRate, sampleRate), (double) maxStep);
    const auto region = playRegionOf (sample.startMs, sample.endMs, length, bufferRate);
    const auto rate = (float) sampleRate;
    voice->active = true;
    voice->preview = preview;
    voice->instrument = instrument;
    voice->note = note;
    voice->velocityGain = std::clamp ((float) velocity / 127.0f, 0.0f, 1.0f);
    voice->levelGain = sample.volumeDb > -120.0f ? std::pow (10.0f, sample.volumeDb * 0.05f) : 0.0f;
    voice->noteMode = playback.noteMode;
    voice->readPosition = region.start;
    voice->startPosition = region.start;
    voice->step = step;
    voice->remaining = (int32_t) ((region.end - region.start) / step);
    voice->fadeInSamples = std::max (sample.fadeInMs, 0.0f) * 0.001f * rate;
    voice->fadeOutSamples = std::max (sample.fadeOutMs, 0.0f) * 0.001f * rate;
    voice->age = 0.0;
    voice->channel = preview ? -1 : channel;
    voice->held = note >= 0 && playback.noteMode == SampleInstrumentSettings::classicMode;
    voice->sustained = false;
    voice->releasing = false;
    voice->releaseCount = 0.0;
    voice->buffer = std::move (sample.buffer);
    voice->positionMs = sample.startMs;

    auto& stretcher = voice->stretcher;
    stretcher.reset();
    // A preview plays the sample at its own pitch.
    const double interval = note >= 0 ? std::pow (2.0, (double) (note - playback.originalPitch) / 12.0) : 1.0;
    // Above the original pitch the stretcher's frequency map moves the partials. Below it, whose
    // partials the map would crowd into each other (notes went flat and swelled at their start),
    // the sample is read slower, which lowers every partial exactly, and the stretcher only
    // shortens that back to the note's length.
    const double slowdown = interval < 1.0 ? std::max (interval, 1.0 / maxSlowdown) : 1.0;
    // Above a low root the sample is read faster (see lowestMappedRootHz).
    const double rootHz = 440.0 * std::pow (2.0, (double) (playback.originalPitch - 69) / 12.0);
    const double speedup = interval > 1.0 && rootHz < lowestMappedRootHz ? std::min (interval, maxSpeedup) : 1.0;
    // A low note that the stretcher shifts runs it at a fraction of the rate, so that its window
    // spans enough periods to keep the partials apart. Where the slower rate reads the sample
    // faster than its own (a shift other than whole octaves down), the reading low-pass keeps what
    // lies above the slower rate's limit from folding over. A note at the root is passed through
    // whole and keeps its full bandwidth.
    int division = 1;
    const double noteHz = 440.0 * std::pow (2.0, (double) (note - 69) / 12.0);
    while (interval != 1.0 && division < maxSlowdown && noteHz * division < lowestResolvedHz)
        division *= 2;
    voice->division = division;
    voice->clock = 0;
    voice->stretched = 0;
    std::fill_n (voice->slowLeft.begin(), SampleInstrumentVoice::slowHistory, 0.0f);
    std::fill_n (voice->slowRight.begin(), SampleInstrumentVoice::slowHistory, 0.0f);
    // Sample samples per stretcher input sample: the rate ratio, the slowdown or speed-up, the division.
    const double pace = slowdown < 1.0 ? slowdown : speedup;
    voice->inputStep = division == 1 && pace == 1.0 ? 1.0 : step * pace * division;
    voice->inputCarry = 0.0;
    stretcher.transposeFactor = slowdown < 1.0 ? (float) (interval / slowdown)
                              : speedup > 1.0  ? (float) (interval / speedup)
                                               : (float) (interval * step);
    if (stretcher.transposeFactor > 1.0f || speedup > 1.0)
        voice->fadeInSamples = std::max (voice->fadeInSamples, (float) (raisedNoteFadeInSeconds * sampleRate));

    const int latency = stretcher.outputLatency() + stretcher.inputLatency();
    if (latency > 0 && (size_t) latency <= voice->inLeft.size())
    {
        voice->readPosition = region.start;
        readInput (*voice, latency);
        const float* inputs[] = { voice->inLeft.data(), voice->inRight.data() };
        stretcher.primeWithInput (inputs, latency);
    }
}

// audio thread
void SampleInstrumentEngine::readInput (SampleInstrumentVoice& voice, int count) noexcept
{
    const auto& buffer = *voice.buffer;
    const int length = buffer.getNumSamples();
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
    const auto at = [length] (const float* x, int k) { return k >= 0 && k < length ? x[k] : 0.0f; };

    if (voice.inputStep == 1.0)
    {
        // Whole samples from the position's whole part on.
        const int first = (int) std::floor (voice.readPosition);
        for (int j = 0; j < count; ++j)
        {
            voice.inLeft[(size_t) j] = at (left, first + j);
            voice.inRight[(size_t) j] = at (right, first + j);
        }
    }
    else if (voice.inputStep > 1.0)
    {
        // Faster than the sample's own rate: the low-pass widened by the step, so nothing above
        // the faster rate's limit folds down.
        constexpr int resolution = SpeedupKernel::resolution;
        constexpr auto lastIndex = (float) (SpeedupKernel::halfWidth * resolution);
        const double reach = SpeedupKernel::halfWidth * voice.inputStep;
        const auto toTable = (float) (resolution / voice.inputStep);
        const auto gain = (float) (1.0 / voice.inputStep);
        const float* kernel = speedupKernel.values.data();
        for (int j = 0; j < count; ++j)
        {
            const double position = voice.readPosition + j * voice.inputStep;
            const int first = std::max ((int) std::ceil (position - reach), 0);
            const int last = std::min ((int) std::floor (position + reach), length - 1);
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (int k = first; k <= last; ++k)
            {
                const float u = std::min ((float) std::abs ((double) k - position) * toTable, lastIndex);
                const auto i = (int) u;
                const float w = kernel[i] + (u - (float) i) * (kernel[i + 1] - kernel[i]);
                sumLeft += w * left[k];
                sumRight += w * right[k];
            }
            voice.inLeft[(size_t) j] = gain * sumLeft;
            voice.inRight[(size_t) j] = gain * sumRight;
        }
    }
    else
    {
        // Between samples: a cubic (Catmull-Rom) through the four around the position.
        for (int j = 0; j < count; ++j)
        {
            const double position = voice.readPosition + j * voice.inputStep;
            const int k = (int) std::floor (position);
            const float t = (float) (position - k);
            const auto cubic = [&] (const float* x)
            {
                const float around[] = { at (x, k - 1), at (x, k), at (x, k + 1), at (x, k + 2) };
                return catmullRom (around, t);
            };
            voice.inLeft[(size_t) j] = cubic (left);
            voice.inRight[(size_t) j] = cubic (right);
        }
    }
    voice.readPosition += count * voice.inputStep;
}

// audio thread
SampleInstrumentVoice* SampleInstrumentEngine::findVoice (int instrument) noexcept
{
    auto* set = isInstrument (instrument) ? voiceSets[(size_t) instrument].get() : nullptr;
    if (set == nullptr)
        return nullptr;
    for (auto& voice : set->voices)
        if (! voice.active)
            return &voice;
    SampleInstrumentVoice* oldest = nullptr;
    for (auto& voice : set->voices)
        if (! voice.releasing && (oldest == nullptr || voice.age > oldest->age))
            oldest = &voice;
    if (oldest != nullptr)
        return oldest;
    oldest = &set->voices[0];
    for (auto& voice : set->voices)
        if (voice.age > oldest->age)
            oldest = &voice;
    return oldest;
}

// audio thread
void SampleInstrumentEngine::renderVoice (SampleInstrumentVoice& voice, juce::AudioBuffer<float>& target, int numSamples) noexcept
{
    const int n = std::min ({ numSamples, target.getNumSamples(), (int) voice.outLeft.size() });
    if (n <= 0 || voice.buffer == nullptr)
        return;
    const int count = std::min (voice.remaining, n);
    if (count <= 0)
    {
        voice.clearNote();
        return;
    }

    stretchInto (voice, count);

    float* out0 = target.getWritePointer (0);
    float* out1 = target.getWritePointer (1);
    for (int j = 0; j < count && voice.active; ++j)
    {
        float g = voice.fadeInSamples > 0.0f && voice.age < voice.fadeInSamples ? (float) voice.age / voice.fadeInSamples : 1.0f;
        const int left = voice.remaining - j;
        bool endFade = false;
        if (voice.fadeOutSamples > 0.0f && left < (int) voice.fadeOutSamples)
        {
            voice.releasing = true;
            endFade = true;
            g *= std::clamp ((float) left / voice.fadeOutSamples, 0.0f, 1.0f);
        }
        if (voice.releasing && ! endFade)
        {
            const float h = voice.fadeOutSamples > 0.0f ? std::clamp (1.0f - (float) voice.releaseCount / voice.fadeOutSamples, 0.0f, 1.0f) : 0.0f;
            voice.releaseCount += 1.0;
            if (h <= 0.0f)
            {
                voice.active = false;
                break;
            }
            g *= h;
        }
        const float gain = g * voice.velocityGain * voice.levelGain;
        out0[j] += gain * voice.outLeft[(size_t) j];
        out1[j] += gain * voice.outRight[(size_t) j];
        voice.age += 1.0;
    }

    voice.remaining -= count;
    if (voice.remaining <= 0 && ! voice.releasing)
        voice.active = false;
    if (voice.active)
        voice.positionMs = (float) ((voice.age / sampleRate + voice.startPosition * voice.step / sampleRate) * 1000.0);
    else
        voice.clearNote();
}

// audio thread
void SampleInstrumentEngine::stretchInto (SampleInstrumentVoice& voice, int count) noexcept
{
    if (voice.division > 1)
        return stretchDivided (voice, count);

    // The stretcher takes what the note's length needs of the sample read at its pace.
    int taken = 0;
    double nextPosition = voice.readPosition;
    if (voice.inputStep == 1.0)
    {
        nextPosition = voice.readPosition + count * voice.step;
        taken = std::min ((int) std::floor (nextPosition) - (int) std::floor (voice.readPosition), (int) voice.inLeft.size());
    }
    else
    {
        const double wanted = voice.inputCarry + count * voice.step / voice.inputStep;
        taken = std::min ((int) std::floor (wanted), (int) voice.inLeft.size());
        voice.inputCarry = wanted - taken;
    }
    readInput (voice, taken);
    if (voice.inputStep == 1.0)
        voice.readPosition = nextPosition;
    const float* inputs[] = { voice.inLeft.data(), voice.inRight.data() };
    float* outputs[] = { voice.outLeft.data(), voice.outRight.data() };
    voice.stretcher.process (inputs, taken, outputs, count);
}

// audio thread
void SampleInstrumentEngine::stretchDivided (SampleInstrumentVoice& voice, int count) noexcept
{
    constexpr int history = SampleInstrumentVoice::slowHistory;
    const int64_t division = voice.division;
    // Output sample g lies at stretcher sample g / division; the cubic there takes the stretcher
    // samples from one below to two above it.
    const int64_t needed = (voice.clock + count - 1) / division + 3;
    const int fresh = (int) std::clamp<int64_t> (needed - voice.stretched, 0, (int64_t) voice.slowLeft.size() - history);
    const double wanted = voice.inputCarry + fresh * (double) division * voice.step / voice.inputStep;
    const int taken = std::min ((int) std::floor (wanted), (int) voice.inLeft.size());
    voice.inputCarry = wanted - taken;
    readInput (voice, taken);
    const float* inputs[] = { voice.inLeft.data(), voice.inRight.data() };
    float* outputs[] = { voice.slowLeft.data() + history, voice.slowRight.data() + history };
    voice.stretcher.process (inputs, taken, outputs, fresh);

    // slowLeft[i] holds stretcher sample stretched - history + i.
    const int64_t first = voice.stretched - history;
    const float scale = 1.0f / (float) division;
    for (int j = 0; j < count; ++j)
    {
        const int64_t g = voice.clock + j;
        const auto at = (size_t) (g / division - 1 - first);
        const float t = (float) (g % division) * scale;
        voice.outLeft[(size_t) j] = catmullRom (&voice.slowLeft[at], t);
        voice.outRight[(size_t) j] = catmullRom (&voice.slowRight[at], t);
    }
    voice.clock += count;
    voice.stretched += fresh;
    if (fresh > 0)
    {
        std::copy_n (voice.slowLeft.begin() + fresh, history, voice.slowLeft.begin());
        std::copy_n (voice.slowRight.begin() + fresh, history, voice.slowRight.begin());
    }
}

// audio thread
void SampleInstrumentEngine::processChain (InstrumentChain& chain, juce::AudioBuffer<float>& output, int numSamples,
                                           const StepGrid& grid) noexcept
{
    if (numSamples <= 0 || chain.records.empty() || chain.processors.size() < chain.records.size())
        return;
    const size_t nodes = chain.records.size();
    auto& work = chain.work;
    float* left = work.getWritePointer (0);    // marks it not clear
    float* right = work.getWritePointer (1);
    // The nodes begin each step of the grid where it begins, or the rest of one where they first
    // run within it (a chain set, or one that slept).
    StepGrid walker = grid;
    walker.walk (numSamples, [&] (int offset, int count)
    {
        if (chain.begunStep != walker.stepNumber())
        {
            chain.begunStep = walker.stepNumber();
            const GridStep rest = walker.rest();
            for (size_t k = 0; k < nodes; ++k)
                chain.processors[k]->beginBlock (rest.samples(), chain.records[k], sampleRate);
        }
        for (int s = offset; s < offset + count; ++s)
        {
            StereoSample pair { left[s], right[s] };
            for (size_t k = 0; k < nodes; ++k)
                pair = chain.processors[k]->processSample (pair, chain.records[k], sampleRate, nullptr, true);
            left[s] = pair.left;
            right[s] = pair.right;
        }
    });
    output.addFrom (0, 0, work, 0, 0, numSamples);
    output.addFrom (1, 0, work, 1, 0, numSamples);
}

// audio thread
void SampleInstrumentEngine::report() noexcept
{
    for (int i = 0; i < numInstruments; ++i)
    {
        const auto* set = voiceSets[(size_t) i].get();
        if (set == nullptr && ! reportedAnyActive[(size_t) i])
            continue;
        bool anyActive = false;
        for (int v = 0; v < voicesPerInstrument; ++v)
        {
            auto& out = reported[(size_t) i][(size_t) v];
            const bool active = set != nullptr && set->voices[(size_t) v].active;
            if (active)
            {
                out.note.store (set->voices[(size_t) v].note, std::memory_order_relaxed);
                out.positionMs.store (set->voices[(size_t) v].positionMs, std::memory_order_relaxed);
            }
            out.active.store (active, std::memory_order_release);
            anyActive = anyActive || active;
        }
        reportedAnyActive[(size_t) i] = anyActive;
    }
}
} // namespace lumivarex
