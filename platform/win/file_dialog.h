// Stand-in for the common file dialogs (GetSaveFileNameW, GetOpenFileNameW). Nobody picks a file
// here: the answer comes from a responder that the host program or a test installs, else from a
// queue of answers, else the dialog is cancelled. Every dialog is recorded with its owner, title,
// filter pairs, default name and extension, flags and answer. With OFN_OVERWRITEPROMPT an answer
// that names an existing file asks "... already exists. Do you want to replace it?" in a Yes/No
// message box (No cancels); with OFN_FILEMUSTEXIST an answer naming a missing file shows a
// message box and cancels. An answer longer than the caller's buffer fails the dialog with
// CommDlgExtendedError() FNERR_BUFFERTOOSMALL, never a shortened name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/win_types.h"

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEW {
    DWORD lStructSize = 0;
    HWND hwndOwner = nullptr;
    void* hInstance = nullptr;
    const wchar_t* lpstrFilter = nullptr;  // pairs of texts, each ended by a 0, then a final 0
    wchar_t* lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0;
    wchar_t* lpstrFile = nullptr;  // in: default name; out: the chosen path
    DWORD nMaxFile = 0;            // characters of lpstrFile, terminator included
    wchar_t* lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    const wchar_t* lpstrInitialDir = nullptr;
    const wchar_t* lpstrTitle = nullptr;
    DWORD Flags = 0;
    WORD nFileOffset = 0;
    WORD nFileExtension = 0;
    const wchar_t* lpstrDefExt = nullptr;
};

struct FileDialogRecord {
    bool save = false;  // GetSaveFileNameW (else GetOpenFileNameW)
    HWND owner = nullptr;
    std::wstring title;
    std::vector<std::pair<std::wstring, std::wstring>> filters;  // (description, pattern)
    std::wstring defaultName;
    std::wstring defaultExtension;
    DWORD flags = 0;
    std::wstring answer;  // the chosen path; empty when cancelled
};

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
// Why the last dialog returned FALSE: 0 when the user cancelled, FNERR_BUFFERTOOSMALL when the
// chosen path does not fit the caller's buffer (nMaxFile characters, terminator included).
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

// A responder sees the dialog and returns a path, or nothing to leave it to the queue (and then
// to cancel). An empty path cancels.
using FileDialogResponder = std::function<std::optional<std::wstring>(const FileDialogRecord&)>;
void setFileDialogResponder(FileDialogResponder responder);
// Queues answers used in order by the next dialogs that no responder answered (empty: cancel).
void pushFileDialogAnswer(const std::wstring& path);
// Every dialog shown since the last clear, oldest first.
std::vector<FileDialogRecord> fileDialogRecords();
// Forgets the records, the queued answers and the responder.
void clearFileDialogs();
