/*
 * Starts the real web view for tests and reads /proc to see which processes exist, who their
 * parents are and how much CPU time they use. Apart from processesOf, which compares exe links,
 * the queries filter the list that allProcesses reads afresh on each call. Processes may start or
 * end while it is read, so an answer can be out of date at once.
 */
#include "support/WebViewProcesses.h"

#include "platform/LinuxWebView.h"
#include "web/WebResourceProvider.h"

#include <gtest/gtest.h>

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

// `view` is held by reference, so the caller's pointer must outlive the factory. It becomes null
// when creation fails, which also fails the test, and is not reset here when the web view is
// destroyed.
platform::WebViewHostFactory realWebViewOf (const juce::File& pageFolder, platform::LinuxWebView*& view, const juce::File& helper)
{
    return [pageFolder, &view, helper] (platform::WebViewOptions options, platform::WebViewHost::PageListener& listener)
               -> std::unique_ptr<platform::WebViewHost>
    {
        options.resourceProvider = [pageFolder] (const juce::String& path) { return serveUiResource (pageFolder, path); };
        juce::String error;
        auto created = platform::LinuxWebView::create (std::move (options), listener, helper, error);
        EXPECT_NE (created, nullptr) << error;
        view = created.get();
        return created;
    };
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

std::vector<ProcessStat> allProcesses()
{
    std::vector<ProcessStat> found;
    for (const auto& entry : processFolders())
    {
        std::ifstream stat (entry.getChildFile ("stat").getFullPathName().toStdString());
        std::string line;
        if (! std::getline (stat, line))
            continue;

        // "pid (name) state ppid pgrp ... utime stime ...": the name may hold spaces and brackets.
        const auto open = line.find ('('), close = line.rfind (')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // Starting after the last bracket keeps odd names whole: "7 (a) b) S 1 7" gives the name
        // "a) b" and then S, 1, 7.
        std::istringstream rest (line.substr (close + 1));
        ProcessStat p;
        p.pid = entry.getFileName().getIntValue();
        p.name = juce::String (line.substr (open + 1, close - open - 1));
        std::string state;
        long long skip = 0, user = 0, system = 0;
        if (! (rest >> state >> p.parent >> p.group))
            continue;
        p.state = state.empty() ? '?' : state[0];
        // State, parent and group were fields 3 to 5; this drops 6 to 13 to reach utime, field 14,
        // and stime, field 15.
        for (int field = 6; field < 14; ++field)
            rest >> skip;
        rest >> user >> system;
        p.cpuTicks = user + system;
        found.push_back (std::move (p));
    }
    return found;
}

int countProcessesInGroups (const std::vector<int>& groups)
{
    int count = 0;
    for (const auto& p : allProcesses())
        if (p.state != 'Z' && std::find (groups.begin(), groups.end(), p.group) != groups.end())
            ++count;
    return count;
}

// The list grows while it is walked, hence the index: with 11 a child of 10 and 12 a child of 11,
// it goes from {10} to {10, 11, 12}, and the start is dropped at the end.
std::vector<int> descendantsOf (int pid)
{
    const auto all = allProcesses();
    std::vector<int> found { pid };
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& p : all)
            if (p.parent == found[i])
                found.push_back (p.pid);
    found.erase (found.begin());
    return found;
}

juce::String processName (int pid)
{
    for (const auto& p : allProcesses())
        if (p.pid == pid)
            return p.name;
    return {};
}

int waitForGroupsToEmpty (const std::vector<int>& groups, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        // Counted before the clock is looked at, so even a timeout of 0 gives a real count.
        const int left = countProcessesInGroups (groups);
        if (left == 0 || juce::Time::getMillisecondCounter() >= deadline)
            return left;
        juce::Thread::sleep (20);
    }
}
// The tree and the times come from two snapshots. A process that has ended takes its time with it,
// so the total can fall.
long long cpuTicksOfTree (int pid)
{
    const auto tree = descendantsOf (pid);
    long long ticks = 0;
    for (const auto& p : allProcesses())
        if (p.pid == pid || std::find (tree.begin(), tree.end(), p.pid) != tree.end())
            ticks += p.cpuTicks;
    return ticks;
}
} // namespace lumivarex::test
