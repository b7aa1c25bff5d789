#pragma once

#include "dsp/blocks/BiquadDesign.h"

#include <cstdint>

namespace lumivarex
{
/** The sections of one designed equalizer band, run in order. Sections at and beyond `count`
    hold the identity. */
struct BandCascade
{
    static constexpr int maxSections = 6;

    BiquadDesign sections[maxSections];
    int32_t count = 0;

    void clear() noexcept
    {
        for (auto& s : sections)
            s = BiquadDesign {};
        count = 0;
    }

    void addRestState (RestHash& h) const noexcept { h.addAll (sections, count); }

    /** Appends one section; a seventh is dropped. */
    void append (const BiquadDesign& s) noexcept
    {
        if (count < maxSections)
            sections[count++] = s;
    }
};

/** Turns one Equalizer - Z band (shape 0..22, frequency, gain, Q) into a cascade of up to six
    second-order sections. Runs on the audio thread when a band's effective settings change;
    allocates nothing. */
class EqBandDesigner
{
public:
    static constexpr int numShapes = 23;

    /** Shapes outside 0..22 are designed as shape 0; a non-positive rate gives an empty cascade. */
    static BandCascade designBand (int shape, double sampleRate, double frequencyHz, double gainDb,
                                   double q) noexcept;   // audio thread

    /** Butterworth section Q values: 1 / (2 cos(k pi / 8)) for k = 1, 3 and
        1 / (2 cos(k pi / 24)) for k = 1, 3 .. 11. */
    static const double* fourthOrderQs() noexcept;
    static const double* twelfthOrderQs() noexcept;
};
} // namespace lumivarex
