#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The real web view runs in helper processes (each the leader of a process group of its own,
// which WebKit's processes join). These count what is left of them.
namespace lumivarex::test
{
// The helper program this build made.
juce::File builtWebViewHelper();

// Processes, unreaped ones included, whose process group is one of these.
int countProcessesInGroups (const std::vector<int>& groups);

// Waits up to `timeoutMs` for the groups to empty; answers how many processes are left.
int waitForGroupsToEmpty (const std::vector<int>& groups, int timeoutMs);
} // namespace lumivarex::test
