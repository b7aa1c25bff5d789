// The framework's own child processes (the X11 window system asks gsettings and dconf through
// them): a program that gets none of this process's descriptors but its output, and that is
// stopped and collected once let go, never left running or unreaped.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
// A descriptor of this process open on exec, as a host's often are.
struct InheritableDescriptor
{
    int fds[2] {};
    InheritableDescriptor() { EXPECT_EQ (::pipe (fds), 0); }
    ~InheritableDescriptor()
    {
        ::close (fds[0]);
        ::close (fds[1]);
    }
};

TEST (FrameworkChildProcess, TheProgramGetsOnlyItsOutput)
{
    InheritableDescriptor host;
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "cd /proc/self/fd && echo *" }, juce::ChildProcess::wantStdOut));
    const auto open = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", {});
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_FALSE (open.contains (juce::String (host.fds[0])) || open.contains (juce::String (host.fds[1])))
        << open.joinIntoString (" ");
    EXPECT_TRUE (open.contains ("1"));
}

TEST (FrameworkChildProcess, AProgramLetGoIsStoppedAndCollected)
{
    for (const auto* what : { "sleep 60", "sleep 60 & wait" })
    {
        SCOPED_TRACE (what);
        int pid = 0;
        {
            juce::ChildProcess child;
            ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", juce::String ("printf '%010d' $$; ") + what },
                                      juce::ChildProcess::wantStdOut));
            char digits[11] = {};
            ASSERT_EQ (child.readProcessOutput (digits, 10), 10);
            pid = juce::String (digits).getIntValue();
            ASSERT_GT (pid, 0);
        }
        EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid)).exists()) << "the program " << pid << " was left running or unreaped";
        if (juce::File ("/proc/" + juce::String (pid)).exists())
            ::kill (pid, SIGKILL);
    }
}
} // namespace
} // namespace lumivarex
