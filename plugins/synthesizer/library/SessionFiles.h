#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumivarex
{
/** The graph canvas view and the web editor window size, kept between sessions in
    "canvas_session.json". Each field is a 32-bit value, stored and read whole. */
struct CanvasView
{
    float zoom = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    int32_t winW = 1000;
    int32_t winH = 560;
};

/** "canvas_session.json" and "last_session.json" in the application-data folder "Lumivarex". */
juce::File canvasSessionPath();
juce::File lastSessionPath();

/** Which of the canvas session's values a change sets. */
enum class CanvasValues
{
    all,
    view,        // zoom and pan
    windowSize   // the web editor window's width and height
};

/** Writes "canvas_session.json" with the values `changed` names from the view, the others as the
    file holds them (another instance may have set them since; this instance's where the file has
    none); does nothing in test mode. A failed write leaves the old file and says why. */
juce::Result writeCanvasSession (const CanvasView& view, CanvasValues changed = CanvasValues::all);

/** Reads "canvas_session.json" into the fields, a missing key taking its construction default;
    a missing or unparsable file, a root that is not an object, or test mode change nothing. */
void readCanvasSession (CanvasView& view);

/** Replaces "last_session.json" with the preset that is current (-1: none); in test mode too. A
    failed write leaves the old file and says why. */
juce::Result writeLastSession (int64_t presetId);

/** Sets bankId to 0 and presetId to -1, then takes what the file holds of them. */
void readLastSession (int64_t& bankId, int64_t& presetId);
} // namespace lumivarex
