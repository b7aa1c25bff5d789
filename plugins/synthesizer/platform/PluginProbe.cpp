#include "platform/PluginProbe.h"

#include "platform/TextReading.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
constexpr const char* probeRootTag = "PROBEDPLUGINS";
constexpr int readFailedExitCode = 3;   // the child caught an exception: nothing read, no crash
constexpr int pollIntervalMs = 20;

using Clock = std::chrono::steady_clock;

void writeAll (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= (size_t) written;
    }
}

// The child's whole life: read the file, write the descriptions, leave without running any of
// the parent's exit handlers or destructors.
[[noreturn]] void runProbeChild (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier, int fd)
{
    // A crash must end this copy with its signal, whatever handlers the host installed.
    for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE })
        std::signal (sig, SIG_DFL);

    int exitCode = 0;
    try
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, fileOrIdentifier);
        juce::XmlElement root (probeRootTag);
        for (auto* d : found)
            root.addChildElement (d->createXml().release());
        const auto text = root.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
        writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    catch (...)
    {
        exitCode = readFailedExitCode;
    }
    ::_exit (exitCode);
}

// Stops the child and collects it.
void stopChild (pid_t pid) noexcept
{
    ::kill (pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
}

void parseDescriptions (const juce::String& text, juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::String whyNot;
    const auto xml = parseXmlWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), whyNot, { std::size_t { 16 } << 20, 8 });
    if (xml == nullptr || ! xml->hasTagName (probeRootTag))
        return;
    for (auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;
        if (d.loadFromXml (*e))
            found.add (new juce::PluginDescription (d));
    }
}
} // namespace

ProbeOutcome readPluginTypesInChildProcess (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                                            std::recursive_mutex& startLock, const std::atomic<bool>& cancelled,
                                            int timeLimitMs, juce::OwnedArray<juce::PluginDescription>& found)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return ProbeOutcome::notStarted;

    pid_t pid = -1;
    {
        const std::lock_guard<std::recursive_mutex> sl (startLock);
        pid = ::fork();
    }
    if (pid == 0)
    {
        ::close (fds[0]);
        runProbeChild (format, fileOrIdentifier, fds[1]);
    }
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        return ProbeOutcome::notStarted;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeLimitMs));
    const auto giveUp = [&] (ProbeOutcome why)
    {
        stopChild (pid);
        ::close (fds[0]);
        return why;
    };

    // The child's answer, until it closes its end (by finishing or by dying).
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
            stopChild (pid);
            return ProbeOutcome::cancelled;
        }
        if (Clock::now() >= deadline)
        {
            stopChild (pid);
            return ProbeOutcome::timedOut;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (! WIFEXITED (status) || (WEXITSTATUS (status) != 0 && WEXITSTATUS (status) != readFailedExitCode))
        return ProbeOutcome::crashed;
    if (WEXITSTATUS (status) == 0)
        parseDescriptions (answer.toString(), found);
    return ProbeOutcome::read;
}

bool isVst3ModuleLoaded (const juce::String& bundlePath)
{
    // Where the framework's VST3 hosting finds a bundle's module on this platform.
    utsname machine {};
    if (::uname (&machine) != 0)
        return false;
    const juce::File bundle (bundlePath);
    const auto module = bundle.getChildFile ("Contents")
                            .getChildFile (juce::String (machine.machine) + "-linux")
                            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! module.existsAsFile())
        return false;

    // Asks the dynamic loader without loading anything; a handle it gives is released at once.
    if (auto* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD))
    {
        ::dlclose (handle);
        return true;
    }
    return false;
}
} // namespace lumivarex::platform
