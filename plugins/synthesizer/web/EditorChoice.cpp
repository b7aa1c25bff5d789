// The processor's editor is chosen here, in the editors' layer, so the processor itself never
// includes either editor: its class declares createEditor() and this file defines it.

#include "engine/SynthProcessor.h"
#include "platform/Environment.h"
#include "ui/SynthEditorLegacy.h"
#include "web/SynthEditor.h"
#include "web/WebViewStartup.h"

namespace lumivarex
{
juce::AudioProcessorEditor* SynthProcessor::createEditor()
{
    // The native editor also stands in wherever the web editor cannot show its page, so a person
    // always gets a working window.
    if (platform::isEnvironmentTrimmedOne ("LUMIVAREX_LEGACY_UI") || ! webEditorCanShowPage())
        return new SynthEditorLegacy (*this);

    // Sizes itself from the stored window size, limited to its bounds.
    return new SynthEditor (*this);
}
} // namespace lumivarex
