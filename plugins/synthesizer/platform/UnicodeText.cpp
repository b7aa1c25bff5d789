#include "platform/UnicodeText.h"

#include <glib.h>

namespace lumivarex::platform
{
juce::String composedText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    gchar* composed = g_utf8_normalize (utf8, (gssize) text.getNumBytesAsUTF8(), G_NORMALIZE_NFC);
    // GLib gives nothing only for bytes that are not UTF-8, which a juce::String never holds.
    if (composed == nullptr)
        return text;
    auto result = juce::String::fromUTF8 (composed);
    g_free (composed);
    return result;
}
} // namespace lumivarex::platform
