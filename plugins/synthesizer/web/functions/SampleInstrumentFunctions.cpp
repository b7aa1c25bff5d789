/*
 * Answers the page's calls on a SampleInstrument node: importing a sample, changing its settings,
 * clearing it, reading its waveform and auditioning it. The oscillator and node index of a call
 * are resolved to a bank slot, and a call that finds none is answered with an error. Past that
 * check the bank holds the sample and its settings, while an audition goes to the engine as a
 * queued note. The calls that change the bank are registered to refresh the page; the waveform and
 * the audition are plain.
 */
#include "web/functions/SampleFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"
#include "web/functions/SampleFunctionSupport.h"

namespace lumivarex
{
namespace
{
constexpr const char* notInstrumentNode = "not a SampleInstrument node";

int instrumentSlotOf (SynthModel& model, const juce::DynamicObject& args)
{
    return sampleInstrumentSlotOf (model, readOscillatorArg (args), readIntegerArg (args, "nodeIdx"));
}

// The slot is passed on unchecked because importSampleUpload answers notInstrumentNode for a
// negative one before it runs either hook.
NativeReply importSample (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = instrumentSlotOf (processor.model(), args);
    auto& bank = processor.model().sampleInstrumentBank;
    // Both bank calls get 0 where the sample rack passes its cell index. The voices hook travels
    // with the job, so the voices are synced when the load installs the sample and not when the
    // call is made.
    return importSampleUpload (processor.model(), args, slot,
                               { notInstrumentNode,
                                 [&] (const juce::String& name, const juce::MemoryBlock& bytes)
                                 { return bank.storeUpload (slot, 0, name, bytes); },
                                 [&] (const juce::File& stored)
                                 { return bank.makeImportJob (slot, 0, stored, instrumentVoicesFollow (processor.model())); } });
}

// Builds a whole new settings record, so an argument the page leaves out goes to the bank as its
// default and not as the value set before. A call with only "volumeDb" also sends a start of 0 ms
// and fades of 1 and 10 ms.
NativeReply setConfig (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Kept in the ranges a saved state is read in; the engine limits them to the sample when a
    // voice starts.
    SampleInstrumentSettings settings;
    settings.startMs = limitSampleTimeMs (readNumberArg (args, "startMs", 0.0f), 0.0f);
    settings.endMs = limitSampleEndMs (readNumberArg (args, "endMs", -1.0f));
    settings.volumeDb = limitSampleVolumeDb (readNumberArg (args, "volumeDb", 0.0f), 0.0f);
    settings.fadeInMs = limitSampleTimeMs (readNumberArg (args, "fadeInMs", 1.0f), 1.0f);
    settings.fadeOutMs = limitSampleTimeMs (readNumberArg (args, "fadeOutMs", 10.0f), 10.0f);
    settings.originalPitch = readIntegerArg (args, "originalPitch", 60, 0, 127);
    // Any text other than "one-shot", including none, selects classic mode.
    settings.noteMode = readTextArg (args, "noteMode") == "one-shot" ? SampleInstrumentSettings::oneShotMode
                                                                      : SampleInstrumentSettings::classicMode;
    const int slot = instrumentSlotOf (processor.model(), args);
    if (slot < 0)
        return makeErrorReply (notInstrumentNode);
    processor.model().sampleInstrumentBank.setSettings (slot, settings);
    return makeOkReply();
}

NativeReply clearSample (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = instrumentSlotOf (processor.model(), args);
    if (slot < 0)
        return makeErrorReply (notInstrumentNode);
    processor.model().sampleInstrumentBank.clearSample (slot);
    // Follows the clearing, just as importSampleUpload makes the same call once a file has been
    // stored.
    updateUsedSampleSlots (processor.model());
    return makeOkReply();
}

NativeReply getWaveform (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int bins = readPeakBinsArg (args, true);
    const int slot = instrumentSlotOf (processor.model(), args);
    if (slot < 0)
        return makeErrorReply (notInstrumentNode);
    std::vector<float> peaks;
    double durationMs = 0.0;
    // The bin count is between 16 and 4096 by now. When the bank reports no peaks, the call is
    // answered with "no buffer".
    const bool found = processor.model().sampleInstrumentBank.getWaveformPeaks (slot, bins, peaks, durationMs);
    return waveformReply (found, peaks, durationMs, "no buffer");
}

NativeReply preview (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // A velocity of 0 is raised to 1. The note is only queued below, so the reply doesn't wait for
    // it to sound.
    const int velocity = readIntegerArg (args, "velocity", defaultPreviewVelocity, 1, 127);
    const int slot = instrumentSlotOf (processor.model(), args);
    if (slot < 0)
        return makeErrorReply (notInstrumentNode);
    processor.model().sampleInstrumentEngine.queueNote (slot, velocity);
    return makeOkReply();
}
} // namespace

void addSampleInstrumentFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("sampleInstrumentImportSample", false, makeArgumentsHandler (importSample));
    table.addRefreshAll ("sampleInstrumentSetConfig", false, makeArgumentsHandler (setConfig));
    table.addRefreshAll ("sampleInstrumentClearSample", false, makeArgumentsHandler (clearSample));
    table.add ("sampleInstrumentGetWaveform", NativeWrapperKind::Plain, makeArgumentsHandler (getWaveform));
    table.add ("sampleInstrumentPreview", NativeWrapperKind::Plain, makeArgumentsHandler (preview));
}
} // namespace lumivarex
