/*
 * Gives tests control over process-wide state: environment variables, the files under HOME and the
 * standard error descriptor. The scoped objects save the old state on construction and put it back
 * on destruction, so nested ones unwind in reverse order. Environment and descriptors belong to
 * the whole process, so other threads see these changes too.
 */
#include "support/TestEnvironment.h"
#include "platform/SystemText.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace lumivarex::test
{
ScopedEnvironment::ScopedEnvironment (const char* n, std::optional<std::string> value) : name (n)
{
    // The text is copied before the variable changes, because setenv may invalidate the pointer
    // getenv returned. An unset variable leaves the optional empty, which keeps it distinct from
    // one set to an empty string.
    if (const char* old = std::getenv (n))
        previous = old;

    if (value.has_value())
        ::setenv (n, value->c_str(), 1);
    else
        ::unsetenv (n);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous.has_value())
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

juce::File getTestHome()
{
    return juce::File (platform::textFromSystem (std::getenv ("HOME")));
}

void clearTestHome()
{
    // HOME must already name the temporary folder, since its contents are deleted; the folder
    // itself stays.
    const auto home = getTestHome();
    for (const auto& child : home.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        child.deleteRecursively();
}

void runOnSmallStack (const std::function<void()>& work, size_t stackBytes)
{
    struct Runner final : juce::Thread
    {
        Runner (const std::function<void()>& w, size_t bytes) : juce::Thread ("small stack", bytes), toRun (w) {}
        void run() override { toRun(); }
        // A reference suffices because the unlimited wait below keeps the caller's function alive
        // until the thread ends.
        const std::function<void()>& toRun;
    } runner (work, stackBytes);
    runner.startThread();
    runner.waitForThreadToExit (-1);
}

CapturedErrorOutput::CapturedErrorOutput() : file (getTestHome().getChildFile ("stderr.txt"))
{
    // Text buffered earlier must reach the old target before the descriptor changes.
    std::fflush (stderr);
    saved = ::dup (STDERR_FILENO);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (fd, STDERR_FILENO);
    ::close (fd);
}

CapturedErrorOutput::~CapturedErrorOutput() { restore(); }

juce::String CapturedErrorOutput::written() const
{
    std::fflush (stderr);
    return file.loadFileAsString();
}

juce::String CapturedErrorOutput::text()
{
    restore();
    return file.loadFileAsString();
}

void CapturedErrorOutput::restore()
{
    // A negative descriptor marks a finished capture, so the destructor does nothing after text().
    if (saved < 0)
        return;
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO);
    ::close (saved);
    saved = -1;
}

juce::File writeWebPage (const juce::String& folderName, const juce::String& html, const juce::String& script)
{
    const auto folder = getTestHome().getChildFile (folderName);
    folder.deleteRecursively();
    folder.createDirectory();
    folder.getChildFile ("index.html").replaceWithText (html);
    folder.getChildFile ("app.js").replaceWithText (script);
    return folder;
}
} // namespace lumivarex::test
