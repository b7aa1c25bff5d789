#include "support/PluginTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

std::unique_ptr<juce::ChildProcess> startCurrentTestSharingHome (const std::vector<std::pair<const char*, juce::String>>& variables)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return nullptr;
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name() };
    std::vector<std::unique_ptr<ScopedEnvironment>> set;
    set.push_back (std::make_unique<ScopedEnvironment> (sharedHomeVariable, getTestHome().getFullPathName().toStdString()));
    for (const auto& [name, value] : variables)
        set.push_back (std::make_unique<ScopedEnvironment> (name, value.toStdString()));
    auto child = std::make_unique<juce::ChildProcess>();
    return child->start (command) ? std::move (child) : nullptr;
}

bool inAFreshProcess()
{
    constexpr const char* freshRun = "LUMIVAREX_TEST_FRESH_RUN";
    if (juce::SystemStats::getEnvironmentVariable (freshRun, {}) == "1")
        return true;
    juce::String output;
    const auto ended = runCurrentTestInFreshProcess (freshRun, 240000, output);
    EXPECT_TRUE (ended.has_value()) << "the run did not end";
    EXPECT_EQ (ended.value_or (-1), 0) << output;
    // A run ended by a signal (an abort) reads as exit code 0: only the test's own word counts.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    return false;
}

void callOnAHostThread (const char* what, int count, const std::function<void (int)>& call, const std::function<void()>& tick,
                        int tickMs)
{
    std::atomic<int> done { 0 };
    std::atomic<bool> finished { false };
    std::atomic<juce::uint32> callStarted { 0 };
    std::thread watchdog ([&]
    {
        while (! finished.load())
        {
            const auto started = callStarted.load();
            if (started != 0 && juce::Time::getMillisecondCounter() - started > 20000)
            {
                std::fprintf (stderr, "%s %d on the host's thread froze\n", what, done.load() + 1);
                ::_exit (3);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
    std::thread host ([&]
    {
        for (int i = 0; i < count; ++i)
        {
            callStarted = juce::jmax (1u, juce::Time::getMillisecondCounter());
            call (i);
            callStarted = 0;
            ++done;
        }
    });
    while (done.load() < count)
    {
        tick();
        pumpMessagesFor (tickMs);
    }
    host.join();
    finished = true;
    watchdog.join();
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
