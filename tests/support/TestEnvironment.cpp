#include "support/TestEnvironment.h"

#include <cstdlib>

namespace lumivarex::test
{
ScopedEnvironment::ScopedEnvironment (const char* n, std::optional<std::string> value) : name (n)
{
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
    return juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
}

void clearTestHome()
{
    const auto home = getTestHome();
    for (const auto& child : home.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        child.deleteRecursively();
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
