#include "support/PluginTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumivarex::test
{
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpMessagesFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::optional<int> runInChildProcess (const std::function<int()>& body, int timeLimitMs)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit (body());   // nothing of the parent's exit handlers runs in the child

    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs;
    while (::waitpid (pid, &status, WNOHANG) != pid)
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return WIFSIGNALED (status) ? -WTERMSIG (status) : WEXITSTATUS (status);
}

std::optional<int> runCurrentTestInFreshProcess (const char* variable, int timeLimitMs, juce::String& output)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return std::nullopt;
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name() };
    juce::ChildProcess child;
    {
        const ScopedEnvironment role (variable, "1");
        if (! child.start (command))
            return std::nullopt;
    }
    if (! child.waitForProcessToFinish (timeLimitMs))
    {
        child.kill();
        return std::nullopt;
    }
    output = child.readAllProcessOutput();
    return (int) child.getExitCode();
}

juce::File makePluginFolder (const juce::String& name, const juce::StringArray& bundlePaths)
{
    auto folder = getTestHome().getChildFile ("plugin-folders").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    for (const auto& path : bundlePaths)
    {
        const juce::File bundle (path);
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);
    }
    return folder;
}
} // namespace lumivarex::test
