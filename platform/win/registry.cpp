/*
 * Serves one read-only key, whose handle is the address of a private tag object, so it can be
 * recognised later by comparison. Values come from the running system, rebuilt from
 * /etc/os-release and uname on every query. Once a test sets or removes a value, they come instead
 * from an override map seeded with those system values. The mutex guards the override flag and
 * map, and pfxWinClearRegistryValues drops back to the system values.
 */
#include "platform/win/registry.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/wide_text.h"

namespace {

constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Only its address matters: it is the single handle RegOpenKeyExW hands out and isVersionKey
// checks for.
struct PfxRegKeyTag {};
PfxRegKeyTag g_versionKeyTag;

std::mutex g_mutex;
bool g_overridden = false;
std::map<std::wstring, std::wstring> g_values;  // valid while g_overridden

// PRETTY_NAME of /etc/os-release without its quotes; empty when missing.
std::string osReleaseName() {
    FILE* f = std::fopen("/etc/os-release", "r");
    if (!f) return {};
    char line[512];
    std::string name;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
        name = line + 12;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        // After the line ending is trimmed, a value whose first character is a quote loses its
        // first and last characters, so PRETTY_NAME="Name 1" yields Name 1.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) {
            name.pop_back();
            name.erase(name.begin());
        }
        break;
    }
    std::fclose(f);
    return name;
}

std::map<std::wstring, std::wstring> systemValues() {
    std::map<std::wstring, std::wstring> v;
    utsname u{};
    const bool haveUname = uname(&u) == 0;
    std::string product = osReleaseName();
    // With neither source, ProductName is left out, so a query for it reports
    // ERROR_FILE_NOT_FOUND.
    if (product.empty() && haveUname) product = u.sysname;
    if (!product.empty()) v[L"ProductName"] = utf8ToWide(product);
    if (haveUname) v[L"CurrentBuild"] = utf8ToWide(u.release);
    return v;
}

bool isVersionKey(HKEY key) {
    return key == reinterpret_cast<HKEY>(&g_versionKeyTag);
}

}  // namespace

LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (!subKey) return LONG(ERROR_INVALID_PARAMETER);
    if (root != HKEY_LOCAL_MACHINE || std::wcscmp(subKey, kVersionKey) != 0)
        return LONG(ERROR_FILE_NOT_FOUND);
    *result = reinterpret_cast<HKEY>(&g_versionKeyTag);
    return LONG(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
    if (!isVersionKey(key) || !valueName) return LONG(ERROR_INVALID_PARAMETER);
    std::wstring value;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::map<std::wstring, std::wstring> values = g_overridden ? g_values : systemValues();
        auto it = values.find(valueName);
        if (it == values.end()) return LONG(ERROR_FILE_NOT_FOUND);
        value = it->second;
    }
    if (type) *type = REG_SZ;
    const size_t need = (value.size() + 1) * sizeof(wchar_t);
    // Without a size pointer only the type can be asked for; passing data then is rejected.
    if (!dataBytes) return data ? LONG(ERROR_INVALID_PARAMETER) : LONG(ERROR_SUCCESS);
    const DWORD room = *dataBytes;
    *dataBytes = DWORD(need);
    if (!data) return LONG(ERROR_SUCCESS);
    // For "10", need is 3 wide characters, which is 12 bytes with 4-byte wchar_t; an 8-byte buffer
    // gets ERROR_MORE_DATA with *dataBytes already set to 12.
    if (room < need) return ERROR_MORE_DATA;
    std::memcpy(data, value.c_str(), need);
    return LONG(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
    return isVersionKey(key) ? LONG(ERROR_SUCCESS) : LONG(ERROR_INVALID_HANDLE);
}

void pfxWinSetRegistryValue(const wchar_t* valueName, const wchar_t* value) {
    if (!valueName) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The first override copies the system values, so a test that changes one value still sees the
    // other.
    if (!g_overridden) {
        g_values = systemValues();
        g_overridden = true;
    }
    if (value)
        g_values[valueName] = value;
    else
        g_values.erase(valueName);
}

void pfxWinClearRegistryValues() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overridden = false;
    g_values.clear();
}
