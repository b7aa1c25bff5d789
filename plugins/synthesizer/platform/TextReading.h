#pragma once

// The one way the plug-in parses JSON text, wherever it comes from (its own files, the database,
// the host, the page): the text is measured first, so that no text can exhaust the parser's stack,
// overflow its number reader or hold the thread that reads it for long.

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
struct JsonLimits
{
    std::size_t maxBytes = 1 << 20;
    int maxDepth = 64;
};

/** Parses `text` into `result` (void on failure). Fails, parsing nothing, when the text is
    larger than the limit, nests objects and lists deeper, or holds an integer literal the
    parser's 64-bit reader would overflow on; fails as the parser does on text that is not JSON. */
juce::Result parseJsonWithin (const juce::String& text, juce::var& result, JsonLimits limits = {});

/** The JSON value of a file, as parseJsonWithin reads it; also fails for a file larger than the
    limit (read no further than that) and for bytes that are not UTF-8. The file is only read. */
juce::Result readJsonFile (const juce::File& file, juce::var& result, JsonLimits limits = {});

/** Says once per path and process, in the log, that the file could not be read and why; the
    caller goes on with its defaults and leaves the file as it is. */
void reportUnreadableFile (const juce::File& file, const juce::String& reason);
} // namespace lumivarex::platform
