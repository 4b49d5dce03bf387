// The Windows system-information stand-in the engine relies on.
#include "platform/win/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

// Each override set through the pfxWin calls is undone before the test ends (cleared, failure
// switched off, local time reset with null), so later tests read the real values again.
TEST(SysInfo, MemoryStatusFromTheSystemOrTheTest) {
    MEMORYSTATUSEX m{};
    // The call refuses a structure whose dwLength is still zero, and refuses a null pointer.
    EXPECT_FALSE(GlobalMemoryStatusEx(&m)) << "dwLength not set";
    EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));
    m.dwLength = sizeof m;
    // With no override set, the real machine's memory is reported, so only loose bounds can be
    // checked.
    pfxWinClearMemoryStatus();
    ASSERT_TRUE(GlobalMemoryStatusEx(&m));
    EXPECT_GT(m.ullTotalPhys, 0u);
    EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);

    pfxWinSetMemoryStatus(16ull << 30, 4ull << 30);
    ASSERT_TRUE(GlobalMemoryStatusEx(&m));
    EXPECT_EQ(m.ullTotalPhys, 16ull << 30);
    EXPECT_EQ(m.ullAvailPhys, 4ull << 30);
    // The load is worked out from the two set values: (16 − 4) / 16 GiB = 75 percent in use.
    EXPECT_EQ(m.dwMemoryLoad, 75u);
    pfxWinFailMemoryStatus(true);
    EXPECT_FALSE(GlobalMemoryStatusEx(&m));
    pfxWinFailMemoryStatus(false);
    pfxWinClearMemoryStatus();
}

TEST(SysInfo, TickCountIsMonotonicOrPinned) {
    const ULONGLONG a = GetTickCount64();
    const ULONGLONG b = GetTickCount64();
    EXPECT_GE(b, a);
    // A pinned count is returned exactly; after clearing, the real clock is read again and is at
    // least the earlier reading b.
    pfxWinSetTickCount(42);
    EXPECT_EQ(GetTickCount64(), 42u);
    pfxWinClearTickCount();
    EXPECT_GE(GetTickCount64(), b);
}

TEST(SysInfo, LocalTimeFieldsAreInRange) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_GE(t.wYear, 2020);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wSecond, 59);
    // Fields in SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
    // milliseconds.
    const SYSTEMTIME fixed{2001, 2, 5, 3, 4, 5, 6, 7};
    pfxWinSetLocalTime(&fixed);
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2001);
    EXPECT_EQ(t.wMilliseconds, 7);
    pfxWinSetLocalTime(nullptr);
}

TEST(SysInfo, CriticalSectionIsReentrantAndExcludesOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // the owner may enter again
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    long counter = 0;
    // Four threads each add 10,000 under the lock, so any lost update would leave the total below
    // 40,000.
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

TEST(SysInfo, EnvironmentVariablesFollowTheWindowsLengthRules) {
    setenv("PFX_SYSINFO_TEST", "C:\xc3\xa9t\xc3\xa9", 1);  // UTF-8 "C:été"
    wchar_t buf[16];
    // The UTF-8 value converts to five wide characters; the return is that length without the
    // terminator.
    EXPECT_EQ(GetEnvironmentVariableW(L"PFX_SYSINFO_TEST", buf, 16), 5u);
    EXPECT_EQ(std::wstring(buf), L"C:\u00e9t\u00e9");
    wchar_t small[3] = {L'#', L'#', L'#'};
    // When the buffer is too small, the return is the size needed including the terminator, and
    // the buffer is left unwritten.
    EXPECT_EQ(GetEnvironmentVariableW(L"PFX_SYSINFO_TEST", small, 3), 6u) << "size needed";
    EXPECT_EQ(small[0], L'#');
    unsetenv("PFX_SYSINFO_TEST");
    EXPECT_EQ(GetEnvironmentVariableW(L"PFX_SYSINFO_TEST", buf, 16), 0u);

    wchar_t temp[512];
    const DWORD n = GetTempPathW(512, temp);
    ASSERT_GT(n, 0u);
    // The temporary folder path always ends in a separator, a forward slash here.
    EXPECT_EQ(temp[n - 1], L'/');
}
