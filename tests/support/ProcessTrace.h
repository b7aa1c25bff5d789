#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumivarex::test
{
// The processes a run made, as strace records them: the run is started through the launcher
// (runCurrentTestInFreshProcess), which writes the calls that make processes and threads and run
// programs, of every process below it, to `traceFile`.
juce::StringArray processTraceLauncher (const juce::File& traceFile);

// A process the run made (threads are not processes).
struct TracedProcess
{
    int pid = 0;
    // Whether the first program it executed was executed before it made any other traced call (a
    // thread, a process): only attempts to execute one came before.
    bool executedFirst = false;
    juce::String program;          // that program; empty when it executed none
    juce::StringArray arguments;   // its arguments, the program's own name first
};

// Every process the trace shows made by the first one or those below it, in the order of their
// first traced call.
std::vector<TracedProcess> readProcessTrace (const juce::File& traceFile);
} // namespace lumivarex::test
