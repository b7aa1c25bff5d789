#include "model/SynthModel.h"

#include "dsp/EngineStock.h"
#include "graph/GraphPlanCompiler.h"
#include "library/PresetFiles.h"
#include "library/SessionFiles.h"
#include "model/HostedPluginNodes.h"
#include "model/ModulationRouting.h"
#include "model/PluginRoutingRebuild.h"
#include "platform/Environment.h"
#include "samples/SampleBrowserSettings.h"

#include <utility>

namespace lumivarex
{
namespace
{
// The model's own rebuild step of a chain commit: every voice gets prepared node processors for
// the chain on the message thread, before the audio thread can see the chain.
class VoiceChainHooks final : public ChainRebuildHooks
{
public:
    explicit VoiceChainHooks (SynthModel& m) : model (m) {}

    void prepareVoiceChainProcessors (int oscillator, const NodeChain& chain) override
    {
        model.engine.voiceManager.prepareChain (oscillator, chain, engineSampleRate (model), model.engine.blockSize);
    }

    void compileMidiRouting() override { lumivarex::compileMidiRouting (model); }

    void rebuildPluginRouting() override { lumivarex::rebuildPluginRouting (model); }

    void setSampleInstrumentChain (int slot, const std::vector<NodeRecord>& records) override
    {
        model.sampleInstrumentEngine.syncVoices (model.sampleInstrumentBank);
        model.sampleInstrumentEngine.setChain (slot, records);
    }

private:
    SynthModel& model;
};

constexpr size_t megabyte = 1024 * 1024;
constexpr long long defaultMemoryBudgetMb = 2048;
// 16 TiB: far beyond any machine, and its bytes still counted in a size_t.
constexpr long long maxMemoryBudgetMb = 1LL << 24;
} // namespace

SynthModel::SynthModel (SynthEngine& e, juce::AudioProcessorValueTreeState& p, std::function<double()> rate)
    : engine (e), parameters (p), hostSampleRate (std::move (rate))
{
    for (auto& enabled : oscEnabled)
        enabled.exchange (true);

    memoryBudget = static_cast<size_t> (platform::readEnvironmentNumber ("LUMIVAREX_MEMORY_BUDGET_MB", defaultMemoryBudgetMb, 1,
                                                                         maxMemoryBudgetMb))
                   * megabyte;
    for (auto& chain : committedChains)
        chain = getEmptyNodeChain();

    rebuildHooks = std::make_unique<VoiceChainHooks> (*this);

    engine.voiceManager.getBlockContext().pluginInputs = &pluginRouting.getInputs();
    engine.masterRateContext.pluginInputs = &pluginRouting.getInputs();
    pluginPool.setDeletionLock (pluginHost.getModuleLock());

    sampleRackBank.setMemoryBudget (&sampleMemoryBudget);
    sampleInstrumentBank.setMemoryBudget (&sampleMemoryBudget);
    drumKitBank.setMemoryBudget (&sampleMemoryBudget);
    samplePreviewPlayer.setMemoryBudget (&sampleMemoryBudget);
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sampleBufferReleaser.startTimer (SampleBufferReleaser::intervalMs);
}

SynthModel::~SynthModel()
{
    // Background plug-in work, editor windows and parameter listeners refer to instances the
    // pool is about to delete.
    pluginHost.shutdown();
    unloadAllHostedPlugins (*this);
}

juce::Result SynthModel::setCanvasView (float zoom, float panX, float panY)
{
    canvas.zoom = zoom;
    canvas.panX = panX;
    canvas.panY = panY;
    return writeCanvasSession (canvas, CanvasValues::view);
}

juce::Result SynthModel::setCanvasWindowSize (int width, int height)
{
    canvas.winW = width;
    canvas.winH = height;
    return writeCanvasSession (canvas, CanvasValues::windowSize);
}

void SynthModel::setSampleLibraryFolder (const juce::String& folder)
{
    const auto library = fileFromPath (folder);
    sampleRackBank.setLibraryFolder (library);
    sampleInstrumentBank.setLibraryFolder (library);
    drumKitBank.setLibraryFolder (library);
}

juce::Result SynthModel::setSampleBrowserRoot (const juce::String& folder)
{
    sampleBrowserRoot = folder;
    setSampleLibraryFolder (folder);
    return writeSampleBrowserSettings (folder);
}

juce::Result SynthModel::setCurrentPresetId (int64_t presetId)
{
    currentPresetId = presetId;
    return writeLastSession (presetId);
}

juce::String SynthModel::takeRefusal()
{
    const juce::ScopedLock lock (editLock);
    return std::exchange (refusal, {});
}

void SynthModel::setRefusal (const juce::String& reason)
{
    const juce::ScopedLock lock (editLock);
    refusal = reason;
}

void SynthModel::postNotice (const juce::String& text)
{
    juce::Logger::writeToLog ("Lumivarex: " + text);
    const juce::ScopedLock lock (noticeLock);
    notice = { notice.number + 1, text };
}

SynthModel::Notice SynthModel::latestNotice() const
{
    const juce::ScopedLock lock (noticeLock);
    return notice;
}

void SynthModel::EngineReleaser::handleAsyncUpdate()
{
    if (! isTimerRunning())
        startTimer (20);
}

void SynthModel::EngineReleaser::timerCallback()
{
    stopTimer();
    if (model.engineMovesPending() && model.audioHasStopped())
        model.settleEngineMoves();
    // Still waiting for the audio thread, it asks again.
    releaseUnusedEngines (model);
}

void SynthModel::SampleBufferReleaser::timerCallback()
{
    model.sampleRackBank.releaseUnusedAudio();
    model.sampleInstrumentBank.releaseUnusedAudio();
    model.drumKitBank.releaseUnusedAudio();
    model.samplePreviewPlayer.releaseFinishedBuffers();
}

void SynthModel::publishModConnections()
{
    const juce::ScopedLock lock (editLock);
    modMatrixFeed.writeBuffer().assign (modConnections);
    modMatrixFeed.publish();
}

void SynthModel::compileGraphPlan()
{
    const juce::ScopedLock lock (editLock);
    // The plan follows the chains a session publishes at its end.
    if (isInChainEditSession (*this))
    {
        pendingEdits.graphRebuild = true;
        return;
    }
    auto& set = publication.planWriteBuffer();
    lumivarex::compileGraphPlan (graphModel, chains, set);

    // Most commits (a knob moved) leave the plan as it was: the audio thread then keeps the set
    // it has instead of taking an identical one.
    const bool unchanged = set.plan == graphPlan && set.routing == oscRouting && set.warpSources == warpSources;

    // The message thread's own copy, for readers such as the editors.
    graphPlan = set.plan;
    oscRouting = set.routing;
    warpSources = set.warpSources;

    if (! unchanged)
        publication.publishPlan();
    rebuildHooks->compileMidiRouting();
}

bool SynthModel::engineMovesPending() const noexcept
{
    return engine.masterFx.movesPending()
           || std::any_of (engine.engineMovesState.begin(), engine.engineMovesState.end(),
                           [] (const auto& s) { return s.load() != 0; });
}

double SynthModel::engineMovesWaitMs() const noexcept
{
    // A running host takes them with its next block.
    const double rate = sampleRate() > 0.0 ? sampleRate() : 44100.0;
    return 2.0 + 2000.0 * std::max (engine.blockSize, 64) / rate;
}

bool SynthModel::audioHasStopped() const noexcept
{
    return engine.audioHasStopped (std::max (100.0, 2.0 * engineMovesWaitMs()));
}

void SynthModel::settleMasterSlotMoves()
{
    if (! engine.masterFx.movesPending())
        return;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + engineMovesWaitMs();
    while (engine.masterFx.movesPending() && juce::Time::getMillisecondCounterHiRes() < deadline && ! audioHasStopped())
        juce::Thread::sleep (1);
    // One that runs no blocks: the master rack's lock keeps the audio thread out meanwhile.
    const juce::ScopedLock lock (editLock);
    engine.masterFx.settleMoves();
}

bool SynthModel::settleEngineMoves()
{
    settleMasterSlotMoves();
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& state = engine.engineMovesState[(size_t) o];
        if (state.load() == 0)
            continue;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + engineMovesWaitMs();
        while (state.load() > 0 && juce::Time::getMillisecondCounterHiRes() < deadline && ! audioHasStopped())
            juce::Thread::sleep (1);

        // One that runs no blocks: the voices are held while this thread moves the engines.
        const juce::ScopedLock lock (editLock);
        const bool holdHere = ! engine.isInsideBlock() && ! engine.voiceProcessorsAreHeld();
        if (holdHere && ! engine.holdVoiceProcessors (100.0))
            return false;
        int32_t revision = state.load();
        if (revision > 0 && state.compare_exchange_strong (revision, -1))
        {
            engine.applyEngineMoves (o);
            state.store (0);
        }
        while (state.load() != 0)
            juce::Thread::yield();
        if (holdHere)
            engine.releaseVoiceProcessors();
    }
    return true;
}

void SynthModel::prepareToPlay (double rate, EngineStock& engines)
{
    engine.engineUse.expectReplacing();
    const juce::ScopedLock lock (editLock);
    const EngineStock::ScopedUse use (engines);
    fitEnginesToMemoryBudget (*this);
    publication.setMasterRateBlockSize (engine.blockSize);

    for (int o = 0; o < numOscillators; ++o)
        prepareChainProcessors (*this, o);

    prepareMasterRackProcessors (*this);
    // Every FX Split rack (voices, master-rate block, master slots) at the rate just prepared,
    // with the branch records that will be published next.
    syncSplitRacks (*this);

    // The hosted plug-ins, and the processors of the nodes that follow them, at the new rate.
    pluginPool.prepare (rate > 0.0 ? rate : pluginPool.getSampleRate(), engine.blockSize);
    rebuildPluginRouting (*this);

    // The sample players at the new rate; every sounding sample stops. Samples already loaded
    // play at the rate they were decoded at until the loader has decoded them again at this one.
    // The rack player tests its notes against the MIDI routing the MIDI node engine holds for the
    // audio thread.
    sampleRackPlayer.setSourceMasks (engine.midiNodeEngine.getRoutingMasks().rackMask.data());
    sampleRackBank.setSampleRate (rate);
    sampleRackPlayer.prepare (rate, engine.blockSize);
    sampleInstrumentBank.setSampleRate (rate);
    sampleInstrumentEngine.setSourceMasks (engine.midiNodeEngine.getRoutingMasks().instrumentMask.data());
    sampleInstrumentEngine.prepare (rate, engine.blockSize);
    sampleInstrumentEngine.syncVoices (sampleInstrumentBank);
    drumKitBank.setSampleRate (rate);
    drumVoiceEngine.prepare (rate, engine.blockSize);
    samplePreviewPlayer.prepare (rate, engine.blockSize);
    // A restored state's samples waited for this rate; the banks have it now.
    if (rate > 0.0)
    {
        sampleLoader.hostRateKnown();
        auto jobs = sampleRackBank.makeRateJobs();
        for (auto more : { sampleInstrumentBank.makeRateJobs(), drumKitBank.makeRateJobs() })
            jobs.insert (jobs.end(), more.begin(), more.end());
        for (auto& job : jobs)
            sampleLoader.enqueue (std::move (job));
    }
}

void SynthModel::SampleLayer::stopPreview() noexcept { model.samplePreviewPlayer.stop(); }

// audio thread
void SynthModel::SampleLayer::render (const juce::MidiBuffer& midi, juce::AudioBuffer<float>& buffer, const StepGrid& grid) noexcept
{
    // The sample racks, then the sample instruments, then the preview.
    model.sampleRackPlayer.process (model.sampleRackBank, midi, buffer);
    model.drumVoiceEngine.stopVoicesOfFreedKits (model.drumKitBank);
    model.sampleInstrumentEngine.render (model.sampleInstrumentBank, midi, buffer, &grid);
    model.samplePreviewPlayer.render (buffer);
}

void SynthModel::setChainRebuildHooks (std::unique_ptr<ChainRebuildHooks> hooks)
{
    rebuildHooks = hooks != nullptr ? std::move (hooks) : std::make_unique<VoiceChainHooks> (*this);
}

bool SynthModel::isOscEnabled (int osc) const
{
    if (osc < 0 || osc >= numOscillators)
        return true;
    return oscEnabled[(size_t) osc].load();
}

void SynthModel::setOscEnabled (int osc, bool on)
{
    if (osc >= 0 && osc < numOscillators)
        oscEnabled[(size_t) osc].exchange (on);
}
} // namespace lumivarex
