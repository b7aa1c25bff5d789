#pragma once

#include <cstdint>
#include <set>

namespace lumivarex
{
class PresetDatabase;

// The presets an instance's page was last sent (with the state events and presetList): the ones its
// "Replace?" question could have been asked about, so a save replaces no preset beyond them
// (another instance's, saved since). Kept by the instance's own preset database connection.
void notePresetsShownToPage (const PresetDatabase& database, std::set<int64_t> ids);
bool wasShownToPage (const PresetDatabase& database, int64_t presetId);
} // namespace lumivarex
