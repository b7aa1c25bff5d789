#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
/** Text the system hands over as bytes (a path from the dynamic loader or a link, a program's
    arguments, an environment variable) read as UTF-8, as this system writes its names: the
    framework's String (const char*) reads such bytes as Latin-1 and turns "nön" into "nÃ¶n".
    Bytes that are not UTF-8 stay as the framework reads them. scripts/check-system-text.py keeps
    every such reading here. */
inline juce::String textFromSystem (const char* bytes)
{
    if (bytes == nullptr)
        return {};
    const auto size = std::strlen (bytes);
    return juce::CharPointer_UTF8::isValidString (bytes, (int) size) ? juce::String::fromUTF8 (bytes, (int) size)
                                                                     : juce::String (juce::CharPointer_ASCII (bytes));
}
} // namespace lumivarex::platform
