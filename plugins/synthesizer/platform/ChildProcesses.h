#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace lumivarex::platform
{
/** The one way this code starts a process: a program executed from its first instruction on
    (posix_spawn), never a copy of this process running on. A copy made by fork() in a process of
    many threads (a host always is one) may call nothing but async-signal-safe functions until it
    executes a program: a lock another thread held at that moment stays locked in the copy for
    ever, and foreign code run there holds every descriptor and all the memory of the host.
    scripts/check-child-processes.py keeps every process start of the plug-in here. */
struct ProgramStart
{
    juce::StringArray arguments;            // after the program's own path
    std::vector<int> descriptors;           // this process's descriptors the program gets, as its 3, 4, ... in order
    int standardOutput = -1;                // what becomes its standard output; -1: /dev/null
    int standardError = -1;                 // what becomes its standard error; -1: this process's own
    std::vector<std::string> environment;   // "NAME=value", over this process's own environment
};

/** A program shipped beside the module this code is linked into (the plug-in's module in its bundle,
    or the app, or the test program). */
juce::File findProgramBesideModule (const juce::String& name);

/** Starts `program` as `how` says, in a process group of its own (which it leads, so that what it
    starts can be stopped with it), with default signal handling, an empty signal mask, /dev/null
    as its standard input, and of this process's descriptors none but those named. Answers the
    process id, or -1 with the error number in `error` (the program missing or not executable
    included). */
int startProgram (const juce::File& program, const ProgramStart& how, int& error);
} // namespace lumivarex::platform
