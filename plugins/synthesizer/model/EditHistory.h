#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace lumivarex
{
class SynthModel;
struct PatchChange;
struct PatchSnapshot;

/** The one undo history of both editors: what a person changed, step by step, whether a host
    parameter or the patch the model holds (node values, nodes added, removed and moved, connections,
    modulation and MIDI nodes, oscillator settings, places on the canvas; see PatchSnapshot).

    The parameter tree records every value it writes into its state tree in the undo manager; this
    names those transactions after the parameter and cuts them: one ends after a pause in the
    changes or once it holds `maxActionsPerTransaction` actions (a flush of the tree is never split).
    An edit of the patch is marked by an Edit around it (the page's function calls, the native
    editor's actions) or by a gesture over several calls; what it changed becomes one step, named for
    the buttons ("Filter Cutoff", "Add Reverb"); a value dragged on, without a pause, stays in that
    step. An edit the history cannot take back (samples, hosted plug-ins, a node holding them added
    or removed) closes it: Undo never reaches past it. The manager's own limits bound the history:
    the oldest transactions go while the stored units (a step counts its kilobytes) exceed 30,000
    and more than 30 transactions remain.

    Undo, redo and the recording of a step take the edit lock, under which a host's save or restore
    also uses the manager (a save flushes the tree into it, a restore clears it). A parameter's
    listener never waits for it: a restore holds it while it notifies the parameters, whose listener
    locks the message thread's parameter changes hold; a change that finds it taken names its
    transaction at the next message. Message thread, except stateReplaced. */
class EditHistory final : private juce::ChangeListener,
                          private juce::Timer,
                          private juce::AsyncUpdater,
                          private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int pauseMs = 500;
    static constexpr int maxActionsPerTransaction = 64;

    EditHistory (juce::UndoManager& undoManager, juce::AudioProcessorValueTreeState& parameters, SynthModel& model);
    ~EditHistory() override;

    /** Takes back the newest step, after recording any value not yet written into the tree and
        closing an open gesture, so that the latest change is the one undone. False when there was
        nothing to undo. */
    bool undo();
    /** Does the newest undone step again; false when there was none. */
    bool redo();

    /** What Undo and Redo would take back or do again, as the buttons say it; empty when nothing. */
    juce::String getUndoDescription() const;
    juce::String getRedoDescription() const;
    bool canUndo() const;
    bool canRedo() const;

    /** Ends the open transaction now. */
    void endTransaction();

    /** Marks a person's edit of the patch for its lifetime: what changed between its start and
        its end becomes a step. Edits nest; the outermost one records. */
    class Edit
    {
    public:
        explicit Edit (EditHistory& history);
        ~Edit();
        /** The edit changed what the history does not hold: the history closes at its end. */
        void closesHistory();

        Edit (const Edit&) = delete;
        Edit& operator= (const Edit&) = delete;

    private:
        EditHistory& history;
    };

    /** One edit over several calls (the page adds a node, places and wires it): open until
        endGesture, another gesture, an undo or a redo. */
    void beginGesture();
    void endGesture();

    /** Empties the history: an edit it cannot take back was made. */
    void closeHistory();

    /** A state was restored, which emptied the history: an edit under way records nothing. Any thread. */
    void stateReplaced() noexcept;

    /** The node types that undo or redo may bring back, for their edit session to measure first. */
    std::vector<int> nodeTypesItMayRestore() const;

private:
    class Step;
    struct StepTypes;

    juce::UndoManager& undoManager;
    juce::AudioProcessorValueTreeState& parameters;
    SynthModel& model;
    juce::CriticalSection& editLock;
    std::shared_ptr<StepTypes> stepTypes;

    int editDepth = 0;
    bool gestureOpen = false;
    bool closeAtEnd = false;
    std::unique_ptr<PatchSnapshot> editStart;
    std::atomic<int> replacements { 0 };
    int replacementsAtStart = 0;
    juce::String lastParameterName;
    juce::String parameterToName;   // a change whose transaction waits for the edit lock
    bool parametersChangedInEdit = false;

    bool step (bool (juce::UndoManager::*move)());
    void beginEdit();
    void endEdit();
    void record (std::unique_ptr<PatchChange> change);
    void parameterEdited (const juce::String& name);
    void nameTransactionAfter (const juce::String& name);
    bool openTransactionHoldsAStep (const juce::String* withKey = nullptr) const;
    void flushParameterValues();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    JUCE_DECLARE_NON_COPYABLE (EditHistory)
};
} // namespace lumivarex
