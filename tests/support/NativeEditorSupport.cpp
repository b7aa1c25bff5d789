/*
 * Sets up and inspects a processor's model for native editor tests, and plays the host around it.
 * Chain edits work on a copy and go through the commit call. A second thread renders blocks while
 * the test's thread pumps messages, the two meeting in atomic counters. Dialogs are answered on
 * the message thread, which must keep pumping until they are gone.
 */
#include "support/NativeEditorSupport.h"

#include "model/ChainEditing.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"

#include <cmath>
#include <memory>

namespace lumivarex::test
{
int appendChainNode (SynthProcessor& processor, int oscillator, int type, std::initializer_list<float> parameters)
{
    // The copy keeps the half-written node out of the chain until the commit; it lives on the
    // heap, not the stack.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), oscillator));
    const int position = chain->usedNodeCount();
    auto& record = chain->nodes[position];
    // Clears whatever the slot past the last node still held. The new node then gets an id of its
    // own.
    record = NodeRecord();
    record.id = NodeUuid::generate();
    record.type = type;
    int k = 0;
    for (float value : parameters)
        record.p[k++] = value;
    chain->nodeCount = position + 1;
    commitChainEdit (processor.model(), oscillator, *chain);
    return position;
}

const NodeRecord& chainNode (SynthProcessor& processor, int oscillator, int node)
{
    return getChainForEdit (processor.model(), oscillator).nodes[node];
}

std::vector<int> masterRackTypes (const SynthProcessor& processor)
{
    std::vector<int> types;
    for (int i = 0; i < processor.model().masterFxSlots.slotCount; ++i)
        types.push_back (processor.model().masterFxSlots.slots[i].type);
    return types;
}

bool hasAudioEdge (const SynthProcessor& processor, const juce::String& from, const juce::String& to)
{
    // An edge into a parameter has an index of 0 or more and is passed over, even between the same
    // two ids.
    for (const auto& e : processor.model().graphModel.edges)
        if (e.toParamIdx < 0 && e.fromId == from && e.toId == to)
            return true;
    return false;
}

// The thread starts here, so it must stay the last member declared: the counters and the stop flag
// are then ready before it reads them. The processor has to outlive this object.
HostAudioThread::HostAudioThread (SynthProcessor& processor, int blockSize)
    : thread ([this, &processor, blockSize]
      {
          juce::AudioBuffer<float> buffer (2, blockSize);
          juce::MidiBuffer midi;
          int note = 48, previous = -1, block = 0;
          while (! stopping.load())
          {
              midi.clear();
              // Each note lasts eight blocks: 48 starts at block 0, 49 at block 8, 72 at block
              // 192, and block 200 begins again at 48.
              if (block % 8 == 0)
              {
                  if (previous >= 0)
                      midi.addEvent (juce::MidiMessage::noteOff (1, previous), 0);
                  midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
                  previous = note;
                  note = note >= 72 ? 48 : note + 1;
              }
              buffer.clear();
              {
                  const juce::ScopedLock sl (processor.getCallbackLock());
                  processor.processBlock (buffer, midi);
              }
              bool finite = true;
              for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                  finite = finite && checkSamples (buffer.getReadPointer (ch), (size_t) buffer.getNumSamples()).allFinite();
              if (! finite)
                  badBlocks.fetch_add (1);
              // Counted after the sample check, so a wait that sees this block also sees it in
              // badBlocks.
              blocks.fetch_add (1);
              ++block;
              std::this_thread::sleep_for (std::chrono::milliseconds (1));
          }
      })
{
}

HostAudioThread::~HostAudioThread()
{
    stopping.store (true);
    thread.join();
}

bool HostAudioThread::waitForBlocks (int count, int timeoutMs)
{
    // Counts from now: with 10 blocks done, a count of 3 waits for 13.
    const int target = blocks.load() + count;
    return pumpMessagesUntil ([this, target] { return blocks.load() >= target; }, timeoutMs);
}

juce::AlertWindow* currentDialog()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

bool answerDialog (int result, const juce::String* name)
{
    auto* dialog = currentDialog();
    if (dialog == nullptr)
        return false;
    if (name != nullptr)
        if (auto* field = dialog->getTextEditor ("name"))
            field->setText (*name);

    // The pointer turns null once the dialog is deleted, which happens while messages are pumped.
    // One still there after five seconds gives false.
    juce::Component::SafePointer<juce::Component> watched (dialog);
    dialog->exitModalState (result);
    return pumpMessagesUntil ([&watched] { return watched == nullptr; }, 5000);
}
} // namespace lumivarex::test
