#pragma once
// Slider input: the trackbar, the numeric edit box and the settings AUTO LINK keeps in step.
//
// A trackbar moves in whole positions between its row's minPos and maxPos; the edit box takes
// any typed number within the row's typed limits (typedPositionLimits). Both store into the
// bound setting, key it (autoKeyControl), let AUTO LINK adjust dependent settings and
// notify the fluid objects: while a thumb is dragged without a viewport redraw, on release and
// after typing with one.
//
// Typed text is read without locale: digits, "." and "," (a decimal point), a sign first and an
// exponent after a digit ("1e-3" is 0.001); every other character is dropped. A text without a
// digit changes nothing.
#include <cstdint>
#include <string>

#include "fluid/settings/panel_control_table.h"
#include "platform/win/win_types.h"
#include "platform/win/window.h"

// The typed limits of a slider in trackbar positions: min(0, minPos) .. 1024 x maxPos, except
// that settings a consumer divides by or sizes work with stay at or above their first position
// (resolution, domX, domY, domZ, cellSize, cfl, timeScale, waveSpacing, avCfl) or at or below
// their last (avTerrainRes, oceanRings, pressureIters).
struct TypedLimits {
    double low = 0, high = 0;
};
TypedLimits typedPositionLimits(const ControlRow& row);
// The same limits as setting values (for readers of values typed elsewhere, such as preset
// files). False when the id is not a slider with a setting.
bool typedValueLimits(int32_t id, double* low, double* high);

// Reads a typed number; false when the text holds no digit (nothing to store).
bool parseTypedNumber(const std::wstring& text, double* value);

// WM_HSCROLL from a slider's trackbar: stores the position, keys, links, and notifies (without a
// viewport redraw while the thumb is dragged).
void onTrackbarChange(HWND panel, HWND trackbar, WORD code);

// Parses the text of slider edit box `editId` (slider id + 20000) and stores it. False when the
// id is not a slider's edit box or the text holds no number.
bool commitEditValue(HWND panel, int editId);

// The subclass procedure of every slider edit box: Enter and Tab commit and hand the focus to
// the panel, Escape restores the setting's text; the host's shortcuts are off while it has the
// focus. The original procedure is kept in the box's GWLP_USERDATA.
LRESULT CALLBACK sliderEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
// Subclasses a slider edit box with sliderEditProc.
void subclassSliderEdit(HWND edit);

// With AUTO LINK on, adjusts the settings that depend on slider `sliderId`; true when any changed.
bool applyLinkedSettings(int32_t sliderId);

// The resolution AUTO LINK scales from: the value before the latest change (0 until one).
int32_t& linkedResolution();
