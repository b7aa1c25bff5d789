/*
 * Plays rack cells through a fixed pool of voices mixed into a stereo output. Each process call
 * starts the queued triggers, goes through the MIDI events, which teach a note to a cell, start
 * voices or shorten them, and finally renders the voices and publishes their playheads through
 * atomics. No voice starts before prepare has run. Voices share their buffers with the bank, so
 * letting go of one on the audio thread frees nothing.
 */
#include "samples/SampleRackPlayer.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
bool isRackSlot (int rack) noexcept { return rack >= 0 && rack < SampleRackBank::numSlots; }
bool isCell (int cell) noexcept { return cell >= 0 && cell < SampleRack::numCells; }
// The range test guards the shift: moving a 64-bit value by a negative count or by 64 or more is
// undefined.
bool isRouted (uint64_t mask, int rack) noexcept { return rack >= 0 && rack < 64 && ((mask >> rack) & 1u) != 0; }
} // namespace

void SampleRackPlayer::prepare (double newRate, int)
{
    if (newRate > 0.0)
        sampleRate = newRate;
    // The rack bank keeps every buffer a voice can hold, so this frees no sample memory.
    for (size_t v = 0; v < voices.size(); ++v)
    {
        voices[v] = SampleRackVoice();
        reported[v].active.store (false);
        reportedAtRest[v] = false;
    }
    prepared = true;
}

void SampleRackPlayer::queueTrigger (int rack, int cell, int velocity)
{
    // The lower limit of 1 keeps the velocity gain, velocity / 127, above zero. The last field
    // marks the trigger as a preview, which plays whatever the routing and ignores the stop
    // controllers.
    triggers.push ({ rack, cell, std::clamp (velocity, 1, 127), true });
}

// The acquire load pairs with the release store at the end of process, so an active voice's rack,
// cell and time are at least as recent as its flag.
std::vector<SampleRackPlayhead> SampleRackPlayer::getPlayheads() const
{
    std::vector<SampleRackPlayhead> heads;
    for (const auto& voice : reported)
        if (voice.active.load (std::memory_order_acquire))
            heads.push_back ({ voice.rack.load (std::memory_order_relaxed), voice.cell.load (std::memory_order_relaxed),
                               voice.playheadMs.load (std::memory_order_relaxed) });
    return heads;
}

// audio thread
bool SampleRackPlayer::takesChannel (int rack, int channelBits) const noexcept
{
    if (sourceMasks == nullptr)
        return true;
    // Bit 0 stands for MIDI channel 1, so a mask of 0x200 admits channel 10 alone. The rack
    // indexes the array unchecked and must be a valid slot.
    return ((sourceMasks[rack] >> channelBits) & 1u) != 0;
}

// audio thread
void SampleRackPlayer::process (const SampleRackBank& bank, const juce::MidiBuffer& midi, juce::AudioBuffer<float>& output) noexcept
{
    // renderVoice writes two channels without asking, so a narrower output ends here; queued
    // triggers stay for a later block.
    if (output.getNumChannels() < 2 || output.getNumSamples() <= 0)
        return;
    const uint64_t routed = routedRackMask.load (std::memory_order_acquire);

    // Racks freed or replaced on other threads stay alive until this pass ends.
    const auto& table = bank.getTable();
    const SampleSlotTable<SampleRack>::AudioPass pass (table);

    auto& batch = takenTriggers;
    const int queued = triggers.takeAll (batch);
    for (int i = 0; i < queued; ++i)
    {
        const auto& trigger = batch[(size_t) i];
        if (auto* voice = startVoice (bank, trigger.rack, trigger.cell, trigger.velocity))
            voice->preview = trigger.preview;
    }

    const uint32_t used = table.getUsedMask();
    for (const auto m : midi)
    {
        if (m.numBytes >= 3 && (m.data[0] & 0xf0) == 0xb0
            && (m.data[1] == allSoundOffController || m.data[1] == allNotesOffController))
        {
            stopVoices (routed, m.data[0] & 0x0f, m.data[1] == allSoundOffController);
            continue;
        }
        // A note-off, or a note-on of velocity 0, does not end a voice. The event's position in
        // the block is not used: voices start at the block's first sample.
        if (m.numBytes < 3 || (m.data[0] & 0xf0) != 0x90 || m.data[2] == 0)
            continue;
        const int note = m.data[1];
        const int velocity = m.data[2];
        const int channelBits = m.data[0] & 0x0f;

        for (int s = 0; s < SampleRackBank::numSlots; ++s)
        {
            if (((used >> s) & 1u) == 0)
                continue;
            auto* rack = table.get (s);
            if (rack == nullptr)
                continue;

            // Learning takes the note from any channel, routed or not, and plays nothing.
            if (int32_t learning = rack->learningCell.load(); isCell (learning))
            {
                rack->setCellNote (learning, note);
                // Disarms only if the same cell is still armed, so a cell armed from another
                // thread in the meantime keeps waiting for its note.
                rack->learningCell.compare_exchange_strong (learning, -1);
                continue;
            }
            if (! isRouted (routed, s) || ! takesChannel (s, channelBits))
                continue;
            for (int cell = 0; cell < SampleRack::numCells; ++cell)
                if (rack->cellNote (cell) == note)
                    startVoice (bank, s, cell, velocity);
        }
    }

    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        // A voice of a rack that was removed stops: nothing would end it, and its audio waits for it.
        if (voice.active && (! isRackSlot (voice.rack) || ((used >> voice.rack) & 1u) == 0))
        {
            voice.active = false;
            voice.buffer.reset();   // the rack bank keeps the buffer, so this frees nothing
            voice.playheadMs = 0.0f;
        }
        // A voice of a rack that is no longer routed waits, neither mixed nor advanced.
        if (voice.active && (voice.preview || isRouted (routed, voice.rack)))
            renderVoice (voice, output);
        if (! voice.active && reportedAtRest[v])
            continue;
        // The block in which a voice ends still publishes it as inactive; from the next one on it
        // is skipped until it starts again.
        reportedAtRest[v] = ! voice.active;

        auto& report = reported[v];
        report.rack.store (voice.rack, std::memory_order_relaxed);
        report.cell.store (voice.cell, std::memory_order_relaxed);
        report.playheadMs.store (voice.playheadMs, std::memory_order_relaxed);
        report.active.store (voice.active, std::memory_order_release);
    }
}

// audio thread
void SampleRackPlayer::stopVoices (uint64_t routed, int channelBits, bool soundOff) noexcept
{
    const float quick = (float) (stopFadeSeconds * sampleRate);
    for (auto& voice : voices)
    {
        if (! voice.active || voice.preview || ! isRouted (routed, voice.rack) || ! takesChannel (voice.rack, channelBits))
            continue;
        // The voice ends after the fade, which the region's own end fade then draws.
        const float fade = soundOff ? quick : std::max (quick, voice.releaseLength);
        // A voice that ends sooner anyway is left alone. Dividing by step turns buffer frames into
        // output samples, the unit of the fade.
        if ((voice.end - voice.position) / voice.step <= (double) fade)
            continue;
        // With step 2, position 1000 and a fade of 220 output samples, the new end is 1440.
        voice.end = voice.position + (double) fade * voice.step;
        voice.releaseLength = fade;
    }
}

// audio thread
SampleRackVoice* SampleRackPlayer::startVoice (const SampleRackBank& bank, int rack, int cell, int velocity) noexcept
{
    if (! isRackSlot (rack) || ! isCell (cell))
        return nullptr;
    const auto* record = bank.getTable().get (rack);
    if (record == nullptr)
        return nullptr;
    auto sample = record->copyCellForVoice (cell);
    if (sample.buffer == nullptr || sample.buffer->getNumSamples() <= 0)
        return nullptr;
    // The sample was checked first, because the voice handed out may still be sounding and is
    // overwritten below.
    auto* voice = findVoice();
    if (voice == nullptr)
        return nullptr;

    const double bufferRate = sample.bufferRate > 0.0 ? sample.bufferRate : sampleRate;
    const auto region = playRegionOf (sample.startMs, sample.endMs, sample.buffer->getNumSamples(), bufferRate);
    const float rate = (float) sampleRate;
    voice->active = true;
    voice->preview = false;
    voice->rack = rack;
    voice->cell = cell;
    voice->position = region.start;
    voice->start = region.start;
    voice->end = region.end;
    voice->step = playbackStep (bufferRate, sampleRate);
    voice->velocityGain = std::clamp ((float) velocity / 127.0f, 0.0f, 1.0f);
    // -6 dB gives 10^(-0.3), about 0.5; -120 dB and below is exact silence.
    voice->levelGain = sample.volumeDb > -120.0f ? std::pow (10.0f, sample.volumeDb * 0.05f) : 0.0f;
    // Both fades are measured in output samples, not buffer frames: 10 ms at 48000 Hz is 480.
    voice->attackLength = std::max (sample.fadeInMs, 0.0f) * 0.001f * rate;
    voice->releaseLength = std::max (sample.fadeOutMs, 0.0f) * 0.001f * rate;
    voice->elapsed = 0.0;
    voice->releasing = false;
    voice->buffer = std::move (sample.buffer);
    voice->playheadMs = sample.startMs;
    return voice;
}

// audio thread
SampleRackVoice* SampleRackPlayer::findVoice() noexcept
{
    if (! prepared)
        return nullptr;
    for (auto& voice : voices)
        if (! voice.active)
            return &voice;

    // With no voice free, the one that has sounded longest outside its end fade is taken over.
    // elapsed counts rendered samples, so a voice waiting for its rack to be routed does not age.
    SampleRackVoice* oldest = nullptr;
    for (auto& voice : voices)
        if (! voice.releasing && (oldest == nullptr || voice.elapsed > oldest->elapsed))
            oldest = &voice;
    if (oldest != nullptr)
        return oldest;

    // Reached only when all voices are in their end fade; then the longest sounding one goes, the
    // lower index on a tie.
    oldest = &voices[0];
    for (auto& voice : voices)
        if (voice.elapsed > std::max (oldest->elapsed, 0.0))
            oldest = &voice;
    return oldest;
}

// audio thread
void SampleRackPlayer::renderVoice (SampleRackVoice& voice, juce::AudioBuffer<float>& output) noexcept
{
    const auto& sample = *voice.buffer;
    const int length = sample.getNumSamples();
    const float* left = sample.getNumChannels() > 0 ? sample.getReadPointer (0) : nullptr;
    const float* right = sample.getNumChannels() > 1 ? sample.getReadPointer (1) : left;
    float* out0 = output.getWritePointer (0);
    float* out1 = output.getWritePointer (1);
    const int n = output.getNumSamples();

    for (int i = 0; i < n && voice.active; ++i)
    {
        float g = 1.0f;
        if (voice.attackLength > 0.0f && voice.elapsed < voice.attackLength)
            g = (float) voice.elapsed / voice.attackLength;
        const double remaining = (voice.end - voice.position) / voice.step;   // in output samples
        if (voice.releaseLength > 0.0f && remaining < voice.releaseLength)
        {
            voice.releasing = true;
            // With a release of 480 samples and 120 remaining, the factor is 0.25. It multiplies
            // the attack gain, so a short region can be in both fades at once.
            g *= std::clamp ((float) remaining / voice.releaseLength, 0.0f, 1.0f);
        }
        g *= voice.velocityGain * voice.levelGain;

        const int k = (int) std::floor (voice.position);
        // Interpolation needs the next frame too, so nothing is mixed from the buffer's last frame
        // onwards; the position still advances, which lets the voice reach its end.
        if (left != nullptr && k >= 0 && k + 1 < length)
        {
            const float f = (float) (voice.position - k);
            out0[i] += (left[k] + (left[k + 1] - left[k]) * f) * g;
            out1[i] += (right[k] + (right[k + 1] - right[k]) * f) * g;
        }
        voice.position += voice.step;
        voice.elapsed += 1.0;
        if (voice.position >= voice.end)
            voice.active = false;
    }

    if (voice.active)
    {
        const double rate = sampleRate * voice.step;   // the buffer's own rate
        // Counted from the beginning of the sample, not of the region: start 4800 and position
        // 24000 at 48000 Hz give 400 + 100 = 500 ms.
        voice.playheadMs = (float) ((voice.position - voice.start) / rate * 1000.0 + voice.start / rate * 1000.0);
    }
    else
    {
        // The rack bank keeps the buffer, so dropping it frees nothing here.
        voice.buffer.reset();
        voice.playheadMs = 0.0f;
    }
}
} // namespace lumivarex
