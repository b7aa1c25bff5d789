#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace lumivarex
{
namespace
{
struct PatchRun
{
    int exitCode = -1;
    juce::String output;
};

// The build's own step: a copy of `source` with `patch` applied, written to `destination`.
PatchRun patchJuceFile (const juce::File& source, const juce::File& patch, const juce::File& destination)
{
    juce::ChildProcess cmake;
    const juce::StringArray command { LUMIVAREX_CMAKE_COMMAND, "-DSOURCE=" + source.getFullPathName(),
                                      "-DPATCH=" + patch.getFullPathName(), "-DDESTINATION=" + destination.getFullPathName(),
                                      "-P", juce::String (LUMIVAREX_SOURCE_DIR) + "/cmake/PatchJuceFile.cmake" };
    PatchRun run;
    if (! cmake.start (command))
        return run;
    run.output = cmake.readAllProcessOutput();
    cmake.waitForProcessToFinish (60000);
    run.exitCode = (int) cmake.getExitCode();
    return run;
}

juce::String withLineEnds (const juce::String& text, const char* ends)
{
    return text.replace ("\r\n", "\n").replace ("\n", ends);
}

// Every patch of the VST3 client (and of the MP3 decoder and the memory block) applies to Debian's JUCE, and a JUCE that
// has the change already (as a later JUCE may, in its own CRLF files) is taken as it stands
// instead of failing the build.
TEST (PatchedVst3Client, PatchesApplyToDebiansJuceAndAcceptAJuceThatHasTheChange)
{
    struct Case
    {
        const char* file;
        const char* patch;
        const char* added;   // a line only the patched file holds
    };
    const Case cases[] = {
        { "juce_audio_processors/format_types/juce_VST3Common.h", "juce-vst3-client-mapping-by-reference.patch",
          "const auto& mapping = map[busIndex];" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-midi-mapping-bounds.patch",
          "|| ! isPositiveAndBelow (midiControllerNumber, (int) Vst::kCountCtrlNumber))" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-state-trailer-bounds.patch",
          "if (size < trailerBytes || privateDataSize > size - trailerBytes)" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-long-blocks-in-pieces.patch",
          "processAudioInPieces<FloatType> (data);" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-finite-parameters.patch",
          "if (param.getValue() == newValue || ! std::isfinite (newValue))" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-restarts-on-the-host-thread.patch",
          "hostRestarts.addFromStateCall (Vst::kParamValuesChanged);" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-malformed-blocks.patch",
          "if (isMalformedBlock (data))" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-idle-parameter-scan.patch",
          "|| ! anyParameterValueSet.exchange (false, std::memory_order_acq_rel))" },
        { "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp", "juce-vst3-client-process-apart-from-preparation.patch",
          "const ProcessingGate::Preparation preparation { processingGate };" },
        { "juce_audio_formats/codecs/juce_MP3AudioFormat.cpp", "juce-mp3-decoder-frame-bounds.patch",
          "if (doL && maxBandl <= 21)" },
        { "juce_core/memory/juce_MemoryBlock.cpp", "juce-core-empty-memory-blocks.patch",
          "&& (size == 0 || memcmp (data, dataToCompare, size) == 0);" },
    };
    const auto folder = test::getTestHome().getChildFile ("patched-juce");
    const auto patches = juce::File (LUMIVAREX_SOURCE_DIR).getChildFile ("cmake/patches");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.patch);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        const auto debians = juce::File (LUMIVAREX_JUCE_MODULES_DIR).getChildFile (c.file);
        const auto patch = patches.getChildFile (c.patch);

        const auto first = folder.getChildFile ("first");
        const auto fromDebian = patchJuceFile (debians, patch, first);
        ASSERT_EQ (fromDebian.exitCode, 0) << fromDebian.output;
        const auto patched = first.loadFileAsString();
        EXPECT_TRUE (patched.contains (c.added));
        EXPECT_FALSE (patched.contains ("\r"));
        EXPECT_NE (patched, withLineEnds (debians.loadFileAsString(), "\n"));

        // A JUCE with the change, with either line ends: the copy is that file's text.
        for (const auto* ends : { "\n", "\r\n" })
        {
            SCOPED_TRACE (juce::String (ends).length() == 2 ? "CRLF" : "LF");
            const auto fixed = folder.getChildFile ("fixed-juce");
            ASSERT_TRUE (fixed.replaceWithText (withLineEnds (patched, ends), false, false, nullptr));
            const auto again = patchJuceFile (fixed, patch, folder.getChildFile ("again"));
            ASSERT_EQ (again.exitCode, 0) << again.output;
            EXPECT_EQ (folder.getChildFile ("again").loadFileAsString(), patched);
        }

        // A JUCE changed where the patch goes, some other way: the build stops and says which patch.
        const auto changed = folder.getChildFile ("changed-juce");
        auto other = patched;
        for (const auto& line : juce::StringArray::fromLines (patch.loadFileAsString()))
            if (line.startsWith ("+") && ! line.startsWith ("+++") && line.trim().length() > 1)
                other = other.replace (line.substring (1), line.substring (1) + " // someone else's change");
        ASSERT_NE (other, patched);
        ASSERT_TRUE (changed.replaceWithText (other, false, false, nullptr));
        const auto refused = patchJuceFile (changed, patch, folder.getChildFile ("refused"));
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.output.contains (c.patch)) << refused.output;
        EXPECT_FALSE (folder.getChildFile ("refused").exists());
    }
}
} // namespace
} // namespace lumivarex
