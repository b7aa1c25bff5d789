// LumivarexPluginProbe: reads one plug-in file for the scan of the host it runs beside, in a
// process of its own, so that a plug-in that crashes or hangs while it is read takes only this
// process down. The scan starts it afresh for each file, with its answer's pipe as descriptor N
// and no other of the host's (platform/PluginProbe.h).
//
//   LumivarexPluginProbe --fd N --format VST3 -- FILE
//
// Exit status 0 once the descriptions are written; probeReadFailedExitCode when the file could
// not be read without a crash; a crash of the plug-in ends it with its signal.

#include "platform/PluginProbe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
struct Arguments
{
    int fd = -1;
    juce::String format, file;
};

bool parse (int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--fd" && i + 1 < argc)
            args.fd = std::atoi (argv[++i]);
        else if (a == "--format" && i + 1 < argc)
            args.format = juce::String::fromUTF8 (argv[++i]);
        else if (a == "--" && i + 2 == argc)
            args.file = juce::String::fromUTF8 (argv[++i]);
        else
            return false;
    }
    return args.fd > STDERR_FILENO && args.format.isNotEmpty() && args.file.isNotEmpty();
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
    namespace platform = lumivarex::platform;
    Arguments args;
    if (! parse (argc, argv, args))
    {
        std::fprintf (stderr, "LumivarexPluginProbe: started with unknown arguments\n");
        return platform::probeReadFailedExitCode;
    }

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
