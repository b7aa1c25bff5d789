// The temporary HOME holds only what the tests and the plug-in write: the tests that list its files
// must not see a library's cache appear there at any moment.

#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
// The framework asks GLib's settings for the desktop's theme and scale through this program, from
// this process, whenever its windows or the display change, and does not wait for it long: what
// the program writes lands later, under whichever test runs then.
TEST (TestHome, TheDesktopSettingsTheFrameworkReadsWriteNothingThere)
{
    const juce::File gsettings ("/usr/bin/gsettings");
    if (! gsettings.existsAsFile())
        GTEST_SKIP() << "no " << gsettings.getFullPathName();

    clearTestHome();
    for (const char* key : { "gtk-theme", "scaling-factor" })
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (gsettings.getFullPathName() + " get org.gnome.desktop.interface " + key, juce::ChildProcess::wantStdOut));
        ASSERT_TRUE (child.waitForProcessToFinish (60000)) << key;
    }

    juce::StringArray written;
    for (const auto& f : allFilesBelow (getTestHome()))
        written.add (f.getRelativePathFrom (getTestHome()));
    EXPECT_TRUE (written.isEmpty()) << written.joinIntoString (", ");
}
} // namespace
} // namespace lumivarex::test
