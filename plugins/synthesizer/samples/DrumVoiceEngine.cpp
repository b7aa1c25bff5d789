/*
 * Plays drum samples from one voice pool shared by all kits, working on a single kit per render
 * call. A render clears the piece buffers, carries out a pending reset, starts the queued
 * auditions, applies the block's MIDI and then mixes the kit's voices into the buffers of their
 * pieces. Voices and pedal positions are plain members that belong to the audio thread; other
 * threads reach them through the trigger queues and the reset flag. Until prepare has run, render
 * does no more than clear.
 */
#include "samples/DrumVoiceEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// These checks guard array indexes and the shift of the used mask; pieces and sample slots from
// auditions and note mappings stay unchecked until a voice starts.
bool isKitSlot (int slot) noexcept { return slot >= 0 && slot < DrumVoiceEngine::numKits; }
bool isPiece (int piece) noexcept { return piece >= 0 && piece < DrumKit::numPieces; }
bool isSampleSlot (int slot) noexcept { return slot >= 0 && slot < DrumPiece::numSampleSlots; }

// The sample slots carry these roles for the hi-hat piece only; other pieces play the slot their
// mapping names.
constexpr int closedSlot = 0;
constexpr int openSlot = 1;
constexpr int pedalSlot = 2;

// For example, 0 dB gives 1.0 and -20 dB gives 0.1.
float levelGain (const float* levelsDb, int piece) noexcept
{
    if (levelsDb == nullptr)
        return 1.0f;
    const float db = levelsDb[piece];
    return db > -120.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}
} // namespace

void DrumVoiceEngine::prepare (double newRate, int newBlockSize)
{
    // A rate of zero or less keeps the previous one, so the fade lengths always have a positive
    // rate to work from.
    if (newRate > 0.0)
        sampleRate = newRate;
    if (newBlockSize > 0)
        blockSize = newBlockSize;
    // The reset below covers a request still pending, so the first render need not repeat it.
    resetRequested.store (false);
    resetNow();
    prepared = true;
}

void DrumVoiceEngine::resetVoices() noexcept
{
    // Only a flag is set, because the voices may be in use by a running render. Several requests
    // before the next render become one reset, and queued auditions survive it.
    resetRequested.store (true, std::memory_order_release);
}

// audio thread (or prepare, when nothing renders)
void DrumVoiceEngine::resetNow() noexcept
{
    // The kit banks keep every buffer a voice can hold, so dropping these frees nothing here.
    for (auto& voice : voices)
        voice = DrumVoice();
    // 127 counts as closed, so hat notes play the closed sample until the foot controller reports
    // a value below 64.
    pedal.fill (127);
}

// audio thread
void DrumVoiceEngine::stopVoicesOfFreedKits (const DrumKitBank& bank) noexcept
{
    // One bit per kit slot: a voice of kit 5 lives on while bit 5 is set.
    const uint32_t used = bank.getTable().getUsedMask();
    for (auto& voice : voices)
        if (voice.active && (! isKitSlot (voice.kit) || ((used >> voice.kit) & 1u) == 0))
            voice = DrumVoice();   // the bank keeps the buffer, so this frees nothing
}

void DrumVoiceEngine::queueTrigger (int kitSlot, int piece, int sampleSlot, int velocity)
{
    if (! isKitSlot (kitSlot))
        return;
    // Piece and sample slot are stored as given; startVoice drops the event if either is out of
    // range.
    triggers[(size_t) kitSlot].push ({ kitSlot, piece, sampleSlot, std::clamp (velocity, 1, 127) });
}

int DrumVoiceEngine::getNumQueuedTriggers (int kitSlot) const noexcept
{
    return isKitSlot (kitSlot) ? triggers[(size_t) kitSlot].size() : 0;
}

int DrumVoiceEngine::getPedal (int kitSlot) const noexcept
{
    return isKitSlot (kitSlot) ? pedal[(size_t) kitSlot] : 0;
}

// audio thread
void DrumVoiceEngine::render (const DrumKitBank& bank, int kitSlot, const juce::MidiBuffer& midi,
                              juce::AudioBuffer<float>* pieceBuffers, const float* pieceLevelsDb, int numSamples) noexcept
{
    if (pieceBuffers == nullptr || numSamples <= 0)
        return;
    // Clearing comes before the returns below, so an unprepared engine or a slot without a kit
    // yields silence instead of old audio.
    for (int p = 0; p < DrumKit::numPieces; ++p)
    {
        auto& out = pieceBuffers[p];
        const int n = std::min (out.getNumSamples(), numSamples);
        if (! out.hasBeenCleared())
            for (int c = 0; c < out.getNumChannels(); ++c)
                juce::FloatVectorOperations::clear (out.getWritePointer (c), n);
    }
    if (! prepared)
        return;
    // The exchange reads and lowers the flag in one step, so a request arriving during the reset
    // is kept for the next render. The whole pool is reset, not just this kit's voices.
    if (resetRequested.exchange (false, std::memory_order_acquire))
        resetNow();
    if (! isKitSlot (kitSlot))
        return;

    // Kits freed or replaced on other threads stay alive until this pass ends.
    const SampleSlotTable<DrumKit>::AudioPass pass (bank.getTable());
    DrumKit* kit = bank.getTable().get (kitSlot);
    if (kit == nullptr)
        return;

    TriggerQueue::Batch batch;
    // Auditions go straight to startVoice: a hi-hat audition plays exactly the slot asked for,
    // ignores the pedal and chokes nothing.
    const int queued = triggers[(size_t) kitSlot].takeAll (batch);
    for (int i = 0; i < queued; ++i)
        startVoice (*kit, kitSlot, batch[(size_t) i].piece, batch[(size_t) i].sampleSlot, batch[(size_t) i].velocity);

    std::array<bool, DrumKit::numPieces> muted {};
    std::array<bool, DrumKit::numPieces> soloed {};
    int32_t footCc = 4;
    kit->copyPieceFlags (muted, soloed, footCc);
    const bool anySolo = std::any_of (soloed.begin(), soloed.end(), [] (bool s) { return s; });

    handleMidi (*kit, kitSlot, midi, footCc);

    for (auto& voice : voices)
    {
        if (! voice.active || voice.kit != kitSlot || ! isPiece (voice.piece))
            continue;
        const auto p = (size_t) voice.piece;
        // Mute wins over solo: a piece that is both stays silent, and its solo still silences the
        // unsoloed pieces.
        const bool silent = muted[p] || (anySolo && ! soloed[p]);
        // Silent voices are rendered too, so they keep advancing and end on time; unmuting joins
        // the sample where it would have been.
        renderVoice (voice, pieceBuffers[p], levelGain (pieceLevelsDb, voice.piece), silent, numSamples);
    }
}

// audio thread
void DrumVoiceEngine::stopKit (int kitSlot, bool soundOff) noexcept
{
    const float quick = (float) (stopFadeSeconds * sampleRate);
    for (auto& voice : voices)
    {
        if (! voice.active || voice.kit != kitSlot)
            continue;
        const float fade = soundOff ? quick : std::max (quick, voice.fadeOutSamples);
        // A voice already due to end as soon or sooner keeps its fade; otherwise repeated stop
        // messages would keep prolonging it.
        if (voice.chokeRemaining >= 0.0f && voice.chokeRemaining <= fade)
            continue;
        voice.chokeRemaining = fade;
        voice.chokeLength = fade;
    }
}

// audio thread
void DrumVoiceEngine::handleMidi (DrumKit& kit, int kitSlot, const juce::MidiBuffer& midi, int32_t footCc) noexcept
{
    for (const auto m : midi)
    {
        // Shorter messages, such as program changes, have no second data byte to read.
        if (m.numBytes < 3)
            continue;
        // The mask drops the channel: 0x99 and 0x90 both become 0x90.
        const int type = m.data[0] & 0xf0;
        const int number = m.data[1];
        const int value = m.data[2];

        // Tested before learning, so a stop message is never learned as the foot controller.
        if (type == 0xb0 && (number == allSoundOffController || number == allNotesOffController))
        {
            stopKit (kitSlot, number == allSoundOffController);
            continue;
        }
        if (type == 0xb0)
        {
            // Learning takes the controller whichever piece was armed; only the Hi-Hat's is
            // read, from the next block on.
            if (int32_t learning = kit.ccLearnPiece.load(); isPiece (learning))
            {
                kit.storeLearnedFootCc (learning, number);
                // Disarms only if the armed piece is still the one read above; a piece armed
                // meanwhile stays armed.
                kit.ccLearnPiece.compare_exchange_strong (learning, -1);
                continue;
            }
            if (number != footCc)
                continue;
            auto& held = pedal[(size_t) kitSlot];
            const int old = held;
            held = value;
            // Only the step from open to closed cuts the open hits: 0 to 100 does, 100 to 110 does
            // not.
            if (old < pedalClosedFrom && value >= pedalClosedFrom)
                chokeOpenHiHat (kitSlot);
        }
        else if (type == 0x90 && value > 0)
        {
            // Note-ons with velocity 0 mean note-off and were filtered out above, so a key release
            // is never learned. A learned note makes no sound.
            if (int32_t learning = kit.noteLearnPiece.load(); isPiece (learning))
            {
                kit.storeLearnedNote (learning, kit.noteLearnSlot.load(), number);
                kit.noteLearnPiece.compare_exchange_strong (learning, -1);
                continue;
            }
            playNote (kit, kitSlot, number, value);
        }
    }
}

// audio thread
void DrumVoiceEngine::playNote (const DrumKit& kit, int kitSlot, int note, int velocity) noexcept
{
    // The search does not stop at a match: a note mapped to several pieces or slots starts a voice
    // for each.
    for (int piece = 0; piece < DrumKit::numPieces; ++piece)
    {
        const auto mappings = kit.copyNoteMappings (piece);
        for (int i = 0; i < mappings.count; ++i)
        {
            if (mappings.notes[(size_t) i] != note)
                continue;
            int slot = mappings.sampleSlots[(size_t) i];
            if (piece == DrumKit::hiHatPiece)
            {
                // Both hat notes follow the pedal; a closed hit and the pedal cut ringing open hits.
                if (slot == closedSlot || slot == openSlot)
                {
                    // The pedal overrides the mapped slot: at 30 even the closed note plays the
                    // open sample, at 64 even the open note plays the closed one.
                    slot = pedal[(size_t) kitSlot] < pedalClosedFrom ? openSlot : closedSlot;
                    if (slot == closedSlot)
                        chokeOpenHiHat (kitSlot);
                }
                else if (slot == pedalSlot)
                {
                    chokeOpenHiHat (kitSlot);
                }
            }
            startVoice (kit, kitSlot, piece, slot, velocity);
        }
    }
}

// audio thread
void DrumVoiceEngine::startVoice (const DrumKit& kit, int kitSlot, int piece, int sampleSlot, int velocity) noexcept
{
    if (! isPiece (piece) || ! isSampleSlot (sampleSlot))
        return;
    auto sample = kit.copySlotForVoice (piece, sampleSlot);
    // Checked before a voice is looked for, so hitting an empty slot never steals a sounding
    // voice.
    if (sample.buffer == nullptr || sample.buffer->getNumSamples() <= 0)
        return;
    auto* voice = findVoice();
    if (voice == nullptr)
        return;

    const double bufferRate = sample.bufferRate > 0.0 ? sample.bufferRate : sampleRate;
    const auto region = playRegionOf (sample.startMs, sample.endMs, sample.buffer->getNumSamples(), bufferRate);
    *voice = DrumVoice();
    voice->active = true;
    voice->kit = kitSlot;
    voice->piece = piece;
    voice->sampleSlot = sampleSlot;
    voice->openHiHat = piece == DrumKit::hiHatPiece && sampleSlot == openSlot;
    voice->position = region.start;
    voice->end = region.end;
    voice->step = playbackStep (bufferRate, sampleRate);
    voice->gain = std::clamp ((float) velocity / 127.0f, 0.0f, 1.0f);
    // Fades count output samples, unlike the region, which counts buffer samples: 10 ms at an
    // engine rate of 48000 is 480, whatever the buffer's rate.
    voice->fadeInSamples = std::max (sample.fadeInMs, 0.0f) * 0.001f * (float) sampleRate;
    voice->fadeOutSamples = std::max (sample.fadeOutMs, 0.0f) * 0.001f * (float) sampleRate;
    // Moved last, since the region above still needs the buffer's length.
    voice->buffer = std::move (sample.buffer);
}

// audio thread
DrumVoice* DrumVoiceEngine::findVoice() noexcept
{
    // A free voice wins; otherwise the one that has rendered the most samples is stolen, the first
    // in the pool on a tie.
    DrumVoice* oldest = nullptr;
    for (auto& voice : voices)
    {
        if (! voice.active)
            return &voice;
        if (oldest == nullptr || voice.elapsed > oldest->elapsed)
            oldest = &voice;
    }
    return oldest;
}

// audio thread
void DrumVoiceEngine::chokeOpenHiHat (int kitSlot) noexcept
{
    // At 48000 this is 384 samples. The minimum of 1 keeps the division in renderVoice away from
    // zero.
    const float length = std::max (1.0f, (float) sampleRate * chokeSeconds);
    for (auto& voice : voices)
    {
        // Voices already fading are left alone, so a second closed hit does not restart their
        // choke.
        if (voice.active && voice.kit == kitSlot && voice.openHiHat && voice.chokeRemaining < 0.0f)
        {
            voice.chokeRemaining = length;
            voice.chokeLength = length;
        }
    }
}

// audio thread
void DrumVoiceEngine::renderVoice (DrumVoice& voice, juce::AudioBuffer<float>& out, float level, bool silent,
                                   int numSamples) noexcept
{
    const auto& sample = *voice.buffer;
    const int length = sample.getNumSamples();
    const int n = std::min (out.getNumSamples(), numSamples);
    const int outChannels = out.getNumChannels();
    const float* left = sample.getNumChannels() > 0 ? sample.getReadPointer (0) : nullptr;
    // A mono sample feeds both sides.
    const float* right = sample.getNumChannels() > 1 ? sample.getReadPointer (1) : left;
    const bool writes = ! silent && outChannels > 0 && left != nullptr;
    float* out0 = writes ? out.getWritePointer (0) : nullptr;
    float* out1 = writes && outChannels > 1 ? out.getWritePointer (1) : nullptr;
    // Interpolation reads one sample ahead, so playback stops at the last index: with 1000 samples
    // the limit is 999 and the last pair read is 998 and 999.
    const double limit = std::min (voice.end, (double) (length - 1));

    for (int i = 0; i < n && voice.active; ++i)
    {
        float g = level * voice.gain;
        if (voice.fadeInSamples > 0.0f && voice.elapsed < voice.fadeInSamples)
            g *= (float) voice.elapsed / voice.fadeInSamples;
        // Dividing by the step turns buffer samples into output samples: 4800 left at a step of 2
        // last 2400.
        const double remaining = (limit - voice.position) / voice.step;   // in output samples
        if (voice.fadeOutSamples > 0.0f && remaining < voice.fadeOutSamples)
            g *= std::clamp ((float) remaining / voice.fadeOutSamples, 0.0f, 1.0f);
        if (voice.chokeRemaining >= 0.0f)
        {
            g *= std::clamp (voice.chokeRemaining / voice.chokeLength, 0.0f, 1.0f);
            voice.chokeRemaining -= 1.0f;
            // The voice ends before its final sample is written, so a choke of 384 is heard for
            // 383 samples.
            if (voice.chokeRemaining <= 0.0f)
            {
                voice.active = false;
                break;
            }
        }

        const int k = (int) voice.position;
        if (writes && k >= 0 && k + 1 < length)
        {
            // Position 10.25 mixes three quarters of sample 10 with a quarter of sample 11.
            const float f = (float) (voice.position - k);
            const float l = (left[k] + (left[k + 1] - left[k]) * f) * g;
            const float r = (right[k] + (right[k + 1] - right[k]) * f) * g;
            if (out1 != nullptr)
            {
                out0[i] += l;
                out1[i] += r;
            }
            else
            {
                out0[i] += l + r;
            }
        }
        voice.position += voice.step;
        voice.elapsed += 1.0;
        if (voice.position >= limit)
            voice.active = false;
    }

    // Drops the hold on the buffer and returns the voice to the pool with its choke and age
    // cleared.
    if (! voice.active)
        voice = DrumVoice();
}
} // namespace lumivarex
