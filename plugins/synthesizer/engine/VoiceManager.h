#pragma once

#include "engine/SynthVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{
/** Tracks the notes that are down or sustained, per MIDI channel and note number, for the MPE
    synthesiser base. Replaces the base instrument's growable note list with a fixed table so
    that note events never allocate, and keeps every channel's expression with its own notes:
    pitch bend, channel pressure and timbre move the notes of their channel, polyphonic
    aftertouch its one note. Runs in the base's legacy mode on all 16 channels. */
class VoiceNoteTracker : public juce::MPEInstrument
{
public:
    VoiceNoteTracker() noexcept;

    /** The one receiver of the note callbacks (the synthesiser). */
    void setReceiver (juce::MPEInstrument::Listener* receiver) noexcept { target = receiver; }

    // audio thread
    void processNextMidiEvent (const juce::MidiMessage& message) override;
    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue velocity) override;
    void pitchbend (int midiChannel, juce::MPEValue value) override;
    void pressure (int midiChannel, juce::MPEValue value) override;
    void timbre (int midiChannel, juce::MPEValue value) override;
    void polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value) override;
    void sustainPedal (int midiChannel, bool isDown) override;
    void sostenutoPedal (int midiChannel, bool isDown) override;

    /** Forgets every note without callbacks, and the channels' pedals and expression. */
    void clearAll() noexcept;   // audio thread

    int getNumTrackedNotes() const noexcept { return noteCount; }
    bool isTracked (int midiChannel, int midiNoteNumber) const noexcept;
    juce::MPENote getTrackedNote (int midiChannel, int midiNoteNumber) const noexcept;

private:
    enum class Dimension { pitchbend, pressure, timbre };

    static bool validChannel (int c) noexcept { return c >= 1 && c <= 16; }
    void updateChannel (int midiChannel, Dimension dimension, juce::MPEValue value);
    void setDimension (juce::MPENote& note, Dimension dimension, juce::MPEValue value);
    void releaseChannel (int midiChannel);
    void pedal (int midiChannel, bool isDown, bool isSostenuto);
    void remove (int channelIndex, int noteNumber) noexcept;
    float totalBend (juce::MPEValue bend) const noexcept;

    juce::MPEInstrument::Listener* target = nullptr;
    std::array<std::array<juce::MPENote, 128>, 16> notes {};
    std::array<std::array<bool, 128>, 16> down {};
    std::array<int, 16> channelNoteCount {};
    int noteCount = 0;
    std::array<juce::MPEValue, 16> lastBend, lastPressure, lastTimbre;
    std::array<int, 16> pressureLsb {}, timbreLsb {};
    std::array<bool, 16> sustained {};
};

namespace detail
{
// Built before the synthesiser base, which keeps a reference to it.
struct VoiceNoteTrackerHolder
{
    VoiceNoteTracker noteTracker;
};
} // namespace detail

/** The voice allocator: 64 voices, a voice limit, tail culling of released voices and a
    stealing order that keeps released voices and the outer notes of a chord last. */
class VoiceManager : private detail::VoiceNoteTrackerHolder,
                     public juce::MPESynthesiser
{
public:
    static constexpr int numVoices = 64;
    static constexpr float culledReleaseSeconds = 0.004f;

    VoiceManager();
    ~VoiceManager() override;

    SynthVoice* getVoice (int index) const noexcept;

    /** 1 for n <= 0, 64 for n > 64, else n. A single store; safe from the message thread. */
    void setVoiceLimit (int n) noexcept;
    int getVoiceLimit() const noexcept { return voiceLimit.load (std::memory_order_relaxed); }

    /** Tail-cull budget for n searchable voices. */
    static int cullBudget (int n) noexcept;

    //==============================================================================
    // Message thread

    /** Ends every note (no tail), then sets the rate of the synthesiser and all voices. */
    void prepare (double sampleRate, int maxBlockSize);

    /** prepareChain on every voice (chain commit, prepareToPlay). */
    void prepareChain (int osc, const NodeChain& chain, double sampleRate, int maxBlockSize);
    /** The display whose scope rings new node processors write (message thread, before audio). */
    void setMeterDisplay (DisplayBlock* display) noexcept;

    //==============================================================================
    // Audio thread, where a step of the voices' grid begins (renderRun), or once per run

    /** The block context all voices read; the processor fills it before rendering. */
    VoiceBlockContext& getBlockContext() noexcept { return blockContext; }

    void applyParameters (const VoiceParameterSnapshot& snapshot) noexcept;   // audio thread
    /** The shared chain of `osc` changed (read from the block context's chains). */
    void chainChanged (int osc) noexcept;   // audio thread

    /** Per-step voice modulation of every voice from its note's MPE values and the matrix. */
    void applyVoiceModulation (const ModConnection* matrix, int numConnections, int numSamples) noexcept;   // audio thread

    /** Renders one run of the voices into the first samples of buffer: all of them within one
        step of `grid`, which stands where the run begins. Where the step begins, every voice that
        holds a note takes the block context's parameters and modulation matrix and begins the
        step (beginStep); where it ends, the notes that are over end (endStep). The run's events
        start and end notes at their own samples. */
    void renderRun (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const StepGrid& grid) noexcept;   // audio thread

    /** The step's parameters and modulation into every voice that holds a note, then the step's
        work of each (SynthVoice::beginStep). */
    void beginStep (const GridStep& step) noexcept;   // audio thread
    /** Ends the notes that are over (SynthVoice::endStep). */
    void endStep() noexcept;   // audio thread
    void setCustomShape (int osc, const CustomShapeRecord& shape) noexcept;   // audio thread

    /** Ends every sounding and tracked note; with tail-off the voices release, without it the
        next notes start from silence. */
    void turnOffAllVoices (bool allowTailOff) override;   // audio thread

    const VoiceNoteTracker& getNoteTracker() const noexcept { return noteTracker; }

    /** Stores each voice's activity as one word per voice, for readers on other threads; after
        every block. */
    void publishVoiceActivity() noexcept;   // audio thread

    /** The number of voices active after the last published block; any thread. */
    int countPublishedActiveVoices() const noexcept;

    /** Renders with each voice's one-sample-at-a-time plan walk instead of the block render:
        the same samples, kept as the reference the block render is checked against. */
    void setSampleBySample (bool on) noexcept { sampleBySample = on; }

    /** With false every block goes through every voice, sounding or not (see SynthEngine). */
    void setSkipsIdleWork (bool skip) noexcept { skipsIdleWork = skip; }

protected:
    /** The voices of the step a block at a time (or, set so, a sample at a time). */
    void renderNextSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;   // audio thread
    using juce::MPESynthesiser::renderNextSubBlock;

    void noteAdded (juce::MPENote newNote) override;
    juce::MPESynthesiserVoice* findFreeVoice (juce::MPENote note, bool stealIfNoneAvailable) const override;
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote note) const override;

private:
    void cullReleasedTails() noexcept;
    int searchCount() const noexcept;
    /** Up to 16 voices side by side, chunk by chunk, their filters in lanes. */
    void renderVoices (SynthVoice* const* group, int count, juce::AudioBuffer<float>& buffer, int startSample,
                       int numSamples) noexcept;   // audio thread

    std::atomic<int> voiceLimit { numVoices };
    // A voice's own state is the audio thread's; this copy of its activity is what others read.
    std::array<std::atomic<bool>, numVoices> publishedActivity {};
    std::array<SynthVoice*, numVoices> voiceList {};
    VoiceBlockContext blockContext;
    std::array<uint32_t, numOscillators> chainGeneration {};   // moved by every change of a chain
    std::array<int, numOscillators> chainNodeCount {};         // each chain's count as the voices last saw it
    std::unique_ptr<VoiceRenderScratch> scratch = std::make_unique<VoiceRenderScratch>();
    // Voices rendered a step at a time side by side each have their own, for plans of a few steps.
    static constexpr int voicesSideBySide = 16;
    static constexpr int sideBySideSteps = 12;
    std::array<std::unique_ptr<VoiceRenderScratch>, voicesSideBySide> voiceScratches;
    // The voices' outputs before the voice filter, and after it. The filter and the sum read the
    // same sample of every voice at once: rows a whole number of 4 KB apart would all fall into
    // the same few cache sets and evict one another, so each voice's rows sit a cache line
    // further along than the last one's.
    struct alignas (64) VoiceOutputRows
    {
        VoiceRenderScratch::Buffer rows;
        float stagger[16];
    };
    std::unique_ptr<VoiceOutputRows[]> voiceOutput { new VoiceOutputRows[(size_t) VoiceOutputStage::maxVoicesAtOnce] };
    bool sampleBySample = false;
    bool skipsIdleWork = true;
    // No voice holds a note: a block render found none, and none started since. While so, the
    // passes over the voices that a silent voice only marks are done once, not every block.
    bool voicesResting = false;
    bool parametersSkippedByAll = false, modulationSkippedByAll = false, activityPublishedIdle = false;
};
} // namespace lumivarex
