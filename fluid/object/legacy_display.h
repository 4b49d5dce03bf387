#pragma once
// Legacy viewport drawing of the fluid object (the object's Display). Not built yet: the default
// body in legacy_display.cpp draws nothing. Host main thread.
#include "platform/max/max_types.h"

class PellimarFluidObject;
class INode;
class ViewExp;

// Draws the object in a legacy viewport; returns what Display returns (0).
int legacyDisplay(PellimarFluidObject& object, TimeValue t, INode* node, ViewExp* view, int flags);
