#include "dsp/NodeProcessor.h"

#include "dsp/ClassicNodes.h"
#include "dsp/EngineStock.h"
#include "dsp/HeapUse.h"
#include "dsp/creative/CreativeEngineFrame.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/SplitRackEngine.h"
#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace lumivarex
{
namespace
{
StereoSample silence (NodeProcessor&, StereoSample, const NodeRecord&, double) noexcept
{
    return {};
}

/** The node-type table. Types whose engines are not built yet keep the empty row and pass their
    input through; each engine fills its own row (prepare, block work, sample work, tail, reset). */
std::array<NodeTypeHooks, numNodeTypes> makeHooksTable() noexcept
{
    std::array<NodeTypeHooks, numNodeTypes> table {};
    ClassicNodeHooks::fillRows (table.data());
    ZFamilyHooks::fillRows (table.data());
    KFamilyHooks::fillRows (table.data());
    SplitJoinNodes::fillRows (table.data());
    CreativeNodeHooks::fillRows (table.data());

    table[NodeType::AudioIn].processSample = &silence;   // the routing plan feeds the audio input

    // Types that advance the smoothed slot copies every sample.
    for (int type : { NodeType::Reverb, NodeType::TwinDelayG, NodeType::ZadizadShimmerG, NodeType::RovivividG,
                      NodeType::RuvorirReverbG, NodeType::HarmonicSynthesizerG, NodeType::PsycheDelayG,
                      NodeType::TapeEchoG, NodeType::ZadizadGrG, NodeType::MulhollandDriveG, NodeType::Harmonizer,
                      NodeType::HumanHarmony, NodeType::StereoSplitter, NodeType::DuzoriraroveG })
        table[static_cast<size_t> (type)].smoothsSlots = true;

    return table;
}

const std::array<NodeTypeHooks, numNodeTypes> hooksTable = makeHooksTable();
const NodeTypeHooks passThroughHooks {};
} // namespace

const NodeTypeHooks& getNodeTypeHooks (int type) noexcept
{
    return (type >= 0 && type < numNodeTypes) ? hooksTable[static_cast<size_t> (type)] : passThroughHooks;
}

NodeProcessor::NodeProcessor() noexcept = default;
NodeProcessor::~NodeProcessor() = default;
NodeProcessor::NodeProcessor (NodeProcessor&&) noexcept = default;
NodeProcessor& NodeProcessor::operator= (NodeProcessor&&) noexcept = default;

//======================================================================================

void NodeProcessor::prepareForType (int nodeType, double sampleRate, int maxBlockSize)
{
    if (sampleRate <= 0.0)
        return;
    // A processor the audio thread is running may be prepared again after a chain commit: write
    // only what changes, so preparing an already-prepared node touches nothing the audio reads.
    if (maxBlockSize > preparedBlockSize)
        preparedBlockSize = maxBlockSize;

    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    if (hooks.prepare == nullptr || ! isValidNodeType (nodeType))
        return;
    auto& rate = enginePreparedRate[nodeType];
    if (rate == sampleRate)
        return;
    // An engine made ahead of a commit is handed over rather than made here.
    auto* stock = EngineStock::inUse();
    if (stock != nullptr && stock->giveTo (*this, nodeType, sampleRate, preparedBlockSize))
        return;
    if (hooks.prepare (*this, sampleRate, preparedBlockSize, true))
    {
        rate = sampleRate;
        if (stock != nullptr)
            EngineStock::countEngineMadeDuringHandOver();
    }
}

namespace
{
thread_local const std::set<NodeUuid>* leftOutOnThisThread = nullptr;
} // namespace

NodeProcessor::LeftOutEngines::LeftOutEngines (const std::set<NodeUuid>& ids) noexcept : previous (leftOutOnThisThread)
{
    leftOutOnThisThread = &ids;
}

NodeProcessor::LeftOutEngines::~LeftOutEngines() { leftOutOnThisThread = previous; }

bool NodeProcessor::LeftOutEngines::contains (const NodeRecord& record) noexcept
{
    return leftOutOnThisThread != nullptr && ! leftOutOnThisThread->empty() && leftOutOnThisThread->count (record.id) > 0;
}

void NodeProcessor::prepareForRecord (const NodeRecord& record, double sampleRate, int maxBlockSize)
{
    if (sampleRate <= 0.0)
        return;
    if (! LeftOutEngines::contains (record))
        prepareForType (record.type, sampleRate, maxBlockSize);
    slots.prepareSmoothing (sampleRate);
    ensureClassicCoefficients (sampleRate);
}

bool NodeProcessor::isPreparedFor (int nodeType, double sampleRate) const noexcept
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    return hooks.prepare == nullptr || enginePreparedRate[nodeType] == sampleRate;
}

void NodeProcessor::adoptEngine (int nodeType, NodeProcessor& from)
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    // Nothing made aside (an FX Split's rack comes from rack synchronisation): this one keeps its own.
    if (hooks.transfer == nullptr || ! isValidNodeType (nodeType) || &from == this || ! from.holdsEngineOf (nodeType))
        return;
    hooks.transfer (*this, from);
    enginePreparedRate[nodeType] = std::exchange (from.enginePreparedRate[nodeType], 0.0);
    preparedBlockSize = std::max (preparedBlockSize, from.preparedBlockSize);
}

void NodeProcessor::releaseEnginesExcept (int keepType)
{
    if (! holdsEnginesBesides (keepType))
        return;
    // Engines left behind by a transfer are empty; a processor of its own takes what goes.
    auto empty = std::make_unique<NodeProcessor>();
    for (int type = 0; type < numNodeTypes; ++type)
    {
        const NodeTypeHooks& hooks = hooksTable[static_cast<size_t> (type)];
        if (type == keepType || hooks.transfer == nullptr || ! holdsEngineOf (type))
            continue;
        hooks.transfer (*empty, *this);
        enginePreparedRate[type] = 0.0;
    }
    if (auto* stock = EngineStock::inUse())
        stock->keep (std::move (empty));
}

bool NodeProcessor::holdsEngineOf (int type) const noexcept
{
    // The classic lines are made by their preparation and stay until they are transferred.
    if (type == NodeType::Delay)
        return delayLine.isAllocated();
    if (type == NodeType::Chorus)
        return chorusLine.isAllocated();
    if (type == NodeType::FxSplit)
        return splitJoin.getSplitRack() != nullptr;
    if (type == NodeType::FxSplitV2)
        return splitJoin.getCrossover() != nullptr;
    return hooksTable[static_cast<size_t> (type)].transfer != nullptr && enginePreparedRate[type] != 0.0;
}

bool NodeProcessor::holdsEnginesBesides (int keepType) const noexcept
{
    for (int type = 0; type < numNodeTypes; ++type)
        if (type != keepType && holdsEngineOf (type))
            return true;
    return false;
}

size_t NodeProcessor::engineBytes (int nodeType, double sampleRate)
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    if (hooks.prepare == nullptr || hooks.transfer == nullptr || sampleRate <= 0.0)
        return 0;

    static std::mutex guard;
    static std::map<std::pair<int, double>, size_t> measured;
    const std::lock_guard<std::mutex> lock (guard);
    const auto key = std::make_pair (nodeType, sampleRate);
    if (const auto found = measured.find (key); found != measured.end())
        return found->second;

    // The heap's growth while one processor is prepared for the type; the middle of three
    // measurements, so another thread's allocation at the same moment does not count.
    const auto inUse = [] { return static_cast<int64_t> (heapBytesInUse()); };
    int64_t samples[3] {};
    for (auto& sample : samples)
    {
        auto probe = std::make_unique<NodeProcessor>();
        // An FX Split's engine is its rack engine, made by rack synchronisation (here an empty
        // rack). On the heap: three racks are too big for the stack of a host's thread.
        auto feed = std::make_unique<Published<SplitRack>>();
        const auto before = inUse();
        if (nodeType == NodeType::FxSplit)
            SplitJoinNodes::syncSplitRack (*probe, *feed, feed->current(), sampleRate);
        probe->prepareForType (nodeType, sampleRate, 0);
        sample = std::max<int64_t> (0, inUse() - before);
    }
    std::sort (std::begin (samples), std::end (samples));
    const auto bytes = static_cast<size_t> (samples[1]);
    measured.emplace (key, bytes);
    return bytes;
}

//======================================================================================

void NodeProcessor::beginBlock (int numSamples, const NodeRecord& record, double sampleRate) noexcept
{
    if (! record.enabled || numSamples < 1)
        return;

    modulationActive = false;
    for (const auto& m : record.paramMods)
        modulationActive = modulationActive || m.isActive();

    const int type = record.type;
    const NodeTypeHooks& hooks = getNodeTypeHooks (type);
    if (hooks.isRinging != nullptr && hooks.longestHold != nullptr)
        quietTailSamples = hooks.isRinging (*this, record) ? 0 : std::min (quietTailSamples + numSamples, longAgo);
    if (! modulationActive)
        slots.load (record);
    else if (! slots.loaded)
        // The block's work reads the slots before its first sample moves them: fresh from a reset
        // they hold zeros, a setting no knob and no modulation gives (a delay's time at 0, a
        // reverb's size at 0). They start where the modulations start.
        slots.applyKnobModulations (record, static_cast<float> (sampleRate), nullptr, true, 0);
    // Block work that reads the smoothed copies must not see them before they start.
    if (hooks.smoothsSlots)
        slots.startSmoothing();
    if (hooks.prepare != nullptr && enginePreparedRate[type] != sampleRate)
    {
        // Only a preparation that needs no memory may happen here; otherwise the node passes its
        // input until the message thread prepares it.
        if (sampleRate <= 0.0 || ! hooks.prepare (*this, sampleRate, std::max (numSamples, preparedBlockSize), false))
            return;
        enginePreparedRate[type] = sampleRate;
    }

    if (hooks.beginBlock != nullptr)
        hooks.beginBlock (*this, numSamples, record, sampleRate);
}

StereoSample NodeProcessor::runSample (const NodeTypeHooks& hooks, StereoSample input, const NodeRecord& record,
                                       double sampleRate, const float* externalPhases, bool noteHeld) noexcept
{
    if (modulationActive)
        applyNodeParameters (record, static_cast<float> (sampleRate), externalPhases, noteHeld);

    if (hooks.smoothsSlots)
        smoothParameters (sampleRate);

    if (hooks.longestHold != nullptr)
        quietInputSamples = std::fabs (input.left) > silenceLevel || std::fabs (input.right) > silenceLevel
                                ? 0 : quietInputSamples + 1;

    if (hooks.processSample == nullptr)
        return input;
    if (hooks.prepare != nullptr && enginePreparedRate[record.type] != sampleRate)
        return input;   // engine not ready at this rate
    return hooks.processSample (*this, input, record, sampleRate);
}

StereoSample NodeProcessor::processSample (StereoSample input, const NodeRecord& record, double sampleRate,
                                           const float* externalPhases, bool noteHeld) noexcept
{
    if (! record.enabled)
        return input;
    return runSample (getNodeTypeHooks (record.type), input, record, sampleRate, externalPhases, noteHeld);
}

StereoSample NodeProcessor::processHumanHarmonyVoices (StereoSample input, const NodeRecord& record, double sampleRate,
                                                       StereoSample* voiceOutputs, int voiceCount) noexcept
{
    const int n = voiceOutputs != nullptr ? std::clamp (voiceCount, 0, maxHeldNotes) : 0;
    for (int i = 0; i < n; ++i)
        voiceOutputs[i] = {};
    if (! record.enabled || record.type != NodeType::HumanHarmony)
        return input;
    if (modulationActive)
        applyNodeParameters (record, static_cast<float> (sampleRate), nullptr, true);
    smoothParameters (sampleRate);
    if (enginePreparedRate[NodeType::HumanHarmony] != sampleRate)
        return input;   // engine not ready at this rate
    return CreativeNodeHooks::humanHarmonyVoicesSample (*this, input, voiceOutputs, n);
}

void NodeProcessor::processSamples (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                    const NodeRecord& record, double sampleRate, const float* externalPhases,
                                    bool noteHeld) noexcept
{
    if (! record.enabled)
    {
        std::copy (inLeft, inLeft + n, outLeft);
        std::copy (inRight, inRight + n, outRight);
        return;
    }
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    if (runsWholeBlocks (record, sampleRate))
    {
        hooks.processBlock (*this, inLeft, inRight, outLeft, outRight, n, record, sampleRate);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const StereoSample out = runSample (hooks, { inLeft[i], inRight[i] }, record, sampleRate, externalPhases, noteHeld);
        outLeft[i] = out.left;
        outRight[i] = out.right;
    }
}

bool NodeProcessor::runsWholeBlocks (const NodeRecord& record, double sampleRate) const noexcept
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    return record.enabled && hooks.processBlock != nullptr && ! modulationActive && ! hooks.smoothsSlots
           && (hooks.prepare == nullptr || enginePreparedRate[record.type] == sampleRate);
}

void NodeProcessor::processBlock (float* left, float* right, int numSamples, const NodeRecord& record,
                                  double sampleRate, const float* externalPhases, bool noteHeld) noexcept
{
    if (! record.enabled || numSamples < 1)
        return;

    beginBlock (numSamples, record, sampleRate);
    processSamplesInPlace (left, right, numSamples, record, sampleRate, externalPhases, noteHeld);
}

void NodeProcessor::processSamplesInPlace (float* left, float* right, int numSamples, const NodeRecord& record,
                                           double sampleRate, const float* externalPhases, bool noteHeld) noexcept
{
    if (! record.enabled)
        return;
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    for (int i = 0; i < numSamples; ++i)
    {
        const StereoSample out = runSample (hooks, { left[i], right[i] }, record, sampleRate, externalPhases, noteHeld);
        left[i] = out.left;
        right[i] = out.right;
    }
}

namespace
{
// Either zero: a tail's measure does not hear the sign.
bool allZero (const float* x, int n) noexcept
{
    float any = 0.0f;
    for (int i = 0; i < n; ++i)
        any = std::max (any, std::abs (x[i]));
    return any == 0.0f;
}

float peakOf (const float* x, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}
} // namespace

bool NodeProcessor::processInPlace (float* left, float* right, int numSamples, const NodeRecord& record,
                                    double sampleRate, const float* externalPhases, bool noteHeld,
                                    uint64_t restStamp) noexcept
{
    if (! record.enabled || numSamples < 1)
        return false;
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    if (hooks.restSignature != nullptr)
        return processRestingInPlace (hooks, left, right, numSamples, record, sampleRate, externalPhases, noteHeld, restStamp);
    // Skipping needs the tail measure, nothing moving the slots from sample to sample, and an
    // engine that runs at this rate.
    const bool mayPause = hooks.skipSilence != nullptr && hooks.tailLevel != nullptr && hooks.longestHold != nullptr
                          && ! modulationsMove (record) && (! hooks.smoothsSlots || slots.isSmoothingSettled())
                          && (hooks.prepare == nullptr || enginePreparedRate[record.type] == sampleRate);
    const bool silentInput = mayPause && allZero (left, numSamples) && allZero (right, numSamples);
    if (silentInput && skippingSilence && (restStamp == noRestStamp || restStamp == stampAtRest))
    {
        hooks.skipSilence (*this, numSamples);   // the buffers hold the silent input: exact zeros
        quietInputSamples += numSamples;
        return true;
    }

    skippingSilence = false;
    for (int i = 0; i < numSamples; ++i)
    {
        const StereoSample out = runSample (hooks, { left[i], right[i] }, record, sampleRate, externalPhases, noteHeld);
        left[i] = out.left;
        right[i] = out.right;
    }

    // The decaying peak stays above every sample of the block once it is more than 5 % below the
    // threshold, so the whole block's tail was below it.
    const bool quiet = silentInput && hooks.tailLevel (*this) < 0.95 * silenceLevel
                       && std::max (peakOf (left, numSamples), peakOf (right, numSamples)) < silenceLevel;
    silentSamples = quiet ? silentSamples + numSamples : 0;
    skippingSilence = quiet && silentSamples >= hooks.longestHold (*this);
    if (skippingSilence)
        startRest (restStamp, sampleRate);
    return false;
}

void NodeProcessor::advanceAtRest (const NodeRecord& record, int n) noexcept   // audio thread
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    if (hooks.restSignature != nullptr)
    {
        if (hooks.skipRest != nullptr)
            hooks.skipRest (*this, record, n);
    }
    else
    {
        hooks.skipSilence (*this, n);
        quietInputSamples += n;
    }
    // What beginBlock counts of a tail that no longer rings.
    if (hooks.isRinging != nullptr && hooks.longestHold != nullptr)
        quietTailSamples = std::min (quietTailSamples + n, longAgo);
}

uint64_t NodeProcessor::restSignatureOf (const NodeTypeHooks& hooks, const NodeRecord& record) const noexcept
{
    RestHash h;
    h.addAll (record.p, slots.params, slots.smoothed, hooks.restSignature (*this, record));
    return h.value();
}

bool NodeProcessor::processRestingInPlace (const NodeTypeHooks& hooks, float* left, float* right, int numSamples,
                                           const NodeRecord& record, double sampleRate, const float* externalPhases,
                                           bool noteHeld, uint64_t restStamp) noexcept
{
    const auto n = static_cast<size_t> (numSamples);
    const bool mayRest = ! modulationsMove (record) && (! hooks.smoothsSlots || slots.isSmoothingSettled())
                         && (hooks.prepare == nullptr || enginePreparedRate[record.type] == sampleRate);
    const bool silentInput = mayRest && holdsOnlyZeros (left, n) && holdsOnlyZeros (right, n);
    // At rest a silent block leaves everything as it is but what moves on its own, unless
    // something woke it: the owner's stamp tells at a glance; without one, the state's signature.
    if (silentInput && skippingSilence
        && (restStamp != noRestStamp ? restStamp == stampAtRest : restSignatureOf (hooks, record) == restingSignature))
    {
        if (hooks.skipRest != nullptr)
            hooks.skipRest (*this, record, numSamples);
        return true;
    }

    skippingSilence = false;
    const uint64_t before = silentInput ? restSignatureOf (hooks, record) : 0;
    bool unmoved = silentInput;
    for (int i = 0; i < numSamples; ++i)
    {
        const StereoSample out = runSample (hooks, { left[i], right[i] }, record, sampleRate, externalPhases, noteHeld);
        left[i] = out.left;
        right[i] = out.right;
        // One silent sample that changes nothing changes nothing ever after.
        if (i == 0 && unmoved)
            unmoved = restSignatureOf (hooks, record) == before;
    }
    skippingSilence = unmoved && holdsOnlyZeros (left, n) && holdsOnlyZeros (right, n)
                      && restSignatureOf (hooks, record) == before
                      && (hooks.linesSilent == nullptr || hooks.linesSilent (*this));
    restingSignature = before;
    if (skippingSilence)
        startRest (restStamp, sampleRate);
    return false;
}

void NodeProcessor::applyNodeParameters (const NodeRecord& record, float sampleRate, const float* externalPhases,
                                         bool noteHeld, int samplesToAdvance) noexcept
{
    slots.applyKnobModulations (record, sampleRate, externalPhases, noteHeld, samplesToAdvance);
}

void NodeProcessor::smoothParameters (double sampleRate) noexcept
{
    slots.smooth (sampleRate);
}

//======================================================================================

void NodeProcessor::reset() noexcept
{
    resetRunningState();
    for (const auto& hooks : hooksTable)
        if (hooks.reset != nullptr)
            hooks.reset (*this);

    invalidateParameterCache();
}

void NodeProcessor::resetFor (int nodeType) noexcept   // audio thread
{
    resetRunningState();
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    if (hooks.reset != nullptr && (hooks.prepare == nullptr || enginePreparedRate[nodeType] != 0.0))
        hooks.reset (*this);
    invalidateParameterCacheOf (nodeType);
}

void NodeProcessor::restartFor (int nodeType) noexcept   // audio thread
{
    resetFor (nodeType);
    clearReverbFollowers();
    gateEnvelope[0] = gateEnvelope[1] = 0.0f;
    if (nodeType == NodeType::FxSplit)
        if (auto* rack = splitJoin.getSplitRack())
            rack->restartBranches();
}

void NodeProcessor::resetRunningState() noexcept   // audio thread
{
    filterState = 0.0f;
    compEnvelope = 0.0f;
    compGain = 1.0f;
    slots.reset();
    panGate[0] = panGate[1] = 1.0f;
    panGateStarted = false;

    delayTimeMs = -1.0f;
    chorusDepth = -1.0f;
    chorusPhase = 0.0f;
    classicDelayTail.reset();
    classicDelayLineTail.reset();
    silentSamples = 0;
    skippingSilence = false;
    quietInputSamples = longAgo;
    quietTailSamples = longAgo;
}

void NodeProcessor::restart() noexcept
{
    reset();
    clearReverbFollowers();
    gateEnvelope[0] = gateEnvelope[1] = 0.0f;
    if (auto* rack = splitJoin.getSplitRack())
        rack->restartBranches();
}

void NodeProcessor::invalidateParameterCacheOf (int nodeType) noexcept
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    if (hooks.invalidateCache != nullptr)
        hooks.invalidateCache (*this);
}

void NodeProcessor::invalidateParameterCache() noexcept
{
    for (const auto& hooks : hooksTable)
        if (hooks.invalidateCache != nullptr)
            hooks.invalidateCache (*this);
}

bool NodeProcessor::isRinging (const NodeRecord& record) const noexcept
{
    if (! record.enabled)
        return false;
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    if (hooks.isRinging != nullptr && hooks.isRinging (*this, record))
        return true;
    // The tail measure follows the output, which stays silent while a short sound is still
    // on its way through a delay or pre-delay: until it has had time to come out, it rings. So
    // does a repeat on its way round: the tail was heard within the longest the lines hold.
    return hooks.longestHold != nullptr && (hooks.prepare == nullptr || enginePreparedRate[record.type] != 0.0)
           && std::min (quietInputSamples, quietTailSamples) <= hooks.longestHold (*this);
}

void NodeProcessor::setHostTempo (double bpm) noexcept
{
    creative.hostTempo = creative::validTempo (bpm);
}

void NodeProcessor::setHeldNotes (const int32_t* notes, int count) noexcept
{
    if (count < 0 || notes == nullptr)
    {
        heldNoteCount = 0;
        hasHeldNotes = false;
        firstHeldNote = -1;
        return;
    }
    const int n = std::min (count, maxHeldNotes);
    for (int i = 0; i < n; ++i)
        heldNotes[i] = notes[i];
    heldNoteCount = n;
    hasHeldNotes = n > 0;
    firstHeldNote = n > 0 ? heldNotes[0] : -1;
}
} // namespace lumivarex
