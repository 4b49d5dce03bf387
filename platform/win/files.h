// Stand-in for the Windows file and folder calls the plug-ins make, and the C runtime's wide
// `_wfopen`.
//
// Paths are wide texts as on Windows. `widePath` turns one into a std::filesystem::path: the
// text is encoded as UTF-8 and a backslash counts as a separator, as it does on Windows, so a
// path built as "%ls\\name" names the same file here.
//
// Differences from Windows, all documented here:
// - Share modes (FILE_SHARE_READ ...) are accepted and not enforced: this platform does not
//   lock files against other openers.
// - A file opened with FILE_APPEND_DATA (and no other write right) writes at the end whatever
//   the file pointer says, as Windows does for append-only handles.
// - Attributes are reduced to FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_NORMAL.
// Every call sets the thread's last error on failure (GetLastError).
#pragma once

#include <cstdio>
#include <filesystem>

#include "platform/win/win_types.h"

// ---- Paths -------------------------------------------------------------------------------------
// The path of a wide text (UTF-8, backslashes as separators). A null text gives an empty path.
std::filesystem::path widePath(const wchar_t* path);

// ---- Files -------------------------------------------------------------------------------------
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_APPEND_DATA = 0x00000004u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// Opens or creates a file. `access` is a combination of GENERIC_READ, GENERIC_WRITE and
// FILE_APPEND_DATA; `disposition` one of CREATE_NEW .. TRUNCATE_EXISTING. Returns
// INVALID_HANDLE_VALUE on failure (a folder, a missing file for OPEN_EXISTING, an existing one
// for CREATE_NEW, a missing parent folder ...). `security`, `flags` and `templateFile` are
// accepted and ignored.
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Writes `bytes` bytes; *written receives the count. FALSE on failure or a handle without write
// access.
BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* overlapped);
// Reads up to `bytes` bytes; *read receives the count (0 at the end of the file, which is not a
// failure).
BOOL ReadFile(HANDLE file, void* data, DWORD bytes, DWORD* read, void* overlapped);
// Moves the file pointer; returns the low 32 bits of the new position (the high ones in
// *distanceHigh when given), INVALID_SET_FILE_POINTER on failure.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Size of an open file (low 32 bits; the high ones in *sizeHigh when given).
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL CloseHandle(HANDLE handle);

// ---- Files and folders by name -----------------------------------------------------------------
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_NORMAL or INVALID_FILE_ATTRIBUTES when nothing is
// there.
DWORD GetFileAttributesW(const wchar_t* path);
// Deletes a file (not a folder).
BOOL DeleteFileW(const wchar_t* path);
// Moves or renames a file; fails when `to` exists.
BOOL MoveFileW(const wchar_t* from, const wchar_t* to);
// As MoveFileW; MOVEFILE_REPLACE_EXISTING replaces an existing file `to`.
BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);
// Creates one folder (its parent must exist); fails with ERROR_ALREADY_EXISTS when it exists.
BOOL CreateDirectoryW(const wchar_t* path, void* security);
// Removes an empty folder.
BOOL RemoveDirectoryW(const wchar_t* path);

// Convenience of this layer: true when a file or folder exists at `path`.
bool pathExists(const wchar_t* path);

// ---- C runtime ---------------------------------------------------------------------------------
// fopen with a wide path and a wide mode ("rb", "wb", "ab", "r+b" ...). Text and binary modes
// are the same on this platform: no line-end translation happens, so callers that want CR LF
// write it themselves.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
