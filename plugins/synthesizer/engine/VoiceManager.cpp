/*
 * Tracks which MIDI notes are down and hands them to a fixed pool of voices, then renders those
 * voices into the output buffer. VoiceNoteTracker turns channel messages into note callbacks;
 * VoiceManager receives them, shortens surplus release tails and picks a free or stolen voice.
 * Rendering goes by steps: renderRun opens a step when the grid stands at its start, renders
 * between the MIDI events and closes the step once its last sample is done. The voices share
 * settings through blockContext, and voicesResting lets whole passes be skipped while nothing
 * sounds.
 */
#include "engine/VoiceManager.h"

#include "dsp/blocks/SimdDispatch.h"
#include "engine/BlockRows.h"
#include "engine/VoiceModulation.h"

#include <algorithm>

namespace lumivarex
{
using juce::MPENote;
using juce::MPEValue;

//==============================================================================
// VoiceNoteTracker

VoiceNoteTracker::VoiceNoteTracker() noexcept
{
    clearAll();
}

// Forgets the notes without telling the receiver, so a caller that wants the voices silent must
// stop them itself, as turnOffAllVoices does. The entries in notes stay behind; the down flags
// decide whether they count.
void VoiceNoteTracker::clearAll() noexcept   // audio thread
{
    for (auto& row : down)
        row.fill (false);
    channelNoteCount.fill (0);
    noteCount = 0;
    lastBend.fill (MPEValue::centreValue());
    lastPressure.fill (MPEValue::minValue());
    lastTimbre.fill (MPEValue::centreValue());
    // -1 means that no low seven bits have arrived on the channel, so controllers 70 and 74 are
    // read as plain 7-bit values.
    pressureLsb.fill (-1);
    timbreLsb.fill (-1);
    sustained.fill (false);
}

bool VoiceNoteTracker::isTracked (int midiChannel, int midiNoteNumber) const noexcept
{
    return validChannel (midiChannel) && midiNoteNumber >= 0 && midiNoteNumber < 128
           && down[(size_t) midiChannel - 1][(size_t) midiNoteNumber];
}

MPENote VoiceNoteTracker::getTrackedNote (int midiChannel, int midiNoteNumber) const noexcept
{
    return isTracked (midiChannel, midiNoteNumber) ? notes[(size_t) midiChannel - 1][(size_t) midiNoteNumber] : MPENote();
}

// With a range of 24 semitones, a bend halfway up gives 12. It depends on the bend of the note's
// own channel and nothing else.
float VoiceNoteTracker::totalBend (MPEValue bend) const noexcept
{
    return bend.asSignedFloat() * static_cast<float> (getLegacyModePitchbendRange());
}

// Takes a zero-based channel, unlike the public calls. Testing the flag first keeps both counts
// equal to the number of flags set, even if a note is removed twice.
void VoiceNoteTracker::remove (int ch, int note) noexcept
{
    if (down[(size_t) ch][(size_t) note])
    {
        down[(size_t) ch][(size_t) note] = false;
        --channelNoteCount[(size_t) ch];
        --noteCount;
    }
}

void VoiceNoteTracker::processNextMidiEvent (const juce::MidiMessage& m)   // audio thread
{
    const int ch = m.getChannel();
    if (! validChannel (ch))
        return;

    // The argument true lets note-ons with velocity 0 through, which MIDI uses as note-offs. They
    // carry no release velocity, so the middle value 64 stands in for it.
    if (m.isNoteOn (true))
    {
        if (m.getVelocity() == 0)
            noteOff (ch, m.getNoteNumber(), MPEValue::from7BitInt (64));
        else
            noteOn (ch, m.getNoteNumber(), MPEValue::from7BitInt (m.getVelocity()));
    }
    else if (m.isNoteOff (false))
        noteOff (ch, m.getNoteNumber(), MPEValue::from7BitInt (m.getVelocity()));
    else if (m.isResetAllControllers() || m.isAllNotesOff())
        releaseChannel (ch);
    else if (m.isPitchWheel())
        pitchbend (ch, MPEValue::from14BitInt (m.getPitchWheelValue()));
    else if (m.isChannelPressure())
        pressure (ch, MPEValue::from7BitInt (m.getChannelPressureValue()));
    else if (m.isAftertouch())
        polyAftertouch (ch, m.getNoteNumber(), MPEValue::from7BitInt (m.getAfterTouchValue()));
    else if (m.isController())
    {
        const int value = m.getControllerValue();
        auto& pl = pressureLsb[(size_t) ch - 1];
        auto& tl = timbreLsb[(size_t) ch - 1];
        switch (m.getControllerNumber())
        {
            case 64: sustainPedal (ch, m.isSustainPedalOn()); break;
            case 66: sostenutoPedal (ch, m.isSostenutoPedalOn()); break;
            // The low bits come first on controller 102 and the high bits complete the value here:
            // low 5 and high 64 give 5 + 8192 = 8197. The low bits stay stored and also apply to
            // later high values. Controllers 106 and 74 pair up in the same way.
            case 70: pressure (ch, pl < 0 ? MPEValue::from7BitInt (value) : MPEValue::from14BitInt (pl + (value << 7))); break;
            case 74: timbre (ch, tl < 0 ? MPEValue::from7BitInt (value) : MPEValue::from14BitInt (tl + (value << 7))); break;
            case 102: pl = value; break;
            case 106: tl = value; break;
            default: break;
        }
    }
}

void VoiceNoteTracker::noteOn (int midiChannel, int midiNoteNumber, MPEValue velocity)   // audio thread
{
    if (! validChannel (midiChannel) || midiNoteNumber < 0 || midiNoteNumber > 127)
        return;
    const int ch = midiChannel - 1;

    // A second note-on for a sounding key retriggers it: release the old note first.
    if (down[(size_t) ch][(size_t) midiNoteNumber])
    {
        auto old = notes[(size_t) ch][(size_t) midiNoteNumber];
        old.keyState = MPENote::off;
        old.noteOffVelocity = MPEValue::from7BitInt (64);
        // Dropped before the callback, so the receiver no longer finds the old note tracked while
        // it handles the release.
        remove (ch, midiNoteNumber);
        if (target != nullptr)
            target->noteReleased (old);
    }

    // A note starts with the bend, pressure and timbre its channel last received, even if they
    // came before the key went down. With the sustain pedal held it starts as sustained too, so
    // lifting the key will not end it.
    MPENote note (midiChannel, midiNoteNumber, velocity, lastBend[(size_t) ch], lastPressure[(size_t) ch],
                  lastTimbre[(size_t) ch], sustained[(size_t) ch] ? MPENote::keyDownAndSustained : MPENote::keyDown);
    note.totalPitchbendInSemitones = totalBend (note.pitchbend);
    notes[(size_t) ch][(size_t) midiNoteNumber] = note;
    // The note is stored, flagged and counted before noteAdded runs, so a query from the receiver
    // already sees it.
    down[(size_t) ch][(size_t) midiNoteNumber] = true;
    ++channelNoteCount[(size_t) ch];
    ++noteCount;
    if (target != nullptr)
        target->noteAdded (note);
}

void VoiceNoteTracker::noteOff (int midiChannel, int midiNoteNumber, MPEValue velocity)   // audio thread
{
    if (! isTracked (midiChannel, midiNoteNumber))
        return;
    const int ch = midiChannel - 1;
    auto& note = notes[(size_t) ch][(size_t) midiNoteNumber];
    // With the pedal down the key-up changes the state to sustained and the note stays tracked;
    // pedal() releases it when the pedal lifts. Without the pedal the note ends here.
    note.keyState = note.keyState == MPENote::keyDownAndSustained ? MPENote::sustained : MPENote::off;
    note.noteOffVelocity = velocity;
    const MPENote copy = note;
    if (copy.keyState == MPENote::off)
    {
        remove (ch, midiNoteNumber);
        if (target != nullptr)
            target->noteReleased (copy);
    }
    else if (target != nullptr)
        target->noteKeyStateChanged (copy);
}

// Stores the value in one note and reports it. An unchanged value returns before the callback, so
// a controller that repeats itself causes no work in the voices.
void VoiceNoteTracker::setDimension (MPENote& note, Dimension d, MPEValue value)
{
    switch (d)
    {
        case Dimension::pitchbend:
            if (note.pitchbend == value)
                return;
            note.pitchbend = value;
            note.totalPitchbendInSemitones = totalBend (value);
            if (target != nullptr)
                target->notePitchbendChanged (note);
            return;
        case Dimension::pressure:
            if (note.pressure == value)
                return;
            note.pressure = value;
            if (target != nullptr)
                target->notePressureChanged (note);
            return;
        case Dimension::timbre:
            if (note.timbre == value)
                return;
            note.timbre = value;
            if (target != nullptr)
                target->noteTimbreChanged (note);
            return;
    }
}

void VoiceNoteTracker::updateChannel (int midiChannel, Dimension d, MPEValue value)
{
    if (! validChannel (midiChannel))
        return;
    // The value is remembered before the check for held notes, because the next note-on on this
    // channel starts from it.
    const int ch = midiChannel - 1;
    (d == Dimension::pitchbend ? lastBend : d == Dimension::pressure ? lastPressure : lastTimbre)[(size_t) ch] = value;
    // Saves the scan over 128 keys when the channel holds no note.
    if (channelNoteCount[(size_t) ch] == 0)
        return;
    for (int n = 0; n < 128; ++n)
        if (down[(size_t) ch][(size_t) n])
            setDimension (notes[(size_t) ch][(size_t) n], d, value);
}

void VoiceNoteTracker::pitchbend (int midiChannel, MPEValue value) { updateChannel (midiChannel, Dimension::pitchbend, value); }
void VoiceNoteTracker::pressure (int midiChannel, MPEValue value) { updateChannel (midiChannel, Dimension::pressure, value); }
void VoiceNoteTracker::timbre (int midiChannel, MPEValue value) { updateChannel (midiChannel, Dimension::timbre, value); }

void VoiceNoteTracker::polyAftertouch (int midiChannel, int midiNoteNumber, MPEValue value)
{
    // Changes the one note and leaves lastPressure alone, so later notes on the channel do not
    // inherit it.
    if (isTracked (midiChannel, midiNoteNumber))
        setDimension (notes[(size_t) midiChannel - 1][(size_t) midiNoteNumber], Dimension::pressure, value);
}

// Ends the channel's notes whatever their key state, including those a pedal holds. The channel is
// not checked here: processNextMidiEvent has done so before it calls.
void VoiceNoteTracker::releaseChannel (int midiChannel)
{
    const int ch = midiChannel - 1;
    // The count falls with each removal, so the scan stops at the last tracked note instead of
    // running through all 128 keys.
    for (int n = 0; n < 128 && channelNoteCount[(size_t) ch] > 0; ++n)
    {
        if (! down[(size_t) ch][(size_t) n])
            continue;
        auto copy = notes[(size_t) ch][(size_t) n];
        copy.keyState = MPENote::off;
        copy.noteOffVelocity = MPEValue::from7BitInt (64);
        remove (ch, n);
        if (target != nullptr)
            target->noteReleased (copy);
    }
}

void VoiceNoteTracker::sustainPedal (int midiChannel, bool isDown) { pedal (midiChannel, isDown, false); }
void VoiceNoteTracker::sostenutoPedal (int midiChannel, bool isDown) { pedal (midiChannel, isDown, true); }

// Walks the channel's notes and moves each to its next key state. Pressing turns keyDown into
// keyDownAndSustained; lifting turns that back into keyDown, or ends a note whose key is already
// up. The receiver is called for each tracked note, whether or not its state changed.
void VoiceNoteTracker::pedal (int midiChannel, bool isDown, bool isSostenuto)
{
    if (! validChannel (midiChannel))
        return;
    const int ch = midiChannel - 1;
    for (int n = 0; n < 128 && channelNoteCount[(size_t) ch] > 0; ++n)
    {
        if (! down[(size_t) ch][(size_t) n])
            continue;
        auto& note = notes[(size_t) ch][(size_t) n];
        if (note.keyState == MPENote::keyDown && isDown)
            note.keyState = MPENote::keyDownAndSustained;
        else if (note.keyState == MPENote::sustained && ! isDown)
            note.keyState = MPENote::off;
        else if (note.keyState == MPENote::keyDownAndSustained && ! isDown)
            note.keyState = MPENote::keyDown;

        const MPENote copy = note;
        if (copy.keyState == MPENote::off)
        {
            remove (ch, n);
            if (target != nullptr)
                target->noteReleased (copy);
        }
        else if (target != nullptr)
            target->noteKeyStateChanged (copy);
    }
    // Sostenuto catches just the notes that are down when it is pressed, so it must not set the
    // flag from which noteOn starts new notes as sustained.
    if (! isSostenuto)
        sustained[(size_t) ch] = isDown;
}

//==============================================================================
// VoiceManager

VoiceManager::VoiceManager()
    : juce::MPESynthesiser (noteTracker)
{
    // Note callbacks from the tracker arrive at this object, which is how noteAdded gets to start
    // a voice.
    noteTracker.setReceiver (this);
    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new SynthVoice();
        voice->setCurrentSampleRate (getSampleRate() > 0.0 ? getSampleRate() : 44100.0);
        voice->setBlockContext (&blockContext);
        // voiceList keeps a typed pointer to the voice in the same order as the base class's list.
        // The base class owns the voice after addVoice and deletes it, so nothing here may.
        voiceList[(size_t) i] = voice;
        addVoice (voice);   // takes the voice-list lock
    }
    // The voices see chainGeneration through this pointer, so chainChanged can signal a new chain
    // by raising a counter without visiting them.
    blockContext.chainGenerations = chainGeneration.data();
    for (auto& s : voiceScratches)
        s = std::make_unique<VoiceRenderScratch> (sideBySideSteps);
    simd::supported();   // the processor's instruction sets, found here rather than on the audio thread
    // The end of a juce::Range is excluded, so this covers channels 1 to 16, with a bend range of
    // 24 semitones. Skipped if the tracker is already set up that way.
    if (! noteTracker.isLegacyModeEnabled() || noteTracker.getLegacyModePitchbendRange() != 24)
        noteTracker.enableLegacyMode (24, juce::Range<int> (1, 17));
    setVoiceStealingEnabled (true);
    // Every event at its own sample: a rule that moved some to where a render call began would
    // place them by the host's blocks.
    setMinimumRenderingSubdivisionSize (1, true);
}

VoiceManager::~VoiceManager() = default;

SynthVoice* VoiceManager::getVoice (int index) const noexcept
{
    return index >= 0 && index < numVoices ? voiceList[(size_t) index] : nullptr;
}

void VoiceManager::setVoiceLimit (int n) noexcept
{
    // Held within 1..numVoices, so searchCount finds at least one voice to give a note to. 0 and
    // negative values become 1.
    voiceLimit.store (n <= 0 ? 1 : (n > numVoices ? numVoices : n), std::memory_order_relaxed);
}

void VoiceManager::publishVoiceActivity() noexcept   // audio thread
{
    // Resting voices cannot have become active since the last pass, so once the idle state is
    // published there is nothing new to write. Both conditions are needed: the first pass after
    // the voices fall silent must still clear their flags.
    const bool resting = skipsIdleWork && voicesResting;
    if (resting && activityPublishedIdle)
        return;
    bool anyActive = false;
    for (size_t i = 0; i < voiceList.size(); ++i)
    {
        const bool active = voiceList[i] != nullptr && voiceList[i]->holdsNote() && voiceList[i]->isActive();
        publishedActivity[i].store (active, std::memory_order_relaxed);
        anyActive = anyActive || active;
    }
    activityPublishedIdle = ! anyActive;
}

int VoiceManager::countPublishedActiveVoices() const noexcept
{
    int count = 0;
    for (const auto& active : publishedActivity)
        count += active.load (std::memory_order_relaxed) ? 1 : 0;
    return count;
}

int VoiceManager::searchCount() const noexcept
{
    // Lowering the limit does not stop the voices above it. They play out, but get no new notes
    // and are not culled or stolen while the limit leaves them out.
    return std::min (voices.size(), getVoiceLimit());
}

// Number of sounding voices tolerated before release tails are shortened. A pool of 4 gives 4, 8
// gives 6, 16 gives 8 and 32 gives 12: small pools stop at 6, larger ones use half their size up
// to 12.
int VoiceManager::cullBudget (int n) noexcept
{
    int budget = std::min (n, 6);
    if (n / 2 >= budget)
        budget = std::min (std::min (n, 12), n / 2);
    return budget;
}

void VoiceManager::prepare (double newSampleRate, int maxBlockSize)
{
    // Cleared first so that publishVoiceActivity at the end does not take its resting shortcut and
    // the silenced voices are published.
    voicesResting = false;
    turnOffAllVoices (false);
    setCurrentPlaybackSampleRate (newSampleRate);
    for (auto* v : voiceList)
        v->prepare (newSampleRate, maxBlockSize);
    publishVoiceActivity();
}

void VoiceManager::prepareChain (int osc, const NodeChain& chain, double chainSampleRate, int maxBlockSize)
{
    for (auto* v : voiceList)
        v->prepareChain (osc, chain, chainSampleRate, maxBlockSize);
}

void VoiceManager::setMeterDisplay (DisplayBlock* display) noexcept
{
    for (auto* v : voiceList)
        v->setMeterDisplay (display);
}

void VoiceManager::applyVoiceModulation (const ModConnection* matrix, int numConnections, int numSamples) noexcept   // audio thread
{
    // Stored even when no voice takes the matrix now: beginStep passes the same pointer and count
    // in again at each step, so the matrix must stay valid until it is replaced.
    blockContext.modMatrix = matrix;
    blockContext.modConnectionCount = numConnections;
    // Resting alone is not enough to leave early. The last pass must also have told the voices
    // that they missed modulation, or one that has just fallen silent would not be marked.
    if (skipsIdleWork && voicesResting && modulationSkippedByAll)
        return;
    ModSources sources;
    bool allSkipped = true;
    for (auto* v : voiceList)
    {
        // Silent voices cost nothing here; one that starts a note catches up then.
        if (v == nullptr || ! v->holdsNote() || ! v->isActive())
        {
            if (v != nullptr)
                v->skipModulationWhileSilent();
            continue;
        }
        allSkipped = false;
        // The sources are filled again for each voice, since they come from the note that voice
        // plays.
        fillNoteModSources (v->getCurrentlyPlayingNote(), sources);
        v->applyVoiceModulation (matrix, numConnections, sources, numSamples);
    }
    modulationSkippedByAll = allSkipped;
}

void VoiceManager::applyParameters (const VoiceParameterSnapshot& snapshot) noexcept   // audio thread
{
    // The pointer is kept, not a copy, and beginStep reads it again, so the snapshot has to
    // outlive the steps rendered with it.
    blockContext.parameters = &snapshot;
    if (skipsIdleWork && voicesResting && parametersSkippedByAll)
        return;
    bool allSkipped = true;
    for (auto* v : voiceList)
    {
        if (v->holdsNote() && v->isActive())
        {
            v->applyParameters (snapshot);
            allSkipped = false;
        }
        else
            v->skipParametersWhileSilent();
    }
    parametersSkippedByAll = allSkipped;
}

void VoiceManager::chainChanged (int osc) noexcept   // audio thread
{
    if (osc < 0 || osc >= numOscillators)
        return;
    const NodeChain* chain = blockContext.chains[(size_t) osc];
    // A missing chain counts as empty, so removing one resets the nodes it had. Going from 5 nodes
    // to 3 passes 3 and 5 to the voices, the new and the old count.
    const int count = chain != nullptr ? chain->usedNodeCount() : 0;
    // Only a shorter chain has processors to reset now; everything else waits until a voice
    // next plays, so a commit while a knob is dragged costs almost nothing here.
    if (count < chainNodeCount[(size_t) osc])
        for (auto* v : voiceList)
            v->resetRemovedNodes (osc, count, chainNodeCount[(size_t) osc]);
    chainNodeCount[(size_t) osc] = count;
    ++chainGeneration[(size_t) osc];
}

void VoiceManager::setCustomShape (int osc, const CustomShapeRecord& shape) noexcept   // audio thread
{
    for (auto* v : voiceList)
        v->setCustomShape (osc, shape);
}

// Renders one run, which may be a part of a step. A 64-sample step split into runs of 40 and 24
// begins in the first and ends in the second, where n reaches the 24 samples left. The grid
// pointer is lent to the voices for the length of this call and cleared again at the end.
void VoiceManager::renderRun (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const StepGrid& grid) noexcept   // audio thread
{
    const int n = buffer.getNumSamples();
    blockContext.grid = &grid;
    blockContext.runRendered = 0;
    if (grid.atStepStart())
        beginStep (grid.step());
    renderNextBlock (buffer, midi, 0, n);
    if (n >= grid.samplesLeft())
        endStep();
    blockContext.grid = nullptr;
}

void VoiceManager::beginStep (const GridStep& step) noexcept   // audio thread
{
    if (blockContext.parameters != nullptr)
        applyParameters (*blockContext.parameters);
    applyVoiceModulation (blockContext.modMatrix, blockContext.modConnectionCount, step.samples());
    // Comes after the two calls above, because they record in their flags whether the voices were
    // told to skip.
    if (skipsIdleWork && voicesResting)
        return;
    bool any = false;
    for (auto* v : voiceList)
    {
        v->beginStep (step);
        any = any || v->rendersThisStep();
    }
    // Decided afresh at each step: if no voice will render, the rest of the step skips its voice
    // loops until noteAdded clears the flag.
    voicesResting = ! any;
}

void VoiceManager::endStep() noexcept   // audio thread
{
    if (skipsIdleWork && voicesResting)
        return;
    const juce::ScopedLock sl (voicesLock);
    for (auto* v : voiceList)
        v->endStep();
}

void VoiceManager::renderNextSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)   // audio thread
{
    // Where the run stands once these samples are rendered: a note that starts there takes the
    // rest of the step from there.
    const auto rendered = [this, startSample, numSamples] { blockContext.runRendered = startSample + numSamples; };
    if (sampleBySample)
    {
        const juce::ScopedLock sl (voicesLock);
        // Here the voices render one after another through their own renderNextBlock, without the
        // grouping and shared output stage used below.
        for (auto* voice : voiceList)
            if (voice->rendersThisStep())
                voice->renderNextBlock (buffer, startSample, numSamples);
        return rendered();
    }

    if (skipsIdleWork && voicesResting)
        return rendered();
    const juce::ScopedLock sl (voicesLock);
    SynthVoice* rendering[numVoices];
    int count = 0;
    bool anySounding = false;
    for (auto* voice : voiceList)
        if (voice->rendersThisStep())
        {
            // Set even if beginRender then turns the voice down, so voicesResting becomes true
            // only when no voice had anything to render in this step.
            anySounding = true;
            if (voice->beginRender (numSamples))
                rendering[count++] = voice;
        }
    voicesResting = ! anySounding;
    // The local arrays in renderVoices hold maxVoicesAtOnce entries, so larger counts are split
    // into groups of that size.
    for (int first = 0; first < count; first += VoiceOutputStage::maxVoicesAtOnce)
        renderVoices (rendering + first, std::min (VoiceOutputStage::maxVoicesAtOnce, count - first), buffer,
                      startSample, numSamples);

    // The display rows hold what the last voice rendered: only its values need writing.
    for (int v = 0; v < count; ++v)
        rendering[v]->endRender (v == count - 1);
    rendered();
}

void VoiceManager::renderVoices (SynthVoice* const* group, int count, juce::AudioBuffer<float>& buffer,
                                 int startSample, int numSamples) noexcept   // audio thread
{
    constexpr int chunk = VoiceRenderScratch::chunk;
    // A buffer may have one channel or none; a null pointer then skips the mix for that side while
    // the voices still advance.
    float* outLeft = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    auto& sc = *scratch;
    // Small plans with a node that runs several voices in lanes go a step at a time across the
    // voices, so that the voices' copies of that node run together.
    bool sideBySide = false;
    // The step limit matches the scratches: the constructor builds those used side by side for
    // sideBySideSteps steps, so a longer plan must take the one-voice path.
    if (count >= 2 && blockContext.planSet != nullptr && blockContext.planSet->plan.stepCount <= sideBySideSteps)
    {
        const GraphPlan& plan = blockContext.planSet->plan;
        // Stops at the first chain node that runs per voice and has a processVoices hook. Without
        // such a node there is nothing to gain from stepping the voices together.
        for (int s = 0; s < std::max (0, plan.stepCount) && ! sideBySide; ++s)
            sideBySide = plan.steps[s].kind == PlanStep::chainNode && ! plan.stepMasterRate[s]
                         && getNodeTypeHooks (plan.steps[s].nodeType).processVoices != nullptr;
    }
    VoiceRenderScratch* scratches[voicesSideBySide];
    for (int v = 0; v < voicesSideBySide; ++v)
        scratches[v] = voiceScratches[(size_t) v].get();
    // An oscillator step that alone feeds the master output writes into the voice's rows.
    int outputStep = -1;
    if (blockContext.planSet != nullptr)
    {
        const GraphPlan& plan = blockContext.planSet->plan;
        const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
        const int m = plan.masterOutStep;
        // The output must have a single input, and below that input must be port 0 to port 0 of a
        // per-voice oscillator. With a second input the oscillator's samples would not be the
        // final output and could not go straight into the output rows.
        if (m >= 0 && m < stepCount && ! plan.stepMasterRate[m] && plan.steps[m].inputCount == 1)
        {
            const PlanInput& in = plan.steps[m].inputs[0];
            if (in.sourceStep >= 0 && in.sourceStep < stepCount && ! plan.stepMasterRate[in.sourceStep]
                && plan.steps[in.sourceStep].kind == PlanStep::oscillator && in.fromPort == 0 && in.toPort == 0)
                outputStep = in.sourceStep;
        }
    }

    for (int done = 0; done < numSamples; done += chunk)
    {
        const int n = std::min (chunk, numSamples - done);
        // Gathered anew for each chunk, because a voice may render in one chunk and report nothing
        // in the next. Entries 0 to sounding - 1 are valid and packed without gaps.
        VoiceOutputStage* stages[VoiceOutputStage::maxVoicesAtOnce];
        const float* inL[VoiceOutputStage::maxVoicesAtOnce];
        const float* inR[VoiceOutputStage::maxVoicesAtOnce];
        float* filteredL[VoiceOutputStage::maxVoicesAtOnce];
        float* filteredR[VoiceOutputStage::maxVoicesAtOnce];
        SynthVoice* soundingVoices[VoiceOutputStage::maxVoicesAtOnce];
        int sounding = 0;
        // The scratch the plan's output lies in is rendered into again: keep a copy, unless the
        // render wrote it into the voice's rows already.
        const auto keep = [&] (SynthVoice& voice, const float* left, const float* right)
        {
            auto& slot = voiceOutput[(size_t) sounding].rows;
            if (left != slot.left)
                std::copy (left, left + n, slot.left);
            // Equal pointers mean a mono voice. Its right side is not copied, and the left row
            // serves as input for both sides.
            if (right != left && right != slot.right)
                std::copy (right, right + n, slot.right);
            soundingVoices[sounding] = &voice;
            const auto& stage = voice.getOutputStage();
            stages[sounding] = &voice.getOutputStage();
            inL[sounding] = slot.left;
            inR[sounding] = right != left ? slot.right : slot.left;
            filteredL[sounding] = slot.left;
            // A mono voice whose right stages stand as its left ones, with no de-click under way,
            // gives its left samples on the right too: one row serves both, and the right one
            // is neither written nor read.
            const bool oneRow = right == left && stage.stagesInStep && stage.declickResidual[0] == 0.0f
                                && stage.declickResidual[1] == 0.0f;
            filteredR[sounding] = oneRow ? slot.left : slot.right;
            ++sounding;
        };

        if (sideBySide)
        {
            for (int first = 0; first < count; first += voicesSideBySide)
            {
                const int c = std::min (voicesSideBySide, count - first);
                const float* lefts[voicesSideBySide];
                const float* rights[voicesSideBySide];
                bool rendered[voicesSideBySide];
                SynthVoice::renderChunks (group + first, c, startSample + done, n, scratches, lefts, rights, rendered);
                for (int v = 0; v < c; ++v)
                    if (rendered[v])
                    {
                        // Has to run while the scratch still holds this voice's chunk; the next
                        // group renders into the same scratches.
                        if (group[first + v]->wantsRunawaySource())
                            group[first + v]->findRunawaySource (*scratches[v], n);
                        keep (*group[first + v], lefts[v], rights[v]);
                    }
            }
        }
        else
        {
            sc.outputStep = outputStep;
            for (int v = 0; v < count; ++v)
            {
                const float* left = nullptr;
                const float* right = nullptr;
                // Indexed by sounding, not by v, so that it is the slot keep will use. A voice
                // that renders nothing leaves the slot to the next one, and keep then finds the
                // samples in place and skips the copy.
                sc.outputRows = &voiceOutput[(size_t) sounding].rows;
                if (group[v]->renderChunk (startSample + done, n, sc, left, right))
                {
                    if (group[v]->wantsRunawaySource())
                        group[v]->findRunawaySource (sc, n);
                    keep (*group[v], left, right);
                }
            }
            // The scratch outlives this call, so it must not keep pointing at a voice's rows.
            sc.outputRows = nullptr;
        }

        float peaks[VoiceOutputStage::maxVoicesAtOnce];
        // Filters the gathered voices together and writes into their own rows, so input and output
        // may be the same memory. The peaks come back per voice for finishOutput.
        VoiceOutputStage::processVoices (stages, sounding, inL, inR, filteredL, filteredR, n, peaks,
                                         blockContext.stepPosition (startSample + done));
        for (int v = 0; v < sounding; ++v)
            soundingVoices[v]->finishOutput (filteredL[v], filteredR[v], done, n, peaks[v]);
        if (outLeft != nullptr)
            blockrows::addInOrder (outLeft + done, nullptr, filteredL, sounding, n);
        if (outRight != nullptr)
            blockrows::addInOrder (outRight + done, nullptr, filteredR, sounding, n);
    }
}

void VoiceManager::turnOffAllVoices (bool allowTailOff)   // audio thread
{
    {
        // The voices are stopped directly, because clearing the tracker sends them no note-offs.
        // The lock covers the voice loop and is released before the tracker is cleared.
        const juce::ScopedLock sl (voicesLock);
        for (auto* v : voiceList)
        {
            if (allowTailOff)
                v->noteStopped (true);
            else
                v->stopIntoSilence();
        }
    }
    noteTracker.clearAll();
}

//==============================================================================

void VoiceManager::cullReleasedTails() noexcept
{
    const int n = searchCount();
    // The budget follows the voice limit in force, not the size of the pool.
    const int budget = cullBudget (n);

    struct Candidate
    {
        int index;
        float level;
    };
    Candidate released[numVoices];
    int releasedCount = 0;
    int sounding = 0;

    for (int i = 0; i < n; ++i)
    {
        auto* v = voiceList[(size_t) i];
        if (! v->isActive())
            continue;
        ++sounding;
        // Held and sustained notes count towards the total but are not candidates, so they are
        // left alone however many there are.
        if (v->getCurrentlyPlayingNote().keyState == MPENote::off)
        {
            const auto& amp = v->getAmpEnvelope();
            // A voice whose amp envelope has finished can still be active; it ranks as silent and
            // sorts to the front.
            released[releasedCount++] = { i, amp.isIdle() ? 0.0f : amp.getLevel() };
        }
    }

    // With a limit of 16 the budget is 8: if 10 voices sound and 5 of them are released, the
    // excess is 2 and the two quietest tails are taken.
    int excess = sounding - budget;
    if (excess <= 0 || releasedCount == 0)
        return;

    std::sort (released, released + releasedCount, [] (const Candidate& a, const Candidate& b) {
        // The index breaks ties, because std::sort does not keep the order of equal elements and
        // the choice should not depend on it.
        return a.level < b.level || (a.level == b.level && a.index < b.index);
    });

    // A tail with an idle envelope uses up one of the excess without being touched, since it has
    // no release left to shorten.
    for (int k = 0; k < releasedCount && excess > 0; ++k, --excess)
    {
        auto& amp = voiceList[(size_t) released[k].index]->getAmpEnvelope();
        if (! amp.isIdle())
        {
            // The new time must be set before noteOff, which restarts the release from the current
            // level. The voice fades out quickly instead of being cut, so it is not free at once.
            amp.setRelease (culledReleaseSeconds);
            amp.noteOff (true);
        }
    }
}

void VoiceManager::noteAdded (MPENote newNote)   // audio thread
{
    // Runs before the search and so counts the voices without the new note.
    cullReleasedTails();

    // A voice is about to start in the middle of a step, and the render calls that follow would
    // skip it if the flag stayed set.
    voicesResting = false;
    const juce::ScopedLock sl (voicesLock);
    // Null comes back when no voice is free and stealing is off; the note then stays tracked but
    // gets no voice.
    if (auto* voice = findFreeVoice (newNote, isVoiceStealingEnabled()))
        startVoice (voice, newNote);
}

juce::MPESynthesiserVoice* VoiceManager::findFreeVoice (MPENote note, bool stealIfNoneAvailable) const
{
    // noteAdded already holds this lock. JUCE's CriticalSection is re-entrant, so taking it again
    // on the same thread does not block.
    const juce::ScopedLock sl (voicesLock);
    const int n = searchCount();
    // The lowest free index wins, so notes gather at the front of the pool.
    for (int i = 0; i < n; ++i)
        if (! voices.getUnchecked (i)->isActive())
            return voices.getUnchecked (i);

    return stealIfNoneAvailable ? findVoiceToSteal (note) : nullptr;
}

// Called when no voice is free. It tries four tests in order of how little the loss would be
// heard, then a voice between the outer pitches, and at last the softest note.
juce::MPESynthesiserVoice* VoiceManager::findVoiceToSteal (MPENote) const
{
    const int n = searchCount();
    juce::MPESynthesiserVoice* candidates[numVoices];
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        auto* v = voices.getUnchecked (i);
        const auto note = v->getCurrentlyPlayingNote();
        // Leaves out voices whose note is not a real one, such as a default MPENote, which has
        // channel 0.
        if (note.midiChannel >= 1 && note.midiChannel <= 16 && note.initialNote < 128)
            candidates[count++] = v;
    }
    // With no usable candidate the first voice is taken, so null is returned only for an empty
    // pool.
    if (count == 0)
        return voices.isEmpty() ? nullptr : voices.getFirst();

    auto velocityOf = [] (const juce::MPESynthesiserVoice* v) {
        return static_cast<float> (v->getCurrentlyPlayingNote().noteOnVelocity.as14BitInt()) / 16383.0f;
    };
    auto ampIdle = [] (const juce::MPESynthesiserVoice* v) {
        // The cast relies on the pool holding SynthVoice objects, as the constructor adds them.
        return static_cast<const SynthVoice*> (v)->getAmpEnvelope().isIdle();
    };

    for (int test = 0; test < 4; ++test)
        for (int k = 0; k < count; ++k)
        {
            const auto* v = candidates[k];
            const auto state = v->getCurrentlyPlayingNote().keyState;
            // The order is released with a finished envelope, then held by the pedal alone, then
            // still releasing, then nearly zero velocity. The test is the outer loop, so a later
            // candidate that meets an earlier test beats the first candidate.
            const bool meets = test == 0   ? (state == MPENote::off && ampIdle (v))
                               : test == 1 ? state == MPENote::sustained
                               : test == 2 ? state == MPENote::off
                                           : velocityOf (v) < 0.001f;
            if (meets)
                return candidates[k];
        }

    // Keeps the bass and the top note, which stand out most: of 48, 60 and 72 the voice on 60
    // goes. If the candidates share just two pitches, none lies between and the velocity decides.
    if (count > 2)
    {
        int lowest = 128, highest = -1;
        for (int k = 0; k < count; ++k)
        {
            const int note = candidates[k]->getCurrentlyPlayingNote().initialNote;
            lowest = std::min (lowest, note);
            highest = std::max (highest, note);
        }
        for (int k = 0; k < count; ++k)
        {
            const int note = candidates[k]->getCurrentlyPlayingNote().initialNote;
            if (note != lowest && note != highest)
                return candidates[k];
        }
    }

    juce::MPESynthesiserVoice* best = candidates[0];
    for (int k = 1; k < count; ++k)
        if (velocityOf (candidates[k]) < velocityOf (best))
            best = candidates[k];
    return best;
}
} // namespace lumivarex
