#pragma once
// How a slider shows its setting: the value expressed in trackbar positions, the trackbar
// position, and the text of its edit box in the row's ValueFormat.
//
//   Plain, PlainCoarse, PlainFine  the value itself, "%.7g" (about the seven digits a float holds,
//                                   so 0.94 shows "0.94" and not its binary neighbour)
//   Negated                         "%d" of minus the position (Gravity: scale -1, shows -981)
//   Thousands                       "%dk" of the position (4,000,000 particles at scale 1000: "4000k")
//   Percent                         "%d%%" of the position (Fill height 0.3 at scale 0.01: "30%")
// Positions are rounded half away from zero.
#include <string>

#include "fluid/settings/panel_control_table.h"
#include "platform/win/win_types.h"

// The setting of a slider row in trackbar positions (double precision; not clamped to the
// range). Float slot: (value - offset) / scale; int slot: value / scale when scale exceeds 1.
// False for a row without a slot.
bool sliderPositionsOf(const ControlRow& row, double* positions);

// The trackbar position of the setting: float slot (value - offset) / scale rounded half away
// from zero; int slot value / max(1, integer part of scale), integer division; no slot: minPos.
int trackbarPosOf(const ControlRow& row);

// The edit-box text of a slider whose setting is `positions` trackbar positions (at most 47
// characters).
std::wstring formatSliderText(const ControlRow& row, double positions);

// Rewrites the edit box of a slider (id + 20000) from its setting and moves its trackbar (id),
// clamped to its range. Leaves the edit box alone while it has the keyboard focus (the user is
// typing); does nothing when the trackbar does not exist. A slider without a setting shows its
// trackbar's own position.
void refreshSliderText(HWND panel, const ControlRow& row);

// The entry a drop-down list shows for the settings: FoamPresetList `foamPresetIndex`,
// SourceSubstance `sourceSubstance`, MaterialLibraryList `matLibIndex` (each 0 when out of range)
// and ChannelList the channel entry of `displayChannel` (0 when it follows the colour checkboxes).
// 0 for any other id.
int comboSelectionOf(int id);
