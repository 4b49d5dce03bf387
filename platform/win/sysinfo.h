// Stand-in for the Windows system-information calls the fluid engine makes: global memory
// status, the millisecond tick count, the local time, critical sections, and the two folders
// the plug-in writes to (LOCALAPPDATA and the temporary folder).
//
// The calls keep their Windows names, signatures and results. Behind them:
// - GlobalMemoryStatusEx reads /proc/meminfo (MemTotal, MemAvailable); a test can replace the
//   answer or make the call fail.
// - GetTickCount64 is a monotonic millisecond clock; a test can pin it to a value.
// - GetLocalTime is the local wall-clock time; a test can pin it too.
// - CRITICAL_SECTION is a recursive lock (a Windows critical section may be re-entered by the
//   thread that holds it).
// - GetEnvironmentVariableW reads the process environment (values are UTF-8 on this platform).
//   LOCALAPPDATA, which Windows always sets, is the user's per-user state folder of this
//   platform when the environment lacks it: $XDG_STATE_HOME (an absolute path), else
//   $HOME/.local/state, made when missing; absent only without either.
//   GetTempPathW answers $TMPDIR, else "/tmp", with a trailing separator.
#pragma once

#include <cstdint>
#include <mutex>

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORDLONG;
typedef uint64_t ULONGLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---------------------------------------------------------------------------------------------
// Memory status

struct MEMORYSTATUSEX {
    DWORD dwLength;  // the caller sets sizeof(MEMORYSTATUSEX); another value fails the call
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};

// Fills *status; FALSE when status is null, dwLength is wrong or the source cannot be read.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// Test hooks: answer with fixed physical totals (bytes) from now on; pfxWinClearMemoryStatus
// goes back to /proc/meminfo. pfxWinFailMemoryStatus(true) makes the call fail.
void pfxWinSetMemoryStatus(uint64_t totalPhys, uint64_t availPhys);
void pfxWinClearMemoryStatus();
void pfxWinFailMemoryStatus(bool fail);

// ---------------------------------------------------------------------------------------------
// Time

// Milliseconds since an arbitrary start (monotonic).
ULONGLONG GetTickCount64();
// Test hook: pin the tick count to ms (pfxWinClearTickCount releases it).
void pfxWinSetTickCount(uint64_t ms);
void pfxWinClearTickCount();

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight 16-bit words");

void GetLocalTime(SYSTEMTIME* time);
// Test hook: pin the local time (null releases it).
void pfxWinSetLocalTime(const SYSTEMTIME* time);

// ---------------------------------------------------------------------------------------------
// Critical sections

struct CRITICAL_SECTION {
    std::recursive_mutex* mutex = nullptr;  // made by InitializeCriticalSection
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// ---------------------------------------------------------------------------------------------
// Environment and folders

// Copies the variable's value into buffer (size wide characters including the terminator) and
// returns its length; when it does not fit, returns the size needed (with the terminator) and
// leaves buffer alone; 0 when the variable does not exist.
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size);

// The temporary folder with a trailing '/', as GetEnvironmentVariableW returns lengths.
DWORD GetTempPathW(DWORD size, wchar_t* buffer);

// ---------------------------------------------------------------------------------------------
// Processors

constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
// Logical processors of one processor group, or of all of them with ALL_PROCESSOR_GROUPS. This
// platform has one group: the processors online (sysconf), at least 1; 0 for another group.
DWORD GetActiveProcessorCount(WORD groupNumber);
