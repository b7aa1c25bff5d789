#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <regex>

namespace lumivarex
{
namespace
{
struct PatchRun
{
    int exitCode = -1;
    juce::String output;
};

// One of the build's own CMake scripts run as the build runs it, with `definitions` ("-DNAME=value").
PatchRun runBuildScript (const char* script, const juce::StringArray& definitions)
{
    juce::StringArray command { LUMIVAREX_CMAKE_COMMAND };
    command.addArray (definitions);
    command.addArray ({ "-P", juce::String (LUMIVAREX_SOURCE_DIR) + "/cmake/" + script });
    juce::ChildProcess cmake;
    PatchRun run;
    if (! cmake.start (command))
        return run;
    run.output = cmake.readAllProcessOutput();
    cmake.waitForProcessToFinish (60000);
    run.exitCode = (int) cmake.getExitCode();
    return run;
}

// The build's own step: a copy of `source` with the patches applied in order (their paths joined
// by ";"), written to `destination`.
PatchRun patchJuceFile (const juce::File& source, const juce::String& patches, const juce::File& destination)
{
    return runBuildScript ("PatchJuceFile.cmake", { "-DSOURCE=" + source.getFullPathName(), "-DPATCH=" + patches,
                                                    "-DDESTINATION=" + destination.getFullPathName() });
}

// The build's own step: the folder a patched module is compiled from, made for `patched` (its
// files relative to the module, joined by ";") with everything else linked to `source`.
PatchRun linkJuceModule (const juce::File& source, const juce::File& patchedDir, const juce::String& patched)
{
    return runBuildScript ("LinkJuceModule.cmake", { "-DSOURCE=" + source.getFullPathName(),
                                                     "-DPATCHED_DIR=" + patchedDir.getFullPathName(), "-DPATCHED=" + patched });
}

juce::String withLineEnds (const juce::String& text, const char* ends)
{
    return text.replace ("\r\n", "\n").replace ("\n", ends);
}

// The body of the first function whose definition starts with `head`, braces included; empty when
// there is none.
juce::String functionBody (const juce::String& text, const juce::String& head)
{
    const auto start = text.indexOf (head);
    const auto open = start < 0 ? -1 : text.indexOfChar (start, '{');
    if (open < 0)
        return {};
    for (int depth = 0, i = open; i < text.length(); ++i)
        if (text[i] == '{')
            ++depth;
        else if (text[i] == '}' && --depth == 0)
            return text.substring (open, i + 1);
    return {};
}

// Where the wrapper calls the host to restart the component or mark it dirty other than through
// the one place that decides when the host may be called: one line each, empty when nowhere.
juce::StringArray restartsAroundTheGate (const juce::String& wrapper)
{
    const auto delivery = functionBody (wrapper, "void deliverRestart (int32 flags)");
    const auto claimed = functionBody (wrapper, "void deliverClaimed (int32 pending)");
    juce::StringArray around;
    if (delivery.isEmpty() || claimed.isEmpty())
        around.add ("no deliverRestart or deliverClaimed");
    const std::regex call (R"((^|[^A-Za-z0-9_])(restartComponent|setDirty|deliverRestart|componentRestarter\.restart)\s*\()");
    const auto lines = juce::StringArray::fromLines (wrapper);
    for (const auto& line : lines)
    {
        const auto code = line.upToFirstOccurrenceOf ("//", false, false).toStdString();
        std::smatch found;
        if (! std::regex_search (code, found, call) || line.trimStart().startsWith ("void deliverRestart"))
            continue;
        const auto inside = found[2] == "deliverRestart" ? claimed : delivery;
        if (! inside.contains (line))
            around.add (line.trim());
    }
    return around;
}

// Every patch of the VST3 client (and of the MP3 decoder, the X11 window system, the memory block and the parameter tree state) applies to
// Debian's JUCE, and a JUCE that has the change already (as a later JUCE may, in its own CRLF
// files) is taken as it stands instead of failing the build.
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
        { "juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp", "juce-x11-window-walk-vanishing-windows.patch",
          "const X11ErrorHandling::ScopedVanishingWindows windowsMayGo { display };" },
        { "juce_core/containers/juce_Variant.cpp", "juce-core-variant-sizes-within-data.patch",
          "if (remaining >= 0 && numBytes > remaining)" },
        { "juce_data_structures/values/juce_ValueTree.cpp", "juce-data-structures-tree-counts-within-data.patch",
          "if (! countFitsStream (input, numChildren, 4))" },
        { "juce_events/messages/juce_MessageManager.cpp", "juce-events-lock-waits-for-its-signal.patch",
          "ScopedLock lock (blockingMessage->ownerCriticalSection);" },
        { "juce_core/memory/juce_MemoryBlock.cpp", "juce-core-empty-memory-blocks.patch",
          "&& (size == 0 || memcmp (data, dataToCompare, size) == 0);" },
        { "juce_core/files/juce_File.cpp", "juce-core-folders-made-meanwhile.patch",
          "if (r.failed() && isDirectory())\n        return Result::ok();" },
        { "juce_audio_processors/utilities/juce_AudioProcessorValueTreeState.cpp",
          "juce-apvts-adapters-added-under-the-tree-lock.patch", "ScopedLock lock (valueTreeChanging);\n    adapterTable.emplace" },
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
        const auto fromDebian = patchJuceFile (debians, patch.getFullPathName(), first);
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
            const auto again = patchJuceFile (fixed, patch.getFullPathName(), folder.getChildFile ("again"));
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
        const auto refused = patchJuceFile (changed, patch.getFullPathName(), folder.getChildFile ("refused"));
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.output.contains (c.patch)) << refused.output;
        EXPECT_FALSE (folder.getChildFile ("refused").exists());
    }
}

// Every restart and dirty mark reaches the host from one place, which decides when the host may
// be called (never inside a state call, and not while one runs on another thread): the wrapper the
// build makes, with every patch of its list in order, calls the host for them nowhere else. A call
// planted elsewhere is found.
TEST (PatchedVst3Client, RestartsReachTheHostOnlyThroughOnePlace)
{
    const juce::String wrapperFile = "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp";
    const auto cmake = juce::File (LUMIVAREX_SOURCE_DIR).getChildFile ("cmake/PatchedVst3Client.cmake").loadFileAsString();
    const auto entryStart = cmake.indexOf ("\"" + wrapperFile + "|");
    ASSERT_GE (entryStart, 0) << "no entry for the wrapper in PatchedVst3Client.cmake";
    auto patchNames = juce::StringArray::fromTokens (cmake.substring (entryStart + 1).upToFirstOccurrenceOf ("\"", false, false), "|", {});
    patchNames.remove (0);
    ASSERT_FALSE (patchNames.isEmpty());

    const auto patches = juce::File (LUMIVAREX_SOURCE_DIR).getChildFile ("cmake/patches");
    juce::StringArray patchPaths;
    for (const auto& name : patchNames)
        patchPaths.add (patches.getChildFile (name).getFullPathName());
    const auto folder = test::getTestHome().getChildFile ("patched-wrapper");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const auto wrapper = folder.getChildFile ("wrapper.cpp");
    const auto run = patchJuceFile (juce::File (LUMIVAREX_JUCE_MODULES_DIR).getChildFile (wrapperFile),
                                    patchPaths.joinIntoString (";"), wrapper);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto text = wrapper.loadFileAsString();

    EXPECT_EQ (restartsAroundTheGate (text).joinIntoString ("\n"), juce::String()) << "calls of the host around the one place";

    // Planted: JUCE's own way back, and a direct call from the component's setState.
    for (const auto& planted : { "            componentRestarter.restart (Vst::kLatencyChanged);",
                                 "            handler->restartComponent (Vst::kLatencyChanged);" })
    {
        SCOPED_TRACE (planted);
        const auto anchor = text.indexOf ("        if (state == nullptr)\n            return kInvalidArgument;");
        ASSERT_GE (anchor, 0);
        const auto changed = text.substring (0, anchor) + "        {\n" + planted + "\n        }\n" + text.substring (anchor);
        EXPECT_EQ (restartsAroundTheGate (changed).joinIntoString ("\n"), juce::String (planted).trim());
    }
}
// A configuration that patches a file in a folder an earlier one linked whole, and one that stops
// patching it again: Debian's module is never written through a link (a build once replaced a
// folder of Debian's JUCE by links to themselves so), and the folder follows each configuration.
TEST (PatchedJuceModules, AFolderLinkedWholeAndThenPatchedIsChangedInPlaceNeverThroughItsLink)
{
    const auto folder = test::getTestHome().getChildFile ("linked-module");
    folder.deleteRecursively();
    const auto source = folder.getChildFile ("juce_module");
    const auto patchedDir = folder.getChildFile ("patched");
    const std::map<juce::String, juce::String> files { { "files/a.cpp", "a" }, { "files/b.h", "b" }, { "misc/c.h", "c" }, { "top.h", "t" } };
    for (const auto& [path, text] : files)
    {
        ASSERT_TRUE (source.getChildFile (path).getParentDirectory().createDirectory());
        ASSERT_TRUE (source.getChildFile (path).replaceWithText (text));
    }
    const auto sourceUntouched = [&]
    {
        const auto all = source.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
        EXPECT_EQ (all.size(), (int) files.size() + 2) << "files or links added to the module";
        for (const auto& f : all)
            EXPECT_FALSE (f.isSymbolicLink()) << f.getFullPathName();
        for (const auto& [path, text] : files)
            EXPECT_EQ (source.getChildFile (path).loadFileAsString(), text) << path;
    };
    const auto linksTo = [&] (const char* path)
    {
        const auto link = patchedDir.getChildFile (path);
        return link.isSymbolicLink() && link.getLinkedTarget() == source.getChildFile (path);
    };

    auto run = linkJuceModule (source, patchedDir, "");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    sourceUntouched();
    EXPECT_TRUE (linksTo ("files"));
    EXPECT_TRUE (linksTo ("top.h"));

    run = linkJuceModule (source, patchedDir, "files/a.cpp");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    sourceUntouched();
    const auto ownFolder = patchedDir.getChildFile ("files");
    EXPECT_TRUE (ownFolder.isDirectory() && ! ownFolder.isSymbolicLink());
    EXPECT_TRUE (linksTo ("files/b.h"));
    EXPECT_TRUE (linksTo ("misc"));
    EXPECT_FALSE (ownFolder.getChildFile ("a.cpp").exists()) << "the copy is the patch step's to write";
    ASSERT_TRUE (ownFolder.getChildFile ("a.cpp").replaceWithText ("patched a"));

    run = linkJuceModule (source, patchedDir, "");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    sourceUntouched();
    EXPECT_TRUE (linksTo ("files"));
    EXPECT_EQ (patchedDir.getChildFile ("files/a.cpp").loadFileAsString(), "a");
}

} // namespace
} // namespace lumivarex
