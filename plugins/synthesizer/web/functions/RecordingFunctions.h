#pragma once

// "recordingArm", "recordingStop" and "recordingClear": the page records up to ten seconds of what
// the synthesiser plays and receives it as a WAV file.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
struct CaptureBuffer;

/** The first `frames` frames of the capture as a 24-bit stereo WAV file at the capture's rate, in
    standard base64 without line breaks; empty for no frames or when no writer can be made. Works
    on a copy, so the audio thread keeps its own buffer. Message thread. */
juce::String encodeCaptureWavBase64 (const CaptureBuffer& capture, int frames);

void addRecordingFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
