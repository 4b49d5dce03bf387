#pragma once
// Legacy viewport drawing of a fluid object (the object's Display, legacyDisplay in
// fluid/object/display_stage.h): the staged particles, the whitewater, the sand bed and the
// domain box into the viewport's graphics window. Host main thread.
#include <functional>

#include "platform/max/max_types.h"

struct DisplayArrays;
struct FluidSettings;
class INode;
class ViewExp;

// Draws one fluid object's display arrays in a legacy viewport at t; `cacheReplay`: the frame
// shown is a RAM-cache replay. `base` draws the object's own mesh (the object's base Display)
// and is called once, before or after the markers as the settings ask; returns what it returns.
int drawLegacyDisplay(const DisplayArrays& display, bool cacheReplay, FluidSettings& settings, TimeValue t,
                      INode* node, ViewExp* view, const std::function<int()>& base);
