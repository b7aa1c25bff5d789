#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace lumivarex::platform
{
// Files that only their owner may read: each is written to a hidden temporary file beside it,
// created readable and writable by its owner alone (mode 0600), and then moved into place, so the
// content is never readable by others and a reader sees the old file or the new one, never half.

/** Replaces (or creates) the file with these bytes. False when any step fails; the file is then
    as it was and no temporary file is left. The parent folder must exist. */
bool replacePrivateFile (const juce::File& file, const void* data, size_t size);

/** Creates the file with these bytes unless a file of that name exists (then false, and the
    existing file is left alone), so that of two writers racing to create it one wins whole. */
bool createPrivateFile (const juce::File& file, const void* data, size_t size);
} // namespace lumivarex::platform
