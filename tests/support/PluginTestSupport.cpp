/*
 * Starts this test program again with only the calling test selected, drains its output under a
 * time limit and turns its end into an exit code or a negated signal number. Parent and child run
 * the same test body, and an environment variable tells the child its role before it reaches the
 * parent's part. The other functions pump the message loop on the calling thread, drive calls from
 * a second thread under a watchdog, and link plug-in bundles into a folder.
 */
#include "support/PluginTestSupport.h"
#include "platform/SystemText.h"

#include "platform/ChildProcesses.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <fcntl.h>
#include <poll.h>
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
        // The condition has the last word even at the deadline, so one that turns true just as
        // time runs out still counts.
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

namespace
{
// This test program started afresh with `arguments` and `environment` over this process's own, in
// a process group of its own; what it prints goes to `output` when given, else to this process's
// output. Answers its exit code, minus the number of the signal that ended it, or nothing when it
// did not end within the time limit (then it and its group are killed).
std::optional<int> runThisProgram (const juce::StringArray& launcher, const juce::StringArray& arguments,
                                   const std::vector<std::string>& environment, int timeLimitMs, juce::String* output)
{
    // The link is resolved here because a launcher given /proc/self/exe itself would find its own
    // executable behind it.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    platform::ProgramStart how;
    juce::File program = self;
    // With a launcher, its first entry is the program started and this program's path becomes an
    // argument: {"strace", "-f"} runs strace -f, this program, then the arguments.
    if (! launcher.isEmpty())
    {
        program = juce::File (launcher[0]);
        for (int i = 1; i < launcher.size(); ++i)
            how.arguments.add (launcher[i]);
        how.arguments.add (self.getFullPathName());
    }
    how.arguments.addArray (arguments);
    how.environment = environment;

    int pipeFds[2] = { -1, -1 };
    if (output != nullptr)
    {
        // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray
        // copy of the write end would hold back end of file.
        if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
            return std::nullopt;
        how.standardOutput = how.standardError = pipeFds[1];
    }
    else
    {
        // Text still buffered here would otherwise appear after the child's on the shared output.
        std::fflush (nullptr);
        std::cout.flush();
        how.standardOutput = STDOUT_FILENO;
    }
    int error = 0;
    const int pid = platform::startProgram (program, how, error);
    // The parent gives up its write end at once, since the pipe reports end of file only when no
    // writer is left.
    if (output != nullptr)
        ::close (pipeFds[1]);
    if (pid < 0)
    {
        if (output != nullptr)
            ::close (pipeFds[0]);
        ADD_FAILURE() << "cannot start " << program.getFullPathName() << ": " << std::strerror (error);
        return std::nullopt;
    }

    std::string said;
    int status = 0;
    bool ended = false;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs;
    while (! ended)
    {
        if (output != nullptr && pipeFds[0] >= 0)
        {
            pollfd p { pipeFds[0], POLLIN, 0 };
            // Reading while waiting keeps a talkative child from blocking on a full pipe; the 10
            // ms cap lets the time limit be checked when it is silent.
            if (::poll (&p, 1, 10) > 0)
            {
                char chunk[4096];
                const auto n = ::read (pipeFds[0], chunk, sizeof (chunk));
                if (n > 0)
                    said.append (chunk, (size_t) n);
                else
                {
                    ::close (pipeFds[0]);
                    // With -1 here the later turns sleep instead of polling, as a child may close
                    // its output well before it ends.
                    pipeFds[0] = -1;
                }
            }
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        // Still unreaped when it is killed, so that its group's id is ours alone.
        siginfo_t info {};
        // WNOWAIT leaves the ended child to be reaped later. With WNOHANG, waitid also answers 0
        // when nothing has ended, so the zeroed si_pid is what tells the two apart.
        ended = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        if (! ended && juce::Time::getMillisecondCounter() >= end)
        {
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            if (output != nullptr && pipeFds[0] >= 0)
                ::close (pipeFds[0]);
            return std::nullopt;
        }
    }
    // What its group left behind goes with it.
    ::kill (-pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    // The last output may still sit in the pipe. The group is killed before this loop because a
    // survivor holding the write end would keep it from reaching end of file.
    if (output != nullptr)
    {
        if (pipeFds[0] >= 0)
        {
            char chunk[4096];
            for (ssize_t n; (n = ::read (pipeFds[0], chunk, sizeof (chunk))) > 0;)
                said.append (chunk, (size_t) n);
            ::close (pipeFds[0]);
        }
        *output = juce::String::fromUTF8 (said.data(), (int) said.size());
    }
    // An exit code of 3 gives 3, and an end by SIGKILL gives -9; exit codes are never negative, so
    // the two cannot be confused.
    return WIFSIGNALED (status) ? -WTERMSIG (status) : WEXITSTATUS (status);
}

juce::String currentTestFilter()
{
    // There is no current test outside a running one, and the empty answer makes the callers
    // decline: an unfiltered child would run the whole program.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test == nullptr ? juce::String() : "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name();
}
} // namespace

std::optional<int> runCaseInChildProcess (const juce::String& key, int timeLimitMs)
{
    const auto filter = currentTestFilter();
    if (filter.isEmpty())
        return std::nullopt;
    // A HOME of its own, made and removed here, whatever way the case ends.
    char pattern[] = "/tmp/lumivarex-test-home-XXXXXX";
    // mkdtemp fills in the Xs within pattern and answers a pointer to it, so home is valid only as
    // long as pattern.
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return std::nullopt;
    const auto ended = runThisProgram ({}, { filter, "--gtest_brief=1" },
                                       { std::string (childCaseVariable) + "=" + key.toStdString(), std::string ("HOME=") + home },
                                       timeLimitMs, nullptr);
    juce::File (home).deleteRecursively();
    return ended;
}

void runChildCaseIfAny (const std::function<int (const juce::String& key)>& runCase)
{
    // The variable's presence makes this the child, even when the key is empty.
    const char* key = std::getenv (childCaseVariable);
    if (key == nullptr)
        return;
    int code = runCase (platform::textFromSystem (key));
    // The process ends below without the framework's own result, so a failed expectation has to
    // travel in the code. A code the case chose itself, such as 7, is kept.
    if (code == 0 && ::testing::Test::HasFailure())
        code = 1;
    // _exit flushes no buffers, so what the case printed would be lost without this.
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);
    // Nothing of the test run after the case: its HOME is its parent's to remove.
    ::_exit (code);
}

std::optional<int> runCurrentTestInFreshProcess (const char* variable, int timeLimitMs, juce::String& output,
                                                 const juce::StringArray& launcher)
{
    const auto filter = currentTestFilter();
    if (filter.isEmpty())
        return std::nullopt;
    return runThisProgram (launcher, { filter }, { std::string (variable) + "=1" }, timeLimitMs, &output);
}

std::unique_ptr<juce::ChildProcess> startCurrentTestSharingHome (const std::vector<std::pair<const char*, juce::String>>& variables)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return nullptr;
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name() };
    // The child inherits this process's environment, so the variables are set here and held in
    // this list until start has returned.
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
    // The child, where the variable is "1", stops here and goes on with the test body; without
    // this check each run would start another.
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
            // Zero means that no call is in progress. The unsigned difference stays right when the
            // counter wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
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
            // A counter that reads 0 is stored as 1, since 0 would hide the call from the
            // watchdog.
            callStarted = juce::jmax (1u, juce::Time::getMillisecondCounter());
            call (i);
            callStarted = 0;
            ++done;
        }
    });
    // Messages are served until the last call is done; joining first would deadlock with a call
    // that waits for the message thread.
    while (done.load() < count)
    {
        tick();
        pumpMessagesFor (tickMs);
    }
    host.join();
    // Set only after the host thread has ended, so the watchdog covers every call.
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
        // An existing link is replaced, so two bundles with the same file name leave one link, to
        // the later one.
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);
    }
    return folder;
}
} // namespace lumivarex::test
