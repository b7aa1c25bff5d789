#pragma once

#include "graph/NodeRecord.h"

namespace lumivarex
{
/** What one of a node type's eight modulatable values means: its name, the range the engine
    applies, its unit and where the record keeps it. Editors build a type's controls from these. */
struct NodeParamInfo
{
    const char* name = nullptr;             // null: the type does not use this value
    float minimum = 0.0f;
    float maximum = 1.0f;
    const char* unit = "";
    bool whole = false;                     // the engine rounds it to a whole number (a mode, a count, a switch)
    float NodeRecord::*field = nullptr;     // the block field it lives in; null: the generic parameter
    float centre = 0.0f;                    // the value half-way along a control's travel; 0: travel is linear
    const char* const* choices = nullptr;   // names of the whole values minimum, minimum + 1, ... maximum; null: a number
};

/** The skew of a framework range from minimum to maximum whose middle is the info's centre (1
    when it has none): a control's proportion p of its travel stands for minimum + (maximum -
    minimum) * p^(1 / skew), so frequencies and times move by ratios as the ear hears them. */
double nodeParamSkew (const NodeParamInfo& info) noexcept;

/** How many names the info's choices hold (0 for a number). */
int numNodeParamChoices (const NodeParamInfo& info) noexcept;

/** The values of one type, by parameter index 0..7. */
struct NodeTypeParams
{
    NodeParamInfo params[numNodeParams];

    bool uses (int index) const noexcept { return index >= 0 && index < numNodeParams && params[index].name != nullptr; }
    int count() const noexcept;
};

/** The values of `type`; none for ids outside 0..46 and for types whose settings are not values
    (Oscilloscope, hosted plug-ins, samples, Joiner, Drums). */
const NodeTypeParams& getNodeTypeParams (int type) noexcept;

/** Value `index` of the record by its type's description; 0 outside 0..7. */
float readNodeParam (const NodeRecord& record, int index) noexcept;

/** Stores value `index` where the record's type keeps it; nothing outside 0..7. */
void writeNodeParam (NodeRecord& record, int index, float value) noexcept;
} // namespace lumivarex
