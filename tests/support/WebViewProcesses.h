#pragma once

#include "platform/WebViewHost.h"

#include <juce_core/juce_core.h>

#include <vector>

// The real web view runs in helper processes (each the leader of a process group of its own,
// which WebKit's processes join). These count what is left of them.
namespace lumivarex::test
{
// The helper program this build made.
juce::File builtWebViewHelper();
} // namespace lumivarex::test

namespace lumivarex::platform
{
class LinuxWebView;
}

namespace lumivarex::test
{
// A bridge's factory of the real web view, started from `helper`, whose resource provider serves
// the page in `pageFolder`; `view` is set to each web view it makes.
platform::WebViewHostFactory realWebViewOf (const juce::File& pageFolder, platform::LinuxWebView*& view,
                                            const juce::File& helper = builtWebViewHelper());

// Running processes of this program (by the file they were started from).
std::vector<int> processesOf (const juce::File& program);

// Running processes whose process group is one of these. Ended ones that no parent has reaped
// yet do not count: an orphan waits for init, which may take its time.
int countProcessesInGroups (const std::vector<int>& groups);

// Waits up to `timeoutMs` for the groups to empty; answers how many processes are left.
int waitForGroupsToEmpty (const std::vector<int>& groups, int timeoutMs);

// What /proc/<pid>/stat says of a process: its name (as the kernel keeps it, 15 characters at
// most), state, parent, group and the CPU time it has used (user and system, in clock ticks).
struct ProcessStat
{
    int pid = 0;
    juce::String name;
    char state = '?';
    int parent = 0, group = 0;
    long long cpuTicks = 0;
};

// Every process there is now.
std::vector<ProcessStat> allProcesses();

// The processes below this one (its children, theirs, ...), by id; none once it has gone.
std::vector<int> descendantsOf (int pid);

// CPU time, in clock ticks, a process and the processes below it have used so far.
long long cpuTicksOfTree (int pid);

// The process's name, empty when it has gone.
juce::String processName (int pid);
} // namespace lumivarex::test
