#include "ui/EditorIcons.h"

namespace lumivarex::icons
{
#define LUMIVAREX_ICON_OPEN(stroke, width) \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"" stroke "\" stroke-width=\"" width "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"

// Floppy disk: its upper right corner cut off, a label standing on the bottom edge, a shutter at the top.
const char* const save = LUMIVAREX_ICON_OPEN ("#4a82ff", "2")
    "<path d=\"M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z\"/><path d=\"M7 21v-7h10v7\"/><path d=\"M7 3v5h8\"/></svg>";

const char* const newPreset = LUMIVAREX_ICON_OPEN ("#3a4454", "2.5") "<path d=\"M12 5v14M5 12h14\"/></svg>";

// A square in front and the visible part of one behind it toward the upper left.
const char* const duplicate = LUMIVAREX_ICON_OPEN ("#3a4454", "2")
    "<rect x=\"9\" y=\"9\" width=\"13\" height=\"13\" rx=\"2\" ry=\"2\"/><path d=\"M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1\"/></svg>";

// Waste bin: lid, a body narrowing toward its rounded bottom, two slots and a handle.
const char* const deletePreset = LUMIVAREX_ICON_OPEN ("#cc4444", "2")
    "<path d=\"M3 6h18\"/><path d=\"M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6\"/><path d=\"M10 11v6M14 11v6\"/>"
    "<path d=\"M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2\"/></svg>";

// Folder with a tab at its upper left and a plus sign inside.
const char* const newBank = LUMIVAREX_ICON_OPEN ("#3a4454", "2")
    "<path d=\"M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z\"/><path d=\"M12 11v6M9 14h6\"/></svg>";

// A circle of radius 9 open on its left side, the arrowhead's corner near the left edge.
const char* const undo = LUMIVAREX_ICON_OPEN ("#3a4454", "2")
    "<path d=\"M5.11 6.21A9 9 0 1 1 3.31 14.33\"/><path d=\"M4 3v5h5\"/></svg>";

const char* const redo = LUMIVAREX_ICON_OPEN ("#3a4454", "2")
    "<path d=\"M18.89 6.21A9 9 0 1 0 20.69 14.33\"/><path d=\"M20 3v5h-5\"/></svg>";

const char* const deleteNode = LUMIVAREX_ICON_OPEN ("#ffffff", "2.8") "<path d=\"M18 6L6 18M6 6l12 12\"/></svg>";

// Chevrons pointing along the master row.
const char* const moveLeft = LUMIVAREX_ICON_OPEN ("#3a4454", "2.5") "<path d=\"M15 6l-6 6 6 6\"/></svg>";
const char* const moveRight = LUMIVAREX_ICON_OPEN ("#3a4454", "2.5") "<path d=\"M9 6l6 6-6 6\"/></svg>";

// A factory's roof line with a circular arrow in front of it: the factory presets back as they came.
const char* const restoreFactory = LUMIVAREX_ICON_OPEN ("#3a4454", "2")
    "<path d=\"M2 21V10l5 3V10l5 3V6h4v15z\"/><path d=\"M22 13a4 4 0 1 1-1.2-2.8\"/><path d=\"M21 8v2.5h-2.5\"/></svg>";

#undef LUMIVAREX_ICON_OPEN
} // namespace lumivarex::icons
