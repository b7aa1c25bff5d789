// LumivarexPluginProbe: reads one plug-in file for the scan of the host it runs beside, in a
// process of its own, so that a plug-in that crashes or hangs while it is read takes only this
// process down. The scan starts it afresh for each file, with its answer's pipe as descriptor N,
// a pipe the host holds open as descriptor W, and no other of the host's (platform/PluginProbe.h).
//
//   LumivarexPluginProbe --fd N --watch W --parent PID --format VST3 -- FILE
//
// It ends with its host: when the host goes (the kernel's parent-death signal, or the watched pipe
// closing), it stops its whole process group, whatever the plug-in started included.
//
// Exit status 0 once the descriptions are written; probeReadFailedExitCode when the file could
// not be read without a crash; a crash of the plug-in ends it with its signal.

#include "platform/PluginProbe.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct Arguments
{
    int fd = -1, watch = -1;
    long parent = -1;
    juce::String format, file;
};

namespace platform = lumivarex::platform;

bool parse (int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--fd" && i + 1 < argc)
            args.fd = std::atoi (argv[++i]);
        else if (a == "--watch" && i + 1 < argc)
            args.watch = std::atoi (argv[++i]);
        else if (a == "--parent" && i + 1 < argc)
            args.parent = std::atol (argv[++i]);
        else if (a == "--format" && i + 1 < argc)
            args.format = platform::textFromSystem (argv[++i]);
        else if (a == "--" && i + 2 == argc)
            args.file = platform::textFromSystem (argv[++i]);
        else
            return false;
    }
    return args.fd > STDERR_FILENO && args.watch > STDERR_FILENO && args.parent > 0 && args.format.isNotEmpty()
           && args.file.isNotEmpty();
}

// The probe leads its process group: stopping the group stops what the plug-in started too.
void stopEverything (int) noexcept
{
    ::kill (0, SIGKILL);
    ::_exit (128 + SIGKILL);
}

// Ends the probe as soon as its host is gone: the kernel signals the death of the thread that
// started it, and the pipe the host holds closes with the host's last thread.
void endWithHost (const Arguments& args)
{
    ::signal (SIGHUP, stopEverything);
    ::prctl (PR_SET_PDEATHSIG, SIGHUP);
    // The host may have gone before the signal was asked for.
    if ((long) ::getppid() != args.parent)
        stopEverything (0);
    std::thread ([fd = args.watch]
    {
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, -1) < 0 && errno == EINTR)
                continue;
            char byte;
            if (::read (fd, &byte, 1) <= 0 || (p.revents & (POLLHUP | POLLERR)) != 0)
                stopEverything (0);
        }
    }).detach();
}

// Nothing the plug-in starts gets the probe's descriptors: a helper holding the answer's pipe
// would keep the host from seeing the answer end.
void closeDescriptorsOnExec()
{
    if (::syscall (SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    if (DIR* folder = ::opendir ("/proc/self/fd"))
    {
        const int own = ::dirfd (folder);
        while (const auto* entry = ::readdir (folder))
        {
            const int fd = std::atoi (entry->d_name);
            if (fd > STDERR_FILENO && fd != own)
                ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
        }
        ::closedir (folder);
    }
}

void writeAll (int fd, const char* data, size_t size)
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
} // namespace

int main (int argc, char** argv)
{
    Arguments args;
    if (! parse (argc, argv, args))
    {
        std::fprintf (stderr, "LumivarexPluginProbe: started with unknown arguments\n");
        return platform::probeReadFailedExitCode;
    }
    endWithHost (args);
    closeDescriptorsOnExec();

    // This thread is the message thread, on which a host creates plug-ins.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat (i)->getName() == args.format)
            format = formats.getFormat (i);
    if (format == nullptr)
    {
        std::fprintf (stderr, "LumivarexPluginProbe: no plug-in format %s here\n", args.format.toRawUTF8());
        return platform::probeReadFailedExitCode;
    }

    int exitCode = 0;
    try
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, args.file);
        const auto text = platform::probeAnswerText (found);
        writeAll (args.fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    catch (...)
    {
        exitCode = platform::probeReadFailedExitCode;
    }
    // What the plug-in leaves behind is not unloaded: a plug-in that crashes as it goes would
    // turn a file read whole into a crash.
    std::fflush (nullptr);
    ::_exit (exitCode);
}
