#include "dsp/creative/HumanHarmonyEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void HumanHarmonyEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void HumanHarmonyEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void HumanHarmonyEngine::setTargetNotes (const int32_t* notes, int count) noexcept   // audio thread
{
    count = notes == nullptr ? 0 : std::clamp (count, 0, numVoices);
    for (auto& v : voices)
    {
        bool kept = false;
        for (int i = 0; i < count && ! kept; ++i)
            kept = v.note == notes[i];
        if (! kept)
            v.note = -1;   // released
    }
    for (int i = 0; i < count; ++i)
    {
        if (notes[i] < 0)
            continue;   // would read as a free voice
        bool present = false;
        for (const auto& v : voices)
            present = present || v.note == notes[i];
        if (present)
            continue;
        for (auto& v : voices)
            if (v.note < 0)
            {
                v.note = notes[i];
                break;
            }
    }
}

void HumanHarmonyEngine::processSample (float left, float right, float& outLeft, float& outRight, float* voiceLeft,
                                        float* voiceRight, int voiceCount) noexcept   // audio thread
{
    processSample (left, right, outLeft, outRight);
    if (voiceLeft != nullptr && voiceRight != nullptr)
        for (int i = 0; i < std::clamp (voiceCount, 0, numVoices); ++i)
            voiceLeft[i] = voiceRight[i] = 0.0f;   // no voice sounds until the engine is built
}

void HumanHarmonyEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    inputHold = 0;
    for (auto& v : voices)
        v = Voice {};
}
} // namespace lumivarex
