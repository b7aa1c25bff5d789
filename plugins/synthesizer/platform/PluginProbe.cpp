#include "platform/PluginProbe.h"

#include "platform/ChildProcesses.h"
#include "platform/TextReading.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
constexpr int probeAnswerFd = 3;   // the answer's pipe
constexpr int probeWatchFd = 4;    // the pipe this process holds open while the probe runs
constexpr int pollIntervalMs = 20;

using Clock = std::chrono::steady_clock;

// Signals a process gets from its own fault, as opposed to one sent to it from outside.
bool isOwnFault (int signal) noexcept
{
    for (const int s : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS })
        if (signal == s)
            return true;
    return false;
}

// Stops what the probe left running in its process group (which it leads) while its own end is
// not yet collected, so that the group's number cannot be anybody else's, then collects it.
int endProbe (pid_t pid, bool stopProbeToo) noexcept
{
    if (stopProbeToo)
        ::kill (pid, SIGKILL);
    siginfo_t info {};
    while (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    ::kill (-pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Reads what the pipe holds now; false once the answer is past its bound.
bool readAvailable (int fd, juce::MemoryOutputStream& answer)
{
    char chunk[65536];
    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));
        if (got > 0)
        {
            if (answer.getDataSize() + (size_t) got > largestProbeAnswerBytes)
                return false;
            answer.write (chunk, (size_t) got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return true;   // nothing more now, or the pipe's end
    }
}

bool parseDescriptions (const juce::MemoryBlock& text, juce::OwnedArray<juce::PluginDescription>& found, juce::String& whyNot)
{
    const auto xml = parseXmlWithin (static_cast<const char*> (text.getData()), text.getSize(), whyNot, { largestProbeAnswerBytes, 8 });
    if (xml == nullptr || ! xml->hasTagName (probeAnswerTag))
    {
        if (whyNot.isEmpty())
            whyNot = "the probe's answer is not a list of plug-ins";
        return false;
    }
    for (auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;
        if (d.loadFromXml (*e))
            found.add (new juce::PluginDescription (d));
    }
    return true;
}
} // namespace

juce::File findPluginProbe()
{
    return findProgramBesideModule ("LumivarexPluginProbe");
}

ProbeOutcome readPluginTypesInChildProcess (const juce::File& probe, const juce::String& formatName, const juce::String& fileOrIdentifier,
                                            const std::atomic<bool>& cancelled, int timeLimitMs,
                                            juce::OwnedArray<juce::PluginDescription>& found, juce::String& problem)
{
    problem.clear();
    int answerPipe[2], watchPipe[2];
    if (::pipe2 (answerPipe, O_CLOEXEC) != 0)
    {
        problem = std::strerror (errno);
        return ProbeOutcome::notStarted;
    }
    if (::pipe2 (watchPipe, O_CLOEXEC) != 0)
    {
        problem = std::strerror (errno);
        ::close (answerPipe[0]);
        ::close (answerPipe[1]);
        return ProbeOutcome::notStarted;
    }
    // Only this end: the probe's writes block as a pipe's do.
    ::fcntl (answerPipe[0], F_SETFL, ::fcntl (answerPipe[0], F_GETFL) | O_NONBLOCK);

    ProgramStart how;
    how.arguments = probeArguments (probeAnswerFd, probeWatchFd, (int) ::getpid(), formatName, fileOrIdentifier);
    how.descriptors = { answerPipe[1], watchPipe[0] };
    // A probe that is not there is not started (a process that cannot run it would be made first).
    int error = probe.existsAsFile() ? 0 : ENOENT;
    const pid_t pid = error == 0 ? startProgram (probe, how, error) : -1;
    ::close (answerPipe[1]);
    ::close (watchPipe[0]);
    // Held until the probe is collected: its closing tells the probe that this process is gone.
    const auto closeOwnEnds = [&] { ::close (answerPipe[0]); ::close (watchPipe[1]); };
    if (pid < 0)
    {
        closeOwnEnds();
        problem = "the plug-in probe " + probe.getFullPathName() + " cannot start (" + juce::String (std::strerror (error)) + ")";
        logOnce ("plug-in probe " + probe.getFullPathName(), "no plug-in can be scanned: " + problem);
        return ProbeOutcome::notStarted;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeLimitMs));
    const auto giveUp = [&] (ProbeOutcome why)
    {
        endProbe (pid, true);
        closeOwnEnds();
        return why;
    };

    // The answer, until the probe itself ends: a process it started may hold the pipe for longer.
    juce::MemoryOutputStream answer;
    for (;;)
    {
        if (cancelled.load (std::memory_order_acquire))
            return giveUp (ProbeOutcome::cancelled);
        if (Clock::now() >= deadline)
            return giveUp (ProbeOutcome::timedOut);
        pollfd p { answerPipe[0], POLLIN, 0 };
        ::poll (&p, 1, pollIntervalMs);
        if (! readAvailable (answerPipe[0], answer))
        {
            problem = "its answer is larger than " + juce::String ((juce::int64) (largestProbeAnswerBytes >> 20)) + " MB";
            return giveUp (ProbeOutcome::unreadable);
        }
        siginfo_t info {};
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
    }
    const bool whole = readAvailable (answerPipe[0], answer);
    const int status = endProbe (pid, false);
    closeOwnEnds();
    if (! whole)
    {
        problem = "its answer is larger than " + juce::String ((juce::int64) (largestProbeAnswerBytes >> 20)) + " MB";
        return ProbeOutcome::unreadable;
    }

    if (WIFSIGNALED (status))
    {
        problem = "the probe ended on signal " + juce::String (WTERMSIG (status));
        return isOwnFault (WTERMSIG (status)) ? ProbeOutcome::crashed : ProbeOutcome::stopped;
    }
    if (! WIFEXITED (status) || (WEXITSTATUS (status) != 0 && WEXITSTATUS (status) != probeReadFailedExitCode))
    {
        problem = "the probe ended with status " + juce::String (WEXITSTATUS (status));
        return ProbeOutcome::crashed;
    }
    if (WEXITSTATUS (status) == 0 && ! parseDescriptions (answer.getMemoryBlock(), found, problem))
        return ProbeOutcome::unreadable;
    return ProbeOutcome::read;
}
} // namespace lumivarex::platform
