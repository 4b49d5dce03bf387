/*
 * Answers memory, tick, local-time, environment, temp-path and processor-count queries from
 * /proc/meminfo, the standard clocks, getenv and sysconf. Memory, tick and local time each have a
 * test override that replaces the live source once set, until it is cleared. Wide names and values
 * cross to the C environment through local UTF-8 conversions. copyOut applies the length rule: a
 * buffer that is too small gets back the size needed, including the terminator, while success
 * returns the length without it. Critical sections wrap a heap-allocated recursive mutex.
 */
#include "platform/win/sysinfo.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Test overrides. Atomics, since tests may run calls from several threads.
std::atomic<bool> g_memFixed{false};
std::atomic<bool> g_memFail{false};
std::atomic<uint64_t> g_memTotal{0};
std::atomic<uint64_t> g_memAvail{0};

std::atomic<bool> g_tickFixed{false};
std::atomic<uint64_t> g_tickValue{0};

std::mutex g_timeMutex;
bool g_timeFixed = false;
SYSTEMTIME g_timeValue{};

// Reads MemTotal and MemAvailable (kB) from /proc/meminfo; false when either is missing.
bool readMeminfo(uint64_t* total, uint64_t* avail) {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return false;
    char line[256];
    bool haveTotal = false, haveAvail = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // Kilobytes are scaled to bytes: MemTotal: 16384 kB gives 16777216.
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) {
            *total = kb * 1024ull;
            haveTotal = true;
        } else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            *avail = kb * 1024ull;
            haveAvail = true;
        }
    }
    std::fclose(f);
    // A kernel without MemAvailable makes the whole query fail.
    return haveTotal && haveAvail;
}

// UTF-8 to wide text; malformed bytes become U+FFFD.
std::wstring widen(const char* s) {
    std::wstring out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        int extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            extra = 3;
        } else {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // For the bytes C3 A9, the lead keeps 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            c = (c << 6) | (p[i] & 0x3F);
        }
        // A truncated sequence yields one U+FFFD; p stays on the first bad byte, so that byte is
        // decoded afresh, and a terminating NUL ends the loop.
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            continue;
        }
        p += extra;
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// UTF-8 from wide text (for the variable name).
std::string narrow(const wchar_t* s) {
    std::string out;
    // Each wide character is encoded by itself in 1 to 4 bytes, chosen by its value; 0xE9 gives C3
    // A9.
    for (; *s; ++s) {
        uint32_t c = static_cast<uint32_t>(*s);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Copies value into buffer with Windows length rules (see the header).
DWORD copyOut(const std::wstring& value, wchar_t* buffer, DWORD size) {
    const size_t need = value.size() + 1;
    // "/tmp/" needs 6: a null buffer or a buffer of 5 gets 6 back and nothing copied, while a
    // buffer of 6 gets the text and the return value 5.
    if (!buffer || size < need) return static_cast<DWORD>(need);
    std::wmemcpy(buffer, value.c_str(), need);
    return static_cast<DWORD>(value.size());
}

}  // namespace

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    // The caller must set dwLength to the structure's size first.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    if (g_memFail.load()) return FALSE;
    uint64_t total = 0, avail = 0;
    if (g_memFixed.load()) {
        total = g_memTotal.load();
        avail = g_memAvail.load();
    } else if (!readMeminfo(&total, &avail)) {
        return FALSE;
    }
    // Clamped so that total - avail cannot wrap when an override gives more available memory than
    // total.
    if (avail > total) avail = total;
    // Total 8 GiB and available 2 GiB give a load of 75; a zero total gives 0 instead of dividing
    // by zero.
    status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = avail;
    // The page-file figures mirror physical memory.
    status->ullTotalPageFile = total;
    status->ullAvailPageFile = avail;
    status->ullTotalVirtual = 1ull << 47;  // the user address space of a 64-bit process
    status->ullAvailVirtual = 1ull << 47;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

void pfxWinSetMemoryStatus(uint64_t totalPhys, uint64_t availPhys) {
    g_memTotal = totalPhys;
    g_memAvail = availPhys;
    // The values are stored before the flag, so a reader that sees the flag set also sees them.
    g_memFixed = true;
}

void pfxWinClearMemoryStatus() {
    // The stored values stay but are ignored until the next set.
    g_memFixed = false;
}

void pfxWinFailMemoryStatus(bool fail) {
    g_memFail = fail;
}

ULONGLONG GetTickCount64() {
    if (g_tickFixed.load()) return g_tickValue.load();
    using namespace std::chrono;
    // Monotonic milliseconds from steady_clock; its epoch is unspecified, so only differences
    // between readings carry meaning.
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void pfxWinSetTickCount(uint64_t ms) {
    g_tickValue = ms;
    g_tickFixed = true;
}

void pfxWinClearTickCount() {
    g_tickFixed = false;
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    {
        std::lock_guard<std::mutex> guard(g_timeMutex);
        // The override is read under the lock, so a concurrent pfxWinSetLocalTime cannot tear the
        // copy.
        if (g_timeFixed) {
            *out = g_timeValue;
            return;
        }
    }
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // no leap second
    out->wMilliseconds =
        static_cast<WORD>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
}

void pfxWinSetLocalTime(const SYSTEMTIME* time) {
    std::lock_guard<std::mutex> guard(g_timeMutex);
    // A null time removes the override.
    g_timeFixed = time != nullptr;
    if (time) g_timeValue = *time;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    // Each initialisation allocates a fresh recursive mutex, so the owning thread may enter again
    // but must leave as many times; DeleteCriticalSection frees it.
    if (cs) cs->mutex = new std::recursive_mutex();
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    // Does nothing on a null or deleted section.
    if (cs && cs->mutex) cs->mutex->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (cs && cs->mutex) cs->mutex->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs) return;
    delete cs->mutex;
    // Nulling the pointer turns a second delete or a later enter into a no-op.
    cs->mutex = nullptr;
}

namespace {

// What LOCALAPPDATA names on a Windows machine (where it is always set and the folder exists),
// for a process without it: the user's per-user state folder of this platform, $XDG_STATE_HOME
// when that is an absolute path, else $HOME/.local/state, made when missing (mode 0700, as the
// platform's convention asks). Empty when there is no home to put it in.
std::string localAppDataStandIn() {
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && state[0] == '/')
        folder = state;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.local/state";
    else
        return {};
    // Each missing folder of the path, from the top down; failures surface later as a log that
    // cannot open its file, which the event log already survives.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) break;
    }
    return folder;
}

}  // namespace

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
    if (!name) return 0;
    const std::string key = narrow(name);
    const char* value = std::getenv(key.c_str());
    if (!value && key == "LOCALAPPDATA") {
        const std::string standIn = localAppDataStandIn();
        return standIn.empty() ? 0 : copyOut(widen(standIn.c_str()), buffer, size);
    }
    if (!value) return 0;
    return copyOut(widen(value), buffer, size);
}

DWORD GetTempPathW(DWORD size, wchar_t* buffer) {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, and the path always ends with a slash, so TMPDIR=/var/tmp
    // gives /var/tmp/.
    std::wstring path = widen(dir && *dir ? dir : "/tmp");
    if (path.empty() || path.back() != L'/') path.push_back(L'/');
    return copyOut(path, buffer, size);
}

DWORD GetActiveProcessorCount(WORD groupNumber) {
    // Only group 0 or all groups are known; any other group reports no processors.
    if (groupNumber != ALL_PROCESSOR_GROUPS && groupNumber != 0) return 0;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failing sysconf still reports one processor.
    return n > 0 ? DWORD(n) : 1;
}
