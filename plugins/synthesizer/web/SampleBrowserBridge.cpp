/*
 * Registers the two sample browser functions that start slow work, and supplies the load reports
 * and the preview path. The folder dialog and the folder scan end after their function has
 * replied, so their callbacks hold a safe pointer to the bridge and test it before each event. The
 * dialog's callback also keeps a plain reference to the processor, which therefore has to outlive
 * the dialog.
 */
#include "web/SampleBrowserBridge.h"

#include "engine/SynthProcessor.h"
#include "samples/SampleBrowserSettings.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/WebBridge.h"

namespace lumivarex
{
namespace
{
using SafeBridge = juce::Component::SafePointer<WebBridge>;

// The scan's messages arrive on the message thread; a closed editor gets none of them.
void onSampleScanProgress (const SafeBridge& bridge, int32_t entriesScanned, const juce::String& currentPath)
{
    // The safe pointer gives null once the bridge component has been deleted, so late progress is
    // dropped.
    if (auto* live = bridge.getComponent())
        live->emitSampleBrowserScanProgress (entriesScanned, currentPath);
}

void onSampleScanFinished (const SafeBridge& bridge, bool latest)
{
    // A superseded scan stored nothing: only the latest request's end is told.
    if (auto* live = bridge.getComponent(); live != nullptr && latest)
        live->emitSampleBrowserTreeState();
}

// A chosen folder becomes the root even when the editor closed meanwhile.
void onSampleRootChosen (SynthProcessor& processor, const SafeBridge& bridge, const juce::File& chosen)
{
    auto& model = processor.model();
    // Added before the check, because the check asks chosenFolders whether it covers the path. In
    // the other order a folder chosen for the first time would not count as covered by this
    // choice.
    model.chosenFolders.add (chosen);
    const auto root = checkSampleRoot (chosen.getFullPathName(), [&model] (const juce::String& real)
                                       { return model.chosenFolders.covers (juce::File (real)); });
    // On an error the previous root stays in place and no event is sent.
    if (root.error.isNotEmpty())
        return;
    model.setSampleBrowserRoot (root.path);
    if (auto* live = bridge.getComponent())
        live->emitSampleBrowserRoot();
}

void refreshTree (SynthProcessor& processor, WebBridge& bridge, const NativeArgs&, NativeCompletion completion)
{
    // The callbacks capture this pointer by value, since they run after the bridge reference of
    // this call may have ended.
    const SafeBridge safe (&bridge);
    const auto error = refreshSampleBrowserTree (
        processor.model().scanCache, processor.model().sampleBrowserRoot,
        [safe] (bool latest) { onSampleScanFinished (safe, latest); },
        [safe] (int32_t count, const juce::String& path) { onSampleScanProgress (safe, count, path); });

    // A non-empty text means the scan was refused and becomes the reply; otherwise the reply says
    // only that scanning is under way.
    if (error.isNotEmpty())
        completion (makeErrorReply (error));
    else
        completion (makeJsonObject ({ { "ok", true }, { "scanning", true } }));
}

void chooseRoot (SynthProcessor& processor, WebBridge& bridge, const NativeArgs&, NativeCompletion completion)
{
    const auto& root = processor.model().sampleBrowserRoot;
    // Without a root the dialog is given an empty juce::File, which names no folder to start in.
    const auto start = root.isNotEmpty() ? juce::File (root) : juce::File();
    bridge.chooseFolder (start, [&processor, safe = SafeBridge (&bridge)] (const juce::File& chosen)
                         { onSampleRootChosen (processor, safe, chosen); });
    // The choice arrives later, as "state/sampleBrowserRoot".
    completion (makeOkReply());
}
} // namespace

void addSampleBrowserBridgeFunctions (NativeFunctionRegistry& table)
{
    table.addCustom ("sampleBrowserChooseRoot", chooseRoot);
    table.addCustom ("sampleBrowserRefreshTree", refreshTree);
}

void sendSampleLoadReports (SynthProcessor& processor, const std::function<void (const juce::var&)>& send)
{
    // Buffers are released only while no preview is active, so this call has to keep coming for an
    // ended preview to be let go, even when there are no reports.
    if (! processor.model().samplePreviewPlayer.isActive())
        processor.model().samplePreviewPlayer.releaseFinishedBuffers();
    for (const auto& report : processor.model().sampleLoader.takeReports())
        send (makeJsonObject ({ { "id", (juce::int64) report.id },
                                { "path", report.path },
                                { "target", report.target },
                                { "finished", report.finished },
                                { "ok", report.ok },
                                { "progress", report.progress },
                                { "error", report.error },
                                { "data", report.data } }));
}

juce::String currentPreviewPath (const SynthProcessor& processor)
{
    // The path is passed on only while the player is active, so a preview that has ended reads as
    // an empty string.
    const auto& preview = processor.model().samplePreviewPlayer;
    return preview.isActive() ? preview.getCurrentPath() : juce::String();
}
} // namespace lumivarex
