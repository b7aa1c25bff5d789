#include "samples/SampleBrowserSettings.h"

#include "library/PresetFiles.h"
#include "platform/TextReading.h"
#include "platform/ChosenFolders.h"
#include "platform/RealPaths.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"

namespace lumivarex
{
namespace
{
platform::UserFile settingsFile()
{
    return { sampleBrowserSettingsPath(), platform::WhenDamaged::replace, std::size_t { 1 } << 20, platform::FileAccess::shared,
             "the browser starts without a folder, and the next folder chosen in it replaces it" };
}
} // namespace

juce::File sampleBrowserSettingsPath()
{
    return platform::getDocumentsFolder().getChildFile ("sample_browser.json");
}

juce::Result writeSampleBrowserSettings (const juce::String& root)
{
    return platform::changeUserFile (settingsFile(), [&root] (const platform::UserFileContent& content)
    {
        juce::var stored;
        if (const auto why = platform::jsonObjectOf (content, stored); why.isNotEmpty())
            return platform::UserFileChange::damaged (why);
        juce::DynamicObject::Ptr object = new juce::DynamicObject();
        object->setProperty ("rootPath", root);
        return platform::UserFileChange::write (withCrlfLineEnds (juce::JSON::toString (object.get(), false, 15)));
    });
}

void readSampleBrowserSettings (juce::String& root)
{
    root.clear();
    const auto file = settingsFile();
    if (! file.path.existsAsFile())
        return;

    // Only text is a path: a number or an object under "rootPath" leaves the root empty.
    juce::var parsed;
    if (const auto read = platform::readJsonFile (file.path, parsed); read.failed())
        platform::reportDamagedUserFile (file, read.getErrorMessage());
    else if (parsed.getDynamicObject() == nullptr || parsed.isArray())
        platform::reportDamagedUserFile (file, "not a JSON object");
    if (auto* object = parsed.getDynamicObject(); object != nullptr && object->hasProperty ("rootPath"))
    {
        if (object->getProperty ("rootPath").isString())
            root = object->getProperty ("rootPath").toString();
        else
            platform::reportDamagedUserFile (file, "its \"rootPath\" is not text");
    }
}

namespace
{
// /proc holds links whose meaning depends on the process that reads them (its working folder,
// its descriptors): stored, such a root would name another folder in a later session.
bool liesInProc (const juce::String& path)
{
    return path == "/proc" || path.startsWith ("/proc/");
}
} // namespace

SampleRoot checkSampleRoot (const juce::String& path, const std::function<bool (const juce::String& realPath)>& chosen)
{
    const auto folder = fileFromPath (path);
    if (! folder.isDirectory())
        return { {}, "not a directory" };

    const auto real = platform::resolveRealPath (folder);
    if (! real.has_value() || liesInProc (folder.getFullPathName()) || liesInProc (*real))
        return { {}, "root may not lie in /proc" };
    if (*real == "/")
        return { {}, "root may not be the whole disk" };
    if (! platform::liesInUserFolders (juce::File (*real)) && ! (chosen && chosen (*real)))
        return { {}, "root must lie in your home folder or be chosen in the folder dialog" };
    return { *real, {} };
}

namespace
{
// A root that is not there now (a drive not mounted) stays as stored, so its stored tree still
// shows; but only when what exists of its path is already real: a link on the way (to
// /proc/self/cwd, say) would give it another meaning in a later session.
juce::String missingStoredRoot (const juce::File& folder)
{
    if (liesInProc (folder.getFullPathName()))
        return {};
    auto firstMissing = folder;
    auto existing = folder.getParentDirectory();
    while (! existing.exists())
    {
        firstMissing = existing;
        existing = existing.getParentDirectory();
    }
    if (firstMissing.isSymbolicLink() || platform::resolveRealPath (existing) != existing.getFullPathName())
        return {};
    return folder.getFullPathName();
}
} // namespace

juce::String checkedStoredSampleRoot (const juce::String& stored)
{
    if (const auto folder = fileFromPath (stored); folder != juce::File() && ! folder.exists())
        return missingStoredRoot (folder);
    return checkSampleRoot (stored, [&stored] (const juce::String& real) { return real == stored; }).path;
}
} // namespace lumivarex
