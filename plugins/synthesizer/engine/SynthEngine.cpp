#include "engine/SynthEngine.h"

namespace lumivarex
{
SynthEngine::SynthEngine()
{
    // -1 makes the first audio block copy every chain, shape and oscillator modulation.
    chainSeenRevision.fill (-1);
    shapeSeenRevision.fill (-1);
    oscModSeenRevision.fill (-1);

    voiceManager.setMeterDisplay (&display);
    auto& context = voiceManager.getBlockContext();
    context.display = &display;
    masterRateContext.sidechain = &sidechainBuffer;
    context.oscMidiSourceMasks = midiNodeEngine.getRoutingMasks().oscMask.data();
    context.channelSources = midiNodeEngine.getChannelSources();
}

bool SynthEngine::holdVoiceProcessors (double timeoutMs)
{
    voiceProcessorsHeld.store (true);
    const auto serial = audioBlockSerial.load();
    if (serial % 2 == 0)
        return true;   // no block runs; the next one sees the hold
    // This thread is inside the block (a restore from the audio callback): it cannot wait for it.
    bool passed = audioThreadId.load (std::memory_order_relaxed) != juce::Thread::getCurrentThreadId();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (passed && audioBlockSerial.load() == serial)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            passed = false;
        else
            juce::Thread::sleep (1);
    }
    if (! passed)
        releaseVoiceProcessors();
    return passed;
}

bool SynthEngine::isInsideBlock() const noexcept
{
    return audioThreadId.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId()
           && audioBlockSerial.load() % 2 != 0;
}

void SynthEngine::applyEngineMoves (int osc) noexcept
{
    const auto hand = [] (NodeProcessor* from, NodeProcessor* to, int type) noexcept
    {
        if (from != nullptr && to != nullptr && from->canHandEngineTo (*to, type))
            to->adoptEngine (type, *from);
    };
    const auto& list = engineMoves[(size_t) osc];
    for (int i = 0; i < list.count; ++i)
    {
        const auto& move = list.moves[(size_t) i];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = voiceManager.getVoice (v))
                hand (voice->getProcessor (osc, move.from), voice->getProcessor (osc, move.to), move.type);
        hand (masterRateContext.processorFor (osc, move.from), masterRateContext.processorFor (osc, move.to), move.type);
    }
}
} // namespace lumivarex
