#pragma once

// The page's canvas: node positions and sizes, the view and window size, edges; the modulation
// nodes; and the undo history, with the gestures that make several calls one step.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
void addUndoFunctions (NativeFunctionRegistry& table);             // "undo", "redo", "editGesture…"
void addGraphCanvasFunctions (NativeFunctionRegistry& table);      // "graph…"
void addModulationNodeFunctions (NativeFunctionRegistry& table);   // "modulation…"
} // namespace lumivarex
