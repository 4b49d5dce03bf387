/*
 * Records shell calls and tracks the current cursor in one lazily built state object guarded by
 * its own mutex. Cursor and module handles are the addresses of private bytes, so they are
 * non-null, distinct and compared by identity. pfxWinCursorId maps a cursor back to its resource
 * id.
 */
#include "platform/win/shell.h"

#include <cwchar>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/win/files.h"

namespace {

struct ShellState {
    std::mutex lock;
    std::vector<ShellExecuteRecord> shell;
    HCURSOR cursor = nullptr;
};

ShellState& state() {
    static ShellState s;
    return s;
}

// The two system cursors are the addresses of these bytes.
char g_arrowCursor, g_handCursor, g_module;

}  // namespace

HINSTANCE ShellExecuteW(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*, int) {
    std::lock_guard<std::mutex> g(state().lock);
    state().shell.push_back({verb ? verb : L"", file ? file : L""});
    // 42 is above 32, which callers of ShellExecuteW read as success.
    return reinterpret_cast<HINSTANCE>(uintptr_t(42));
}

std::vector<ShellExecuteRecord> shellExecuteRecords() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().shell;
}

void clearShellExecuteRecords() {
    std::lock_guard<std::mutex> g(state().lock);
    state().shell.clear();
}

HCURSOR LoadCursorW(HINSTANCE instance, const wchar_t* name) {
    // Only system cursors exist, so any non-null instance finds nothing.
    if (instance) return nullptr;
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (id == kIdcArrow) return &g_arrowCursor;
    if (id == kIdcHand) return &g_handCursor;
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard<std::mutex> g(state().lock);
    HCURSOR old = state().cursor;
    state().cursor = cursor;
    return old;
}

HCURSOR GetCursor() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().cursor;
}

uintptr_t pfxWinCursorId(HCURSOR cursor) {
    if (cursor == &g_arrowCursor) return kIdcArrow;
    if (cursor == &g_handCursor) return kIdcHand;
    return 0;
}

HMODULE GetModuleHandleW(const wchar_t* moduleName) {
    // Any named module is reported missing.
    return moduleName ? nullptr : &g_module;
}
