#pragma once

namespace lumivarex
{
struct NoteEvent
{
    int note = 0;
    float velocity = 0.0f;
    bool isOn = false;
};

// Single-producer single-consumer rings between the editor and the audio thread; filled by the
// note queue work.
template <int Capacity>
struct NoteRing
{
    static constexpr int capacity = Capacity;
};

using UiNoteFifo = NoteRing<128>;
using NoteDisplayFifo = NoteRing<256>;
} // namespace lumivarex
