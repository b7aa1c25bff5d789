#include "model/EditHistory.h"

#include "model/ChainEditing.h"
#include "model/PatchSnapshot.h"
#include "model/SynthModel.h"

#include <map>
#include <utility>

namespace lumivarex
{
// The node types of the steps the manager holds: an undo's edit session measures them before
// it takes the edit lock. Shared with the steps, which the manager may keep past the history.
struct EditHistory::StepTypes
{
    std::map<int, int> uses;

    void add (const std::vector<int>& types, int by)
    {
        for (int type : types)
            if ((uses[type] += by) <= 0)
                uses.erase (type);
    }
};

// A step of the patch: the parts one edit changed, as they were and as they became.
class EditHistory::Step final : public juce::UndoableAction
{
public:
    Step (SynthModel& m, std::shared_ptr<StepTypes> t, std::unique_ptr<PatchChange> c, juce::String k, bool alreadyDone)
        : model (m), types (std::move (t)), change (std::move (c)), key (std::move (k)), done (alreadyDone)
    {
        types->add (change->nodeTypes(), 1);
    }

    ~Step() override { types->add (change->nodeTypes(), -1); }

    const juce::String& getKey() const noexcept { return key; }

    // The manager performs a step as it records it; the edit has been made by then.
    bool perform() override
    {
        if (std::exchange (done, false))
            return true;
        return restorePatchParts (model, change->after);
    }

    bool undo() override { return restorePatchParts (model, change->before); }

    int getSizeInUnits() override { return (int) (change->sizeInBytes() / 1024) + 1; }

    // A value dragged on: one step from where it started to where it is now.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        auto* later = dynamic_cast<Step*> (next);
        if (later == nullptr || key.isEmpty() || later->key != key || ! change->touchesTheSamePartsAs (*later->change))
            return nullptr;
        auto merged = std::make_unique<PatchChange>();
        merged->before = change->before;
        merged->after = later->change->after;
        return new Step (model, types, std::move (merged), key, false);
    }

private:
    SynthModel& model;
    std::shared_ptr<StepTypes> types;
    std::unique_ptr<PatchChange> change;
    juce::String key;
    bool done;
};

//==============================================================================
EditHistory::EditHistory (juce::UndoManager& manager, juce::AudioProcessorValueTreeState& tree, SynthModel& m)
    : undoManager (manager), parameters (tree), model (m), editLock (m.getEditLock()), stepTypes (std::make_shared<StepTypes>())
{
    undoManager.addChangeListener (this);
    for (auto* parameter : parameters.processor.getParameters())
        parameter->addListener (this);
}

EditHistory::~EditHistory()
{
    for (auto* parameter : parameters.processor.getParameters())
        parameter->removeListener (this);
    undoManager.removeChangeListener (this);
}

void EditHistory::flushParameterValues()
{
    // Copying the state writes every changed value into the tree first, through the manager.
    parameters.copyState();
}

bool EditHistory::undo()
{
    return step (&juce::UndoManager::undo);
}

bool EditHistory::redo()
{
    return step (&juce::UndoManager::redo);
}

bool EditHistory::step (bool (juce::UndoManager::*move)())
{
    endGesture();
    const ChainEditSession session (model, nodeTypesItMayRestore());
    const juce::ScopedLock lock (editLock);
    flushParameterValues();
    return (undoManager.*move)();
}

juce::String EditHistory::getUndoDescription() const
{
    const juce::ScopedLock lock (editLock);
    return undoManager.getUndoDescription();
}

juce::String EditHistory::getRedoDescription() const
{
    const juce::ScopedLock lock (editLock);
    return undoManager.getRedoDescription();
}

bool EditHistory::canUndo() const
{
    const juce::ScopedLock lock (editLock);
    return undoManager.canUndo();
}

bool EditHistory::canRedo() const
{
    const juce::ScopedLock lock (editLock);
    return undoManager.canRedo();
}

void EditHistory::endTransaction()
{
    stopTimer();
    const juce::ScopedLock lock (editLock);
    // A transaction not yet begun keeps the name its first change gave it.
    if (undoManager.getNumActionsInCurrentTransaction() > 0)
        undoManager.beginNewTransaction();
}

std::vector<int> EditHistory::nodeTypesItMayRestore() const
{
    const juce::ScopedLock lock (editLock);
    std::vector<int> types;
    for (const auto& [type, uses] : stepTypes->uses)
        types.push_back (type);
    return types;
}

//==============================================================================
EditHistory::Edit::Edit (EditHistory& h) : history (h)
{
    history.beginEdit();
}

EditHistory::Edit::~Edit()
{
    history.endEdit();
}

void EditHistory::Edit::closesHistory()
{
    const juce::ScopedLock lock (history.editLock);
    history.closeAtEnd = true;
}

void EditHistory::beginGesture()
{
    endGesture();
    beginEdit();
    gestureOpen = true;
}

void EditHistory::endGesture()
{
    if (std::exchange (gestureOpen, false))
        endEdit();
}

void EditHistory::beginEdit()
{
    const juce::ScopedLock lock (editLock);
    if (editDepth++ > 0)
        return;
    // Values changed before the edit are a step of their own, before it.
    flushParameterValues();
    parametersChangedInEdit = false;
    closeAtEnd = false;
    replacementsAtStart = replacements.load();
    editStart = takePatchSnapshot (model);
}

void EditHistory::endEdit()
{
    const juce::ScopedLock lock (editLock);
    if (editDepth == 0 || --editDepth > 0)
        return;

    const auto start = std::move (editStart);
    const bool closes = std::exchange (closeAtEnd, false);
    const bool parametersChanged = std::exchange (parametersChangedInEdit, false);
    // A state restored meanwhile emptied the history and replaced what the edit started from.
    if (replacements.load() != replacementsAtStart || start == nullptr)
        return;
    if (closes)
    {
        closeHistory();
        return;
    }

    auto change = findPatchChange (*start, *takePatchSnapshot (model));
    if (change == nullptr)
    {
        if (parametersChanged)
            parameterEdited (lastParameterName);
        return;
    }
    if (! change->canBeUndone())
    {
        closeHistory();
        return;
    }
    record (std::move (change));
}

void EditHistory::record (std::unique_ptr<PatchChange> change)
{
    const auto label = describePatchChange (*change, model);
    if (label.key.isEmpty() || ! openTransactionHoldsAStep (&label.key))
        undoManager.beginNewTransaction (label.name);
    // Host parameters the edit set belong to its step.
    flushParameterValues();
    undoManager.perform (new Step (model, stepTypes, std::move (change), label.key, true));
}

void EditHistory::closeHistory()
{
    const juce::ScopedLock lock (editLock);
    // Values the edit set are recorded now, so that they are gone with the rest.
    flushParameterValues();
    undoManager.clearUndoHistory();
    undoManager.beginNewTransaction();
}

void EditHistory::stateReplaced() noexcept
{
    const juce::ScopedLock lock (editLock);
    ++replacements;
    // The next transaction takes no name from before the history was emptied.
    undoManager.beginNewTransaction();
}

//==============================================================================
bool EditHistory::openTransactionHoldsAStep (const juce::String* withKey) const
{
    juce::Array<const juce::UndoableAction*> actions;
    undoManager.getActionsInCurrentTransaction (actions);
    for (const auto* action : actions)
        if (const auto* step = dynamic_cast<const Step*> (action))
            if (withKey == nullptr || (step == actions.getLast() && step->getKey() == *withKey))
                return true;
    return false;
}

void EditHistory::parameterEdited (const juce::String& name)
{
    // The edit's depth and these flags are the message thread's own.
    lastParameterName = name;
    if (editDepth > 0)
    {
        parametersChangedInEdit = true;
        return;
    }
    // Called from inside the parameter's listener lock: waiting here for a host's restore, which
    // notifies the parameters with the edit lock held, would stop both threads.
    const juce::ScopedTryLock lock (editLock);
    if (! lock.isLocked())
    {
        parameterToName = name;
        triggerAsyncUpdate();
        return;
    }
    nameTransactionAfter (name);
}

void EditHistory::nameTransactionAfter (const juce::String& name)
{
    // A value is a step of its own, never part of the patch edit before it; the transaction its
    // first change opens is named after it (also after the history was emptied, which leaves the
    // manager's name for the next transaction as it was).
    if (openTransactionHoldsAStep() || undoManager.getNumActionsInCurrentTransaction() == 0)
        undoManager.beginNewTransaction (name);
}

void EditHistory::handleAsyncUpdate()
{
    const juce::ScopedLock lock (editLock);
    if (editDepth == 0)
        nameTransactionAfter (std::exchange (parameterToName, {}));
}

void EditHistory::parameterValueChanged (int parameterIndex, float)
{
    // The host's automation on its own threads is no person's edit of this history.
    if (! juce::MessageManager::existsAndIsCurrentThread() || undoManager.isPerformingUndoRedo())
        return;
    if (auto* parameter = parameters.processor.getParameters()[parameterIndex])
        parameterEdited (parameter->getName (64));
}

// Sent after every recorded action, undo, redo and clear; a save on a host thread may record too.
void EditHistory::changeListenerCallback (juce::ChangeBroadcaster*)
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

void EditHistory::timerCallback()
{
    endTransaction();
}
} // namespace lumivarex
