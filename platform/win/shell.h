// Stand-ins for the common file dialogs, the shell's "open" verb, the cursor calls and
// GetModuleHandleW. There is nobody to pick a file here: a dialog's answer comes from a responder
// the host program or a test installs, else from a queue of answers, else the dialog is cancelled.
// Every dialog, shell call and cursor change is recorded so a test can read what a user would
// have seen; nothing is ever opened or run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

// ---- File dialogs -------------------------------------------------------------------------------
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

struct OPENFILENAMEW {
    DWORD lStructSize = sizeof(OPENFILENAMEW);
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = nullptr;
    // Pairs of display text and pattern, each ending in a NUL, the list ending in a second NUL.
    const wchar_t* lpstrFilter = nullptr;
    wchar_t* lpstrFile = nullptr;  // in: the default name; out: the chosen path
    DWORD nMaxFile = 0;            // characters of lpstrFile, terminator included
    const wchar_t* lpstrTitle = nullptr;
    const wchar_t* lpstrDefExt = nullptr;
    DWORD Flags = 0;
};

struct FileDialogRecord {
    bool save = false;
    std::vector<std::wstring> filter;  // display texts and patterns in order
    std::wstring defaultName;          // the text lpstrFile held when the dialog opened
    DWORD flags = 0;
    std::wstring answer;  // the chosen path, empty when cancelled
};

// Shows (records) a dialog. TRUE with the chosen path in lpstrFile; FALSE when cancelled, when
// the answer does not fit in nMaxFile, or (open dialogs with OFN_FILEMUSTEXIST) when the file
// does not exist.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);

// A responder sees the dialog (answer still empty) and returns a path, or an empty text to leave
// the dialog to the queue (and then to cancelling).
using FileDialogResponder = std::function<std::wstring(const FileDialogRecord&)>;
void setFileDialogResponder(FileDialogResponder responder);
// Queues answers used in order by the next dialogs no responder answered; an empty text cancels.
void pushFileDialogAnswer(const std::wstring& path);
std::vector<FileDialogRecord> fileDialogRecords();
// Forgets the records, the queue and the responder.
void clearFileDialogs();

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
