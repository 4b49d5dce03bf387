#pragma once
// The panel's command handlers: what each button, checkbox and list does beyond its default.
//
// panelWndProc dispatches a command here after its own steps (edit boxes commit on losing the
// focus, section headers collapse, lists act on selection changes only). A handler returns true
// when it took the command; otherwise the default applies: a checkbox stores its state in its
// bound field, a list its selection, and the fluid objects are notified.
//
// Handlers write settings and one-shot requests for the next frame evaluation, edit the scene
// node lists, show file dialogs and message boxes, run exports and bakes (blocking the panel
// after their "running" label), and write their result into a status label. Preset commands go
// to handlePresetCommand (panel_presets.h), keyframe-track commands to handleSliderTrackCommand
// (slider_track_commands.h).
#include <string>

#include "platform/win/win_types.h"

bool handlePanelCommand(HWND panel, int id, WORD code, HWND control);

// Enables the collision controls (the collider buttons, friction, bounce, solid interiors, offset
// and purge) when collisionOn is set and disables them otherwise; the panel calls it after every
// rebuild of its controls.
void applyCollisionEnabled(HWND panel);

// The stem a cache sequence path stands for: the path without its extension and without a
// trailing "_" plus four digits ("D:/shots/shot_0012.pel" -> "D:/shots/shot").
std::wstring cacheSequenceStem(const std::wstring& path);
