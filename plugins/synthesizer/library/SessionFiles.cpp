#include "library/SessionFiles.h"

#include "platform/FileWriting.h"
#include "platform/TextReading.h"
#include "platform/TestMode.h"
#include "platform/UserFolders.h"

#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
constexpr const char* pluginKindText = "synthesizer";

// Single-line JSON text replaces the file whole through a temporary file beside it, so a
// failed write never leaves half a file.
juce::Result replaceWithJson (const juce::File& target, const juce::var& object)
{
    if (! platform::createParentFolders (target))
        return juce::Result::fail ("cannot make the folder of " + target.getFullPathName());

    return platform::replaceFileContent (target, juce::JSON::toString (object, true, 15));
}

// The file's root object, or null when it is missing, a folder, unreadable or not an object; a
// file that cannot be read, or holds no object, is said once and left as it is.
juce::DynamicObject::Ptr readJsonObject (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    juce::var parsed;
    if (const auto read = platform::readJsonFile (file, parsed); read.failed())
    {
        platform::reportUnreadableFile (file, read.getErrorMessage());
        return nullptr;
    }
    // A list is an object to the framework, but holds no keys.
    auto* object = parsed.isArray() ? nullptr : parsed.getDynamicObject();
    if (object == nullptr)
        platform::reportUnreadableFile (file, "not a JSON object");
    return object;
}

// A float widened to double prints up to 17 digits (0.1f is 0.10000000149011612); the files carry
// at most 15 decimal places.
double limitDecimals (float value)
{
    const auto widened = (double) value;
    if (! std::isfinite (widened))
        return widened;
    return platform::readNumber (juce::String (widened, 15)).value_or (widened);
}

// A member's number as the JSON layer converts values: a number as it is, a text by the number it
// begins with (0 if none, or if its digits are too long to read), true as 1, anything else as 0.
// A member that is not a number or a text says once that the file is damaged.
juce::var numberMember (const juce::File& file, const juce::DynamicObject& object, const char* key, const juce::var& fallback)
{
    const juce::Identifier id (key);
    if (! object.hasProperty (id))
        return fallback;
    const auto& v = object.getProperty (id);
    if (v.isInt() || v.isInt64() || v.isDouble())
        return v;
    if (v.isString())
        return platform::readNumber (v.toString()).value_or (0.0);
    platform::reportUnreadableFile (file, "its \"" + juce::String (key) + "\" is not a number");
    return v.isBool() && (bool) v ? 1 : 0;
}

// Fractions truncated; values beyond the target's range saturate instead of overflowing.
int64_t toInt64 (const juce::var& v)
{
    if (! v.isDouble())
        return (juce::int64) v;
    const auto d = (double) v;
    if (d != d)
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return (int64_t) d;
}

// A finite double beyond the float range has no float (converting it is undefined).
float toFloat (const juce::var& v)
{
    const auto d = (double) v;
    constexpr auto most = (double) std::numeric_limits<float>::max();
    return (float) (std::isfinite (d) ? juce::jlimit (-most, most, d) : d);
}

int32_t toInt32 (const juce::var& v)
{
    const auto wide = toInt64 (v);
    return (int32_t) juce::jlimit<int64_t> (std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), wide);
}
} // namespace

juce::File canvasSessionPath()
{
    return platform::getApplicationDataFolder().getChildFile ("canvas_session.json");
}

juce::File lastSessionPath()
{
    return platform::getApplicationDataFolder().getChildFile ("last_session.json");
}

juce::Result writeCanvasSession (const CanvasView& view)
{
    if (isTestModeEnabled())
        return juce::Result::ok();

    auto* object = new juce::DynamicObject();
    object->setProperty ("zoom", limitDecimals (view.zoom));
    object->setProperty ("panX", limitDecimals (view.panX));
    object->setProperty ("panY", limitDecimals (view.panY));
    object->setProperty ("winW", (int) view.winW);
    object->setProperty ("winH", (int) view.winH);
    return replaceWithJson (canvasSessionPath(), juce::var (object));
}

void readCanvasSession (CanvasView& view)
{
    if (isTestModeEnabled())
        return;

    const auto object = readJsonObject (canvasSessionPath());
    if (object == nullptr)
        return;

    const CanvasView defaults;
    const auto file = canvasSessionPath();
    view.zoom = toFloat (numberMember (file, *object, "zoom", (double) defaults.zoom));
    view.panX = toFloat (numberMember (file, *object, "panX", (double) defaults.panX));
    view.panY = toFloat (numberMember (file, *object, "panY", (double) defaults.panY));
    view.winW = toInt32 (numberMember (file, *object, "winW", (int) defaults.winW));
    view.winH = toInt32 (numberMember (file, *object, "winH", (int) defaults.winH));
}

juce::Result writeLastSession (int64_t presetId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("plugin", pluginKindText);
    // Always 0: nothing reads a meaning into the bank of the last session.
    object->setProperty ("bankId", 0);
    object->setProperty ("presetId", (juce::int64) presetId);
    return replaceWithJson (lastSessionPath(), juce::var (object));
}

void readLastSession (int64_t& bankId, int64_t& presetId)
{
    bankId = 0;
    presetId = -1;

    const auto object = readJsonObject (lastSessionPath());
    if (object == nullptr)
        return;

    const auto file = lastSessionPath();
    bankId = toInt64 (numberMember (file, *object, "bankId", 0));
    presetId = toInt64 (numberMember (file, *object, "presetId", (juce::int64) -1));
}
} // namespace lumivarex
