/*
 * Holds node processors prepared ahead of time, listed by node type and exact sample rate, and
 * gives them away one by one. make fills the lists, ScopedUse publishes a stock through a
 * thread-local pointer, and giveTo moves an engine into the processor that asks. Leftovers passed
 * to keep stay owned until the stock is destroyed.
 */
#include "dsp/EngineStock.h"

#include <atomic>

#include "dsp/NodeProcessor.h"
#include "graph/NodeType.h"

namespace lumivarex
{
namespace
{
thread_local EngineStock* stockInUse = nullptr;
} // namespace

// Both are defined here because destroying the unique_ptr members needs the complete
// NodeProcessor, which the header only declares.
EngineStock::EngineStock() = default;
EngineStock::~EngineStock() = default;

void EngineStock::make (int nodeType, double sampleRate, int maxBlockSize, int count)
{
    // An FX Split's rack engine is made by rack synchronisation, not by preparing the node.
    const NodeTypeHooks& hooks = getNodeTypeHooks (nodeType);
    if (hooks.prepare == nullptr || hooks.transfer == nullptr || nodeType == NodeType::FxSplit || sampleRate <= 0.0)
        return;
    auto& list = spares[{ nodeType, sampleRate }];
    for (int i = 0; i < count; ++i)
    {
        auto spare = std::make_unique<NodeProcessor>();
        spare->prepareForType (nodeType, sampleRate, maxBlockSize);
        if (! spare->isPreparedFor (nodeType, sampleRate))
            return;
        list.push_back (std::move (spare));
    }
}

void EngineStock::expectMove (const NodeProcessor& to, int nodeType) { movesExpected.emplace (&to, nodeType); }

bool EngineStock::giveTo (NodeProcessor& to, int nodeType, double sampleRate, int maxBlockSize)
{
    // Tested before the spares, so a processor whose engine arrives by a move does not use one up.
    if (movesExpected.count ({ &to, nodeType }) > 0)
        return true;
    const auto found = spares.find ({ nodeType, sampleRate });
    // Only the last spare is checked, and it is the one given: prepared for 256 samples, it is
    // refused to a caller needing 512.
    if (found == spares.end() || found->second.empty() || found->second.back()->preparedBlockSize < maxBlockSize)
        return false;
    to.adoptEngine (nodeType, *found->second.back());
    found->second.pop_back();
    return true;
}

void EngineStock::keep (std::unique_ptr<NodeProcessor> leftover)
{
    if (leftover != nullptr)
        leftovers.push_back (std::move (leftover));
}

int EngineStock::size() const noexcept
{
    size_t n = 0;
    for (const auto& entry : spares)
        n += entry.second.size();
    return static_cast<int> (n);
}

EngineStock* EngineStock::inUse() noexcept { return stockInUse; }

namespace
{
std::atomic<int> madeDuringHandOvers { 0 };
}

int EngineStock::enginesMadeDuringHandOvers() noexcept { return madeDuringHandOvers.load(); }
void EngineStock::countEngineMadeDuringHandOver() noexcept { madeDuringHandOvers.fetch_add (1); }

// The earlier pointer is put back on destruction, so uses can nest if they end in reverse order on
// the same thread.
EngineStock::ScopedUse::ScopedUse (EngineStock& stock) noexcept : previous (stockInUse) { stockInUse = &stock; }
EngineStock::ScopedUse::~ScopedUse() { stockInUse = previous; }
} // namespace lumivarex
