#include "library/SessionFiles.h"

#include "platform/TextReading.h"
#include "platform/TestMode.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"

#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
constexpr const char* pluginKindText = "synthesizer";

platform::UserFile canvasSessionFile()
{
    return { canvasSessionPath(), platform::WhenDamaged::replace, std::size_t { 1 } << 20, platform::FileAccess::shared,
             "defaults are used, and the next change of the canvas view or of the editor's size replaces it" };
}

platform::UserFile lastSessionFile()
{
    return { lastSessionPath(), platform::WhenDamaged::replace, std::size_t { 1 } << 20, platform::FileAccess::shared,
             "no preset is loaded from it, and the next preset loaded, saved or deleted replaces it" };
}

// The file's root object, or null when it is missing, a folder, unreadable or not an object; a
// file that cannot be read, or holds no object, is said once, with what will become of it.
juce::DynamicObject::Ptr readJsonObject (const platform::UserFile& file)
{
    if (! file.path.existsAsFile())
        return nullptr;

    juce::var parsed;
    if (const auto read = platform::readJsonFile (file.path, parsed); read.failed())
    {
        platform::reportDamagedUserFile (file, read.getErrorMessage());
        return nullptr;
    }
    // A list is an object to the framework, but holds no keys.
    auto* object = parsed.isArray() ? nullptr : parsed.getDynamicObject();
    if (object == nullptr)
        platform::reportDamagedUserFile (file, "not a JSON object");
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
juce::var numberMember (const platform::UserFile& file, const juce::DynamicObject& object, const char* key, const juce::var& fallback)
{
    const juce::Identifier id (key);
    if (! object.hasProperty (id))
        return fallback;
    const auto& v = object.getProperty (id);
    if (v.isInt() || v.isInt64() || v.isDouble())
        return v;
    if (v.isString())
        return platform::readNumber (v.toString()).value_or (0.0);
    platform::reportDamagedUserFile (file, "its \"" + juce::String (key) + "\" is not a number");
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

// The values the object holds, each taken as the reader takes it; the others as they are.
void takeCanvasValues (const platform::UserFile& file, const juce::DynamicObject& object, CanvasView& view)
{
    const CanvasView given = view;
    view.zoom = toFloat (numberMember (file, object, "zoom", (double) given.zoom));
    view.panX = toFloat (numberMember (file, object, "panX", (double) given.panX));
    view.panY = toFloat (numberMember (file, object, "panY", (double) given.panY));
    view.winW = toInt32 (numberMember (file, object, "winW", (int) given.winW));
    view.winH = toInt32 (numberMember (file, object, "winH", (int) given.winH));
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

juce::Result writeCanvasSession (const CanvasView& view, CanvasValues changed)
{
    if (isTestModeEnabled())
        return juce::Result::ok();

    const auto file = canvasSessionFile();
    return platform::changeUserFile (file, [&] (const platform::UserFileContent& content)
    {
        juce::var stored;
        if (const auto why = platform::jsonObjectOf (content, stored); why.isNotEmpty())
            return platform::UserFileChange::damaged (why);

        // What this change does not set stays as the file holds it (another instance may have set
        // it since); what the file lacks is this instance's.
        auto written = view;
        takeCanvasValues (file, *stored.getDynamicObject(), written);
        if (changed != CanvasValues::windowSize)
        {
            written.zoom = view.zoom;
            written.panX = view.panX;
            written.panY = view.panY;
        }
        if (changed != CanvasValues::view)
        {
            written.winW = view.winW;
            written.winH = view.winH;
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("zoom", limitDecimals (written.zoom));
        object->setProperty ("panX", limitDecimals (written.panX));
        object->setProperty ("panY", limitDecimals (written.panY));
        object->setProperty ("winW", (int) written.winW);
        object->setProperty ("winH", (int) written.winH);
        return platform::UserFileChange::write (juce::JSON::toString (juce::var (object), true, 15));
    });
}

void readCanvasSession (CanvasView& view)
{
    if (isTestModeEnabled())
        return;

    const auto file = canvasSessionFile();
    if (const auto object = readJsonObject (file))
    {
        auto read = CanvasView {};
        takeCanvasValues (file, *object, read);
        view = read;
    }
}

juce::Result writeLastSession (int64_t presetId)
{
    return platform::changeUserFile (lastSessionFile(), [presetId] (const platform::UserFileContent& content)
    {
        juce::var stored;
        if (const auto why = platform::jsonObjectOf (content, stored); why.isNotEmpty())
            return platform::UserFileChange::damaged (why);

        auto* object = new juce::DynamicObject();
        object->setProperty ("plugin", pluginKindText);
        // Always 0: nothing reads a meaning into the bank of the last session.
        object->setProperty ("bankId", 0);
        object->setProperty ("presetId", (juce::int64) presetId);
        return platform::UserFileChange::write (juce::JSON::toString (juce::var (object), true, 15));
    });
}

void readLastSession (int64_t& bankId, int64_t& presetId)
{
    bankId = 0;
    presetId = -1;

    const auto file = lastSessionFile();
    const auto object = readJsonObject (file);
    if (object == nullptr)
        return;

    bankId = toInt64 (numberMember (file, *object, "bankId", 0));
    presetId = toInt64 (numberMember (file, *object, "presetId", (juce::int64) -1));
}
} // namespace lumivarex
