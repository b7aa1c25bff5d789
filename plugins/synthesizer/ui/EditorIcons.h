#pragma once

namespace lumivarex::icons
{
// The editor's icons: SVG documents of a 24 × 24 view box, outlines only, round caps and joins.
extern const char* const save;
extern const char* const newPreset;
extern const char* const duplicate;
extern const char* const deletePreset;
extern const char* const newBank;
extern const char* const undo;
extern const char* const redo;
extern const char* const restoreFactory;
extern const char* const deleteNode;
extern const char* const moveLeft;
extern const char* const moveRight;
} // namespace lumivarex::icons
