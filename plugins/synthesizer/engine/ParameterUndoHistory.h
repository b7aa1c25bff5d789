#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lumivarex
{
/** The parameter tree records every value it writes into its state tree in the undo manager, but
    nothing there ever starts a new transaction: left alone, one transaction would collect every
    change of the session, so an undo would take back all of them at once and the history would
    grow without end. This cuts the history into transactions: one ends after a pause in the
    changes or once it holds `maxActionsPerTransaction` actions (a flush of the tree is never
    split). The manager's own limits then bound the history: the oldest transactions go while the
    stored actions exceed 30,000 units and more than 30 transactions remain.

    Undo and redo take the edit lock, under which a host's save or restore also uses the manager
    (a save flushes the tree into it, a restore clears it). Message thread. */
class ParameterUndoHistory final : private juce::ChangeListener,
                                   private juce::Timer
{
public:
    static constexpr int pauseMs = 500;
    static constexpr int maxActionsPerTransaction = 64;

    ParameterUndoHistory (juce::UndoManager& undoManager, juce::AudioProcessorValueTreeState& parameters,
                          juce::CriticalSection& editLock);
    ~ParameterUndoHistory() override;

    /** Takes back the newest transaction, after recording any value not yet written into the
        tree, so that the latest change is the one undone. False when there was nothing to undo. */
    bool undo();
    /** Does the newest undone transaction again; false when there was none. */
    bool redo();

    /** Ends the open transaction now. */
    void endTransaction();

private:
    juce::UndoManager& undoManager;
    juce::AudioProcessorValueTreeState& parameters;
    juce::CriticalSection& editLock;

    void flushParameterValues();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (ParameterUndoHistory)
};
} // namespace lumivarex
