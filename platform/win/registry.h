// Stand-in for the Windows registry reads the fluid plug-in makes: the operating system's product
// name and build number under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
// (values "ProductName" and "CurrentBuild", both REG_SZ). Nothing else is stored: opening any
// other key fails with ERROR_FILE_NOT_FOUND, and the keys are read-only.
//
// By default the two values describe the running system: "ProductName" is the PRETTY_NAME of
// /etc/os-release (else the kernel's name from uname), "CurrentBuild" the kernel release. A test
// sets either value, or removes it, through the hooks below.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

typedef struct PfxRegKey* HKEY;
typedef DWORD REGSAM;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000002)))
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr DWORD REG_SZ = 1;
constexpr LONG ERROR_MORE_DATA = 234;

// Opens `subKey` below `root`; ERROR_SUCCESS and *result set, else ERROR_FILE_NOT_FOUND (or
// ERROR_INVALID_PARAMETER for a null argument) and *result null.
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* result);
// Reads a value of an open key. `data` receives the text with its terminator as wide characters
// (*dataBytes in, the buffer's size in bytes; out, the bytes the value needs). ERROR_MORE_DATA
// when it does not fit (data untouched), ERROR_FILE_NOT_FOUND for a missing value. A null data
// only asks for the size.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes);
LONG RegCloseKey(HKEY key);

// Test hooks: set a value of the CurrentVersion key (null value: the value is missing) or go back
// to the values of the running system.
void pfxWinSetRegistryValue(const wchar_t* valueName, const wchar_t* value);
void pfxWinClearRegistryValues();
