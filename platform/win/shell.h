// Stand-ins for the shell's "open" verb, the cursor calls and GetModuleHandleW (the common file
// dialogs are in file_dialog.h, included here for the callers that use both). Every shell call
// and cursor change is recorded so a test can read what a user would have seen; nothing is ever
// opened or run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/file_dialog.h"
#include "platform/win/win_types.h"

// ---- Shell ----------------------------------------------------------------------------------------
struct ShellExecuteRecord {
    std::wstring verb;
    std::wstring file;
};
// Records the call and reports success (a value above 32); nothing is opened.
HINSTANCE ShellExecuteW(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand);
std::vector<ShellExecuteRecord> shellExecuteRecords();
void clearShellExecuteRecords();

// ---- Cursors and the module handle -------------------------------------------------------------
typedef void* HCURSOR;
constexpr uintptr_t kIdcArrow = 32512;
constexpr uintptr_t kIdcHand = 32649;
#define IDC_ARROW MAKEINTRESOURCEW(kIdcArrow)
#define IDC_HAND MAKEINTRESOURCEW(kIdcHand)
constexpr UINT WM_SETCURSOR = 0x0020;

// The system cursor of a resource id (instance null); null for anything else.
HCURSOR LoadCursorW(HINSTANCE instance, const wchar_t* name);
// Makes `cursor` current; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The system cursor id (kIdcArrow, kIdcHand) of a cursor handle, 0 for none.
uintptr_t pfxWinCursorId(HCURSOR cursor);
// The process's own module for a null name; null for any other name.
HMODULE GetModuleHandleW(const wchar_t* moduleName);
