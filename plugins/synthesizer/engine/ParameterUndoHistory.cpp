#include "engine/ParameterUndoHistory.h"

namespace lumivarex
{
ParameterUndoHistory::ParameterUndoHistory (juce::UndoManager& manager, juce::AudioProcessorValueTreeState& tree,
                                            juce::CriticalSection& lock)
    : undoManager (manager), parameters (tree), editLock (lock)
{
    undoManager.addChangeListener (this);
}

ParameterUndoHistory::~ParameterUndoHistory()
{
    undoManager.removeChangeListener (this);
}

void ParameterUndoHistory::flushParameterValues()
{
    // Copying the state writes every changed value into the tree first, through the manager.
    parameters.copyState();
}

bool ParameterUndoHistory::undo()
{
    const juce::ScopedLock lock (editLock);
    flushParameterValues();
    return undoManager.undo();
}

bool ParameterUndoHistory::redo()
{
    const juce::ScopedLock lock (editLock);
    flushParameterValues();
    return undoManager.redo();
}

void ParameterUndoHistory::endTransaction()
{
    stopTimer();
    const juce::ScopedLock lock (editLock);
    undoManager.beginNewTransaction();
}

// Sent after every recorded action, undo, redo and clear; a save on a host thread may record too.
void ParameterUndoHistory::changeListenerCallback (juce::ChangeBroadcaster*)
{
    bool full = false;
    {
        const juce::ScopedLock lock (editLock);
        full = undoManager.getNumActionsInCurrentTransaction() >= maxActionsPerTransaction;
    }
    if (full)
        endTransaction();
    else
        startTimer (pauseMs);
}

void ParameterUndoHistory::timerCallback()
{
    endTransaction();
}
} // namespace lumivarex
