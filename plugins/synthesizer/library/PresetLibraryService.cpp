#include "library/PresetLibraryService.h"

namespace lumivarex
{
namespace
{
// Stands in until the preset database exists: nothing opens, no session is remembered and no
// preset loads, so the synthesiser starts empty.
class UnavailablePresetLibrary final : public PresetLibraryService
{
public:
    bool openPresetDatabase() override { return false; }
    bool openProgressionStore() override { return false; }
    void readCanvasSession (CanvasView&) override {}

    void readLastSession (juce::String& bankId, int64_t& presetId) override
    {
        bankId.clear();
        presetId = -1;
    }

    std::vector<PresetInfo> listPresetsForPlugin (const juce::String&) override { return {}; }
    PresetLoadResult loadPresetFile (SynthProcessor&, const juce::File&) override { return PresetLoadResult::missing; }
    int64_t ensureFactorySimpleSine (SynthProcessor&) override { return -1; }
    void ensureFactoryMultibandSplit (SynthProcessor&) override {}
    void ensureFactoryVocalHumanoid (SynthProcessor&) override {}
};
} // namespace

std::unique_ptr<PresetLibraryService> createDefaultPresetLibrary()
{
    return std::make_unique<UnavailablePresetLibrary>();
}
} // namespace lumivarex
