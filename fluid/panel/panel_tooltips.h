#pragma once
// The panel's help tips: long texts shown while the pointer rests on a control, only while SHOW
// HELP TIPS (ctl::ShowTips) is on. The tooltip window is a separate top-level window, recreated
// by setupTooltips on opening, on every rebuild and when SHOW HELP TIPS is toggled; it breaks lines
// at 420 px, waits 350 ms and keeps a tip up for 32 s.
#include "platform/win/win_types.h"

// The help text of a control id (paragraphs separated by CR LF), or null for ids without one.
const wchar_t* tooltipTextOf(int id);
// The ids that have a text, ascending.
const int* tooltipIds(int* count);

// Destroys the tooltip window and, with SHOW HELP TIPS on, creates it again with one tool per
// child whose id has a text (for a slider: its trackbar).
void setupTooltips(HWND panel);
// The per-child step of setupTooltips (lParam: the panel).
BOOL CALLBACK addTooltipProc(HWND child, LPARAM panel);
