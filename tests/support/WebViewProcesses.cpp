#include "support/WebViewProcesses.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumivarex::test
{
juce::File builtWebViewHelper()
{
#ifdef LUMIVAREX_WEBVIEW_HELPER
    return juce::File (LUMIVAREX_WEBVIEW_HELPER);
#else
    return {};
#endif
}

namespace
{
juce::Array<juce::File> processFolders()
{
    return juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*", juce::File::FollowSymlinks::no);
}
} // namespace

std::vector<int> processesOf (const juce::File& program)
{
    std::vector<int> found;
    for (const auto& entry : processFolders())
        if (entry.getChildFile ("exe").getLinkedTarget() == program)
            found.push_back (entry.getFileName().getIntValue());
    return found;
}

int countProcessesInGroups (const std::vector<int>& groups)
{
    int count = 0;
    for (const auto& entry : processFolders())
    {
        std::ifstream stat (entry.getChildFile ("stat").getFullPathName().toStdString());
        std::string line;
        if (! std::getline (stat, line))
            continue;

        // "pid (name) state ppid pgrp ...": the name may hold spaces and brackets.
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (line.substr (close + 1));
        std::string state;
        int parent = 0, group = 0;
        if (rest >> state >> parent >> group && state != "Z" && std::find (groups.begin(), groups.end(), group) != groups.end())
            ++count;
    }
    return count;
}

int waitForGroupsToEmpty (const std::vector<int>& groups, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const int left = countProcessesInGroups (groups);
        if (left == 0 || juce::Time::getMillisecondCounter() >= deadline)
            return left;
        juce::Thread::sleep (20);
    }
}
} // namespace lumivarex::test
