#pragma once

// What a benchmark that builds whole processors needs first: JUCE's message manager and a
// temporary HOME, so the processors' per-user files never land in a real user's folders.

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumivarex::bench
{
inline void prepareProcessorEnvironment()
{
    // Kept to the end of the process: shutting JUCE down among the other exit handlers deletes
    // its singletons after statics they use are gone.
    static const auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    (void) juceInit;
    static const bool homeSet = []
    {
        std::string folder = (std::filesystem::temp_directory_path() / "lumivarex-bench-XXXXXX").string();
        if (::mkdtemp (folder.data()) != nullptr)
            ::setenv ("HOME", folder.c_str(), 1);
        return true;
    }();
    (void) homeSet;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
}
} // namespace lumivarex::bench
