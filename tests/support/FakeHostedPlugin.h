/*
 * The channel counts given at construction decide what the object is: without an input bus it
 * reports itself as an instrument, accepts MIDI and fills the buffer, otherwise it scales the
 * samples already there. Each processBlock call updates the public counters, appends the
 * instance's tag to the log when one was passed, and takes its gain from parameter 0. Instances
 * that share one log vector therefore leave their processing order in it. Programs, editor and
 * tail length are fixed answers.
 */
#pragma once

// A hosted-plug-in stand-in for the routing and node tests: a gain effect (or an instrument playing a
// constant level) with its own parameters, counting and logging its process calls. It lets
// the hosting code run without loading any plug-in file.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace lumivarex::test
{
class FakeHostedPlugin : public juce::AudioPluginInstance
{
public:
    /** Parameter 0 is "Gain": linear gain = 2 × normalised value, default 0.5 (unity). */
    static constexpr int gainParam = 0;

    /** inputs/outputs: channel counts of the one bus of each direction (0: no bus). */
    FakeHostedPlugin (int inputs, int outputs, int numParameters = 1, int id = 0, std::vector<int>* processLog = nullptr)
        : juce::AudioPluginInstance (makeBuses (inputs, outputs)), tag (id), log (processLog)
    {
        // The parameters are named "P0", "P1" and so on, all starting at 0.5. processBlock and
        // setGainNorm use parameter 0 without a check, so numParameters has to be at least 1 for
        // them.
        for (int i = 0; i < numParameters; ++i)
            addHostedParameter (std::make_unique<Param> ("P" + juce::String (i), 0.5f));
    }

    static std::unique_ptr<FakeHostedPlugin> stereo (int id = 0, std::vector<int>* processLog = nullptr)
    {
        return std::make_unique<FakeHostedPlugin> (2, 2, 1, id, processLog);
    }

    // Takes the normalised value, not the gain: 0.25 halves the signal and 1.0 doubles it.
    void setGainNorm (float norm) { getParameters()[gainParam]->setValue (norm); }
    float getParamValue (int index) const { return getParameters()[index]->getValue(); }

    std::atomic<int> processCalls { 0 };
    std::atomic<int> lastMidiEventCount { 0 };   // events handed to the last processBlock
    int tag = 0;
    float instrumentLevel = 0.0f;   // with no inputs: the constant it writes
    // The bytes of the last setStateInformation call, kept as they came; they change no parameter.
    juce::MemoryBlock receivedState;

    //==============================================================================
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Fake";
        d.pluginFormatName = "Fake";
        // An input count of 0 is the one sign of an instrument here; acceptsMidi and processBlock
        // apply the same test.
        d.isInstrument = getTotalNumInputChannels() == 0;
    }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using juce::AudioPluginInstance::processBlock;
    // Works in place: on entry the buffer holds the input, on return the output. Counting and
    // logging come before the audio, so a call with an empty buffer is recorded too.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++processCalls;
        lastMidiEventCount = midi.getNumEvents();
        if (log != nullptr)
            log->push_back (tag);
        const float gain = 2.0f * getParameters()[gainParam]->getValue();
        const int ins = getTotalNumInputChannels();
        // Bounded by the output bus and by the buffer, whichever has fewer channels; buffer
        // channels beyond the output bus keep their content.
        for (int c = 0; c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        {
            auto* x = buffer.getWritePointer (c);
            // An instrument overwrites whatever the buffer held: instrumentLevel 0.25 at the
            // default parameter value 0.5 writes 0.25 × 1.0 = 0.25 to each sample.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                x[i] = ins == 0 ? instrumentLevel * gain : x[i] * gain;
        }
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return getTotalNumInputChannels() == 0; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Always the same four bytes, without a terminating zero and whatever the parameters are.
    void getStateInformation (juce::MemoryBlock& d) override { d.replaceAll ("fake", 4); }
    void setStateInformation (const void* data, int size) override { receivedState.replaceAll (data, (size_t) size); }

private:
    // The value is atomic, so one thread can set it while another reads it in processBlock. The
    // name doubles as the parameter ID, which is unique within an instance because the names are
    // numbered.
    struct Param : public juce::AudioPluginInstance::HostedParameter
    {
        Param (juce::String n, float v) : name (std::move (n)), value (v), defaultValue (v) {}
        float getValue() const override { return value.load(); }
        void setValue (float v) override { value.store (v); }
        float getDefaultValue() const override { return defaultValue; }
        juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
        juce::String getLabel() const override { return "x"; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
        juce::String getText (float v, int) const override { return juce::String (v, 3); }
        juce::String getParameterID() const override { return name; }

        juce::String name;
        std::atomic<float> value;
        float defaultValue;
    };

    static BusesProperties makeBuses (int inputs, int outputs)
    {
        // withInput and withOutput return a changed copy, hence the assignments. A count of 0 adds
        // no bus, which makes the total channel count of that direction 0.
        BusesProperties buses;
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (inputs), true);
        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (outputs), true);
        return buses;
    }

    // Not owned: the vector belongs to the caller and must outlive the processing calls.
    std::vector<int>* log = nullptr;
};
} // namespace lumivarex::test
