#pragma once

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace lumivarex
{
class NodeProcessor;

/** Engines made ahead of a chain commit, away from the edit lock: spare node processors, each
    prepared for one node type at one rate. While a stock is in use on a thread (ScopedUse),
    NodeProcessor::prepareForType there takes a matching engine from it by pointer instead of
    making one, so the commit holds the lock only for the hand-over. Message thread. */
class EngineStock
{
public:
    EngineStock();
    ~EngineStock();
    EngineStock (const EngineStock&) = delete;
    EngineStock& operator= (const EngineStock&) = delete;

    /** Makes `count` engines of nodeType prepared at sampleRate for blocks of up to maxBlockSize
        (types whose engine is made elsewhere, or that keep none, are skipped). */
    void make (int nodeType, double sampleRate, int maxBlockSize, int count);

    /** Hands one engine of nodeType at sampleRate to `to` when the stock has one prepared for
        blocks of at least maxBlockSize; returns whether it did. */
    bool giveTo (NodeProcessor& to, int nodeType, double sampleRate, int maxBlockSize);

    /** `to` gets its engine of nodeType by a move from another position (see SynthEngine::
        EngineMoves): giveTo then hands it nothing and answers that it did. */
    void expectMove (const NodeProcessor& to, int nodeType);

    /** Engines made and not handed over yet. */
    int size() const noexcept;

    /** Keeps engines a processor let go while the stock is in use, so they are freed with the
        stock, after the lock the hand-over held. */
    void keep (std::unique_ptr<NodeProcessor> leftover);

    /** The stock in use on this thread, or null. */
    static EngineStock* inUse() noexcept;

    /** Engines a processor made itself while a stock was in use (the hand-over, under the edit
        lock), because the stock had none for it; in this process so far. */
    static int enginesMadeDuringHandOvers() noexcept;
    static void countEngineMadeDuringHandOver() noexcept;

    /** Puts a stock in use on this thread for the object's lifetime. */
    class ScopedUse
    {
    public:
        explicit ScopedUse (EngineStock& stock) noexcept;
        ~ScopedUse();
        ScopedUse (const ScopedUse&) = delete;
        ScopedUse& operator= (const ScopedUse&) = delete;

    private:
        EngineStock* previous;
    };

private:
    std::map<std::pair<int, double>, std::vector<std::unique_ptr<NodeProcessor>>> spares;
    std::set<std::pair<const NodeProcessor*, int>> movesExpected;
    std::vector<std::unique_ptr<NodeProcessor>> leftovers;
};
} // namespace lumivarex
