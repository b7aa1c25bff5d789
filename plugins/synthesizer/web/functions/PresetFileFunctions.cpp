#include "web/functions/PresetFileFunctions.h"

#include "engine/SynthProcessor.h"
#include "library/PresetFiles.h"
#include "platform/PageOutbox.h"
#include "samples/PresetSampleFolders.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
// A preset's file as the page receives it: void when it cannot be read, or holds no JSON object.
struct ExportedPreset
{
    bool found = false;
    juce::var lpreset;
    size_t textBytes = 0;   // the file's size as text, about what it adds to a reply
};

ExportedPreset exportPreset (SynthProcessor& processor, int64_t id)
{
    const auto text = exportPresetWithSamples (presetDatabaseOf (processor.getPresetLibrary()), id);
    if (text.isEmpty())
        return {};
    auto parsed = parseLpresetJson (text);
    return { true, parsed.getDynamicObject() != nullptr ? parsed : juce::var(), text.getNumBytesAsUTF8() };
}

//==============================================================================
NativeReply appInfo (SynthProcessor&, const NativeArgs&)
{
    return makeOkDataReply (makeJsonObject ({ { "synthVersion", juce::String (synthesizerVersion) },
                                              { "presetFormatVersion", lpresetFormatVersion } }));
}

NativeReply presetExportLpreset (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto exported = exportPreset (processor, readRowIdArg (a, "presetId"));
    if (! exported.found)
        return makeErrorReply ("preset not found");
    if (exported.lpreset.isVoid())
        return makeErrorReply ("preset parse failed");
    return makeOkDataReply (makeJsonObject ({ { "lpreset", exported.lpreset } }));
}

NativeReply bankExportLpresets (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto ids = readRowIdListArg (a, "presetIds");
    if (! ids.has_value())
        return makeErrorReply ("presetIds must be an array");

    // Ids without a readable preset leave no trace; one listed twice is exported twice. The reply
    // is measured as it grows: once the files alone pass what one reply may carry, the answer is
    // known, and nothing more is read or built.
    juce::Array<juce::var> presets;
    size_t replyBytes = 0;
    for (const auto id : *ids)
    {
        const auto exported = exportPreset (processor, id);
        if (exported.lpreset.isVoid())
            continue;
        replyBytes += exported.textBytes;
        if (replyBytes > platform::PageOutbox::maxReplyBytes)
            return makeErrorReply ("reply too large");
        presets.add (makeJsonObject ({ { "presetId", static_cast<juce::int64> (id) },
                                       { "name", presetDatabaseOf (processor.getPresetLibrary()).getPreset (id).name },
                                       { "lpreset", exported.lpreset } }));
    }
    return makeOkDataReply (makeJsonObject ({ { "presets", std::move (presets) } }));
}

NativeReply presetInstallFromLpreset (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // Text is taken as it is; an object (or anything else) as its JSON text, an absent key as "null".
    const auto lpreset = a.getProperty ("lpreset");
    const auto text = lpreset.isString() ? lpreset.toString() : juce::JSON::toString (lpreset);
    if (text.trim().isEmpty())
        return makeErrorReply ("missing lpreset");

    // A name given keeps the rule; none (or only spaces) leaves the file's own.
    const auto given = readTextArg (a, "name");
    const auto [name, problem] = given.trim().isEmpty() ? LibraryNameCheck {} : checkLibraryName (given);
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    // The payload and metadata are checked before anything is stored.
    if (const auto parsed = parseLpresetJson (text); parsed.getDynamicObject() != nullptr)
        if (const auto problem = lpresetImportProblem (parsed); problem.isNotEmpty())
            return makeErrorReply ("install failed: " + problem);
    const auto id = installPresetWithSamples (presetDatabaseOf (processor.getPresetLibrary()), text, name, readRowIdArg (a, "bankId"),
                                              synthesizerPresetKind);
    if (id < 0)
        return makeErrorReply ("install failed");
    return makeOkDataReply (makeJsonObject ({ { "presetId", static_cast<juce::int64> (id) } }));
}
} // namespace

void addAppInfoFunctions (NativeFunctionRegistry& table)
{
    table.add ("appInfo", NativeWrapperKind::Plain, appInfo);
}

void addPresetFileFunctions (NativeFunctionRegistry& table)
{
    table.add ("presetExportLpreset", NativeWrapperKind::Plain, makeArgumentsHandler (presetExportLpreset));
    table.setRowIds ("presetExportLpreset", { "presetId" });
    table.add ("bankExportLpresets", NativeWrapperKind::Plain, makeArgumentsHandler (bankExportLpresets));
    table.setRowIds ("bankExportLpresets", { RowIdArgument::listOf ("presetIds") });
    table.addRefreshAll ("presetInstallFromLpreset", false, makeArgumentsHandler (presetInstallFromLpreset));
    table.setRowIds ("presetInstallFromLpreset", { "bankId" });
}
} // namespace lumivarex
