#pragma once
// What the plug-in does not do yet, in one table: the pick roles whose stage is still a default
// body that does nothing. The host program asks through pfxUnbuiltPick and warns once per role,
// so a scene that picks colliders is told they are ignored rather than failing silently. A row
// goes when its stage lands.

// Exported for the host program: for a pick role ("colliders", "emitters", "floaters",
// "fill_shapes", "material_sources"), what a pick of that role is ignored for while its stage is
// not built, or null when the stage does its work (or the role is unknown).
extern "C" __attribute__((visibility("default"))) const char* pfxUnbuiltPick(const char* role);
