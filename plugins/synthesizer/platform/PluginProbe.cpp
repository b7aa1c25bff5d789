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
#include <sys/wait.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
constexpr int probeAnswerFd = 3;   // the pipe's end, the probe's only descriptor besides the standard three
constexpr int pollIntervalMs = 20;

using Clock = std::chrono::steady_clock;

// Stops the probe and whatever it started (its process group, still ours while it is unreaped)
// and collects it.
void stopProbe (pid_t pid) noexcept
{
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
}

void parseDescriptions (const juce::String& text, juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::String whyNot;
    const auto xml = parseXmlWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), whyNot, { std::size_t { 16 } << 20, 8 });
    if (xml == nullptr || ! xml->hasTagName (probeAnswerTag))
        return;
    for (auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;
        if (d.loadFromXml (*e))
            found.add (new juce::PluginDescription (d));
    }
}
} // namespace

juce::File findPluginProbe()
{
    return findProgramBesideModule ("LumivarexPluginProbe");
}

ProbeOutcome readPluginTypesInChildProcess (const juce::File& probe, const juce::String& formatName, const juce::String& fileOrIdentifier,
                                            const std::atomic<bool>& cancelled, int timeLimitMs,
                                            juce::OwnedArray<juce::PluginDescription>& found)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return ProbeOutcome::notStarted;

    ProgramStart how;
    how.arguments = probeArguments (probeAnswerFd, formatName, fileOrIdentifier);
    how.descriptors = { fds[1] };
    int error = 0;
    const pid_t pid = startProgram (probe, how, error);
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        logOnce ("plug-in probe " + probe.getFullPathName(),
                 "no plug-in can be scanned: the plug-in probe " + probe.getFullPathName() + " cannot start ("
                     + juce::String (std::strerror (error)) + ")");
        return ProbeOutcome::notStarted;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeLimitMs));
    const auto giveUp = [&] (ProbeOutcome why)
    {
        stopProbe (pid);
        ::close (fds[0]);
        return why;
    };

    // The probe's answer, until it closes its end (by finishing or by dying).
    juce::MemoryOutputStream answer;
    for (bool open = true; open;)
    {
        if (cancelled.load (std::memory_order_acquire))
            return giveUp (ProbeOutcome::cancelled);
        if (Clock::now() >= deadline)
            return giveUp (ProbeOutcome::timedOut);

        pollfd p { fds[0], POLLIN, 0 };
        if (::poll (&p, 1, pollIntervalMs) <= 0)
            continue;
        char chunk[4096];
        const auto got = ::read (fds[0], chunk, sizeof (chunk));
        if (got > 0)
            answer.write (chunk, (size_t) got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            open = false;
    }
    ::close (fds[0]);

    int status = 0;
    for (;;)
    {
        const auto reaped = ::waitpid (pid, &status, WNOHANG);
        if (reaped == pid)
            break;
        if (reaped < 0 && errno != EINTR)
            return ProbeOutcome::crashed;
        if (cancelled.load (std::memory_order_acquire))
        {
            stopProbe (pid);
            return ProbeOutcome::cancelled;
        }
        if (Clock::now() >= deadline)
        {
            stopProbe (pid);
            return ProbeOutcome::timedOut;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (! WIFEXITED (status) || (WEXITSTATUS (status) != 0 && WEXITSTATUS (status) != probeReadFailedExitCode))
        return ProbeOutcome::crashed;
    if (WEXITSTATUS (status) == 0)
        parseDescriptions (answer.toString(), found);
    return ProbeOutcome::read;
}
} // namespace lumivarex::platform
