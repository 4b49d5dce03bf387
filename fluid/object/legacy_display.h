#pragma once
// Legacy viewport drawing of the fluid object (the object's Display): the staged particles, the
// whitewater, the sand bed and the domain box into the viewport's graphics window
// (legacy_display.cpp). Host main thread.
#include "platform/max/max_types.h"

class PellimarFluidObject;
class INode;
class ViewExp;

// Draws the object in a legacy viewport; returns what Display returns (0).
int legacyDisplay(PellimarFluidObject& object, TimeValue t, INode* node, ViewExp* view, int flags);
