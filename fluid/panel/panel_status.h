#pragma once
// Keeping the panel's controls and status labels in line with the settings record.
#include "platform/win/win_types.h"

// Rewrites every status label from the settings' status fields and the engine queries; the only
// writer of gpuTempC. Called by the 33-ms timer and when an open panel is shown again.
void updateStatusTexts();

// Sets every slider's trackbar and edit text and every checkbox from the settings (after
// presets, factory defaults, loads and commands). Drop-down lists, labels and buttons are left.
void refreshAllControls(HWND panel);
