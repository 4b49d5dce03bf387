// The registry stand-in: the two version values, their sizes and errors, and the test hooks.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "platform/win/registry.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

// The key that the query helper and the size-only query open; ErrorsAndSizes shows that another
// path under HKEY_LOCAL_MACHINE does not open.
const wchar_t* const kKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class WinRegistry : public ::testing::Test {
protected:
    // Clears every value set through the hooks, so an override from one test cannot change what a
    // later test reads.
    void TearDown() override { pfxWinClearRegistryValues(); }
    // Opens the key, reads one value into a buffer of bufferBytes bytes, checks its type and
    // reported size, and closes the key. It returns the open error, or else the query result; out
    // is assigned only on success.
    static LONG query(const wchar_t* name, std::wstring& out, DWORD bufferBytes = 512) {
        HKEY key = nullptr;
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
        // A failed open returns at once, and no key is closed because none was opened.
        if (r != LONG(ERROR_SUCCESS)) return r;
        // The '#' fill makes any character the query did not write visible. std::wstring keeps its
        // own terminator past the extra slot, so c_str stops at the first zero the query wrote.
        // For example, 512 bytes with 4-byte wchar_t gives 129 slots.
        std::wstring buffer(bufferBytes / sizeof(wchar_t) + 1, L'#');
        // bytes goes in as the capacity and comes back as the length written.
        DWORD bytes = bufferBytes, type = 0;
        r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (r == LONG(ERROR_SUCCESS)) {
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(bytes % sizeof(wchar_t), 0u);
            out.assign(buffer.c_str());
            // The reported size counts the terminator: "Windows 10 Pro" is 14 characters, so (14 +
            // 1) * 4 = 60 bytes here.
            EXPECT_EQ(bytes, (out.size() + 1) * sizeof(wchar_t));
        }
        // The close runs whether the query succeeded or not, so each call pairs its open.
        EXPECT_EQ(RegCloseKey(key), LONG(ERROR_SUCCESS));
        return r;
    }
};

}  // namespace

// CurrentBuild must equal the kernel release from uname, converted to wide text. ProductName only
// has to exist and be non-empty.
TEST_F(WinRegistry, DefaultsDescribeTheRunningSystem) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    std::wstring build, product;
    ASSERT_EQ(query(L"CurrentBuild", build), LONG(ERROR_SUCCESS));
    EXPECT_EQ(build, utf8ToWide(u.release));
    ASSERT_EQ(query(L"ProductName", product), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(product.empty());
}

TEST_F(WinRegistry, HooksSetAndRemoveValues) {
    pfxWinSetRegistryValue(L"ProductName", L"Windows 10 Pro");
    std::wstring v;
    ASSERT_EQ(query(L"ProductName", v), LONG(ERROR_SUCCESS));
    EXPECT_EQ(v, L"Windows 10 Pro");
    // A null value removes the entry, so the query reports "not found" rather than an empty
    // string.
    pfxWinSetRegistryValue(L"ProductName", nullptr);
    EXPECT_EQ(query(L"ProductName", v), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(query(L"CurrentBuild", v), LONG(ERROR_SUCCESS));  // the other value is kept
    // Clearing the hooks brings back the default value, so ProductName exists again.
    pfxWinClearRegistryValues();
    EXPECT_EQ(query(L"ProductName", v), LONG(ERROR_SUCCESS));
}

TEST_F(WinRegistry, ErrorsAndSizes) {
    pfxWinSetRegistryValue(L"ProductName", L"Windows 10 Pro");
    std::wstring v;
    // 14 characters and the terminator need 60 bytes (4-byte wide characters here).
    EXPECT_EQ(query(L"ProductName", v, 15 * sizeof(wchar_t)), LONG(ERROR_SUCCESS));
    // 14 slots are 56 bytes, one character short of the 60 needed, so the call reports
    // ERROR_MORE_DATA and query leaves v untouched.
    EXPECT_EQ(query(L"ProductName", v, 14 * sizeof(wchar_t)), ERROR_MORE_DATA);
    EXPECT_EQ(query(L"NoSuchValue", v), LONG(ERROR_FILE_NOT_FOUND));
    // The handle starts non-null so the test can see that a failed open writes nullptr into it.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", 0, KEY_READ, &key),
              LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key, nullptr);
    // A null subkey name is rejected outright instead of being read as "not found".
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), LONG(ERROR_INVALID_PARAMETER));
    EXPECT_NE(RegCloseKey(nullptr), LONG(ERROR_SUCCESS));
    // A size-only query.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    DWORD bytes = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"ProductName", nullptr, nullptr, nullptr, &bytes), LONG(ERROR_SUCCESS));
    EXPECT_EQ(bytes, 15 * sizeof(wchar_t));
    RegCloseKey(key);
}

TEST(WinProcessors, CountsTheLogicalProcessors) {
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    EXPECT_GE(all, 1u);
    // With a single processor group, group 0 holds every processor and group 1 reports zero.
    EXPECT_EQ(GetActiveProcessorCount(0), all);  // one group here
    EXPECT_EQ(GetActiveProcessorCount(1), 0u);
}
