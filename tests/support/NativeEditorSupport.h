#pragma once

// Helpers for the native editor's tests: chain nodes set up behind the editor's back, a host-like
// audio thread and the modal dialogs the editor opens.

#include "engine/SynthProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

namespace lumivarex::test
{
// Appends a node of that type with its first generic parameters set, through the chain editing
// protocol; answers its position.
int appendChainNode (SynthProcessor& processor, int oscillator, int type, std::initializer_list<float> parameters = {});

// The node record at a position of an oscillator's live chain.
const NodeRecord& chainNode (SynthProcessor& processor, int oscillator, int node);

// The node types of the master rack's slots in use, in slot order.
std::vector<int> masterRackTypes (const SynthProcessor& processor);

// Whether the graph holds an audio edge between the two ids.
bool hasAudioEdge (const SynthProcessor& processor, const juce::String& from, const juce::String& to);

// A host's audio thread: renders blocks under the processor's callback lock, as JUCE's plug-in
// wrappers do, starting a new note every few blocks, until destroyed.
class HostAudioThread
{
public:
    HostAudioThread (SynthProcessor& processor, int blockSize);
    ~HostAudioThread();

    std::atomic<int> blocks { 0 };
    std::atomic<int> badBlocks { 0 };   // with a sample that is not finite

    // Waits (pumping the message loop) until `count` more blocks were rendered.
    bool waitForBlocks (int count, int timeoutMs = 10000);

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// The dialog that is modal now, or null.
juce::AlertWindow* currentDialog();

// Closes the modal dialog with a result, as its buttons do, and waits until its handler ran and
// it is gone. With `name`, the dialog's field "name" holds that text first.
bool answerDialog (int result, const juce::String* name = nullptr);
} // namespace lumivarex::test
