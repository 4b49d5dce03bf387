#include "platform/win/shell.h"

#include <cwchar>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/win/files.h"

namespace {

struct ShellState {
    std::mutex lock;
    std::vector<FileDialogRecord> dialogs;
    std::deque<std::wstring> answers;
    FileDialogResponder responder;
    std::vector<ShellExecuteRecord> shell;
    HCURSOR cursor = nullptr;
};

ShellState& state() {
    static ShellState s;
    return s;
}

// The two system cursors are the addresses of these bytes.
char g_arrowCursor, g_handCursor, g_module;

BOOL runDialog(OPENFILENAMEW* ofn, bool save) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    FileDialogRecord rec;
    rec.save = save;
    rec.flags = ofn->Flags;
    rec.defaultName = ofn->lpstrFile;
    for (const wchar_t* p = ofn->lpstrFilter; p && *p; p += wcslen(p) + 1) rec.filter.push_back(p);
    FileDialogResponder responder;
    {
        std::lock_guard<std::mutex> g(state().lock);
        responder = state().responder;
    }
    std::wstring answer = responder ? responder(rec) : std::wstring();
    {
        std::lock_guard<std::mutex> g(state().lock);
        if (answer.empty() && !state().answers.empty()) {
            answer = state().answers.front();
            state().answers.pop_front();
        }
    }
    if (!answer.empty() && answer.size() >= ofn->nMaxFile) answer.clear();  // would not fit
    if (!answer.empty() && !save && (ofn->Flags & OFN_FILEMUSTEXIST) && !pathExists(answer.c_str()))
        answer.clear();
    rec.answer = answer;
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().dialogs.push_back(rec);
    }
    if (answer.empty()) return FALSE;
    wcsncpy(ofn->lpstrFile, answer.c_str(), ofn->nMaxFile);
    ofn->lpstrFile[ofn->nMaxFile - 1] = L'\0';
    return TRUE;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return runDialog(ofn, false);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return runDialog(ofn, true);
}

void setFileDialogResponder(FileDialogResponder responder) {
    std::lock_guard<std::mutex> g(state().lock);
    state().responder = std::move(responder);
}

void pushFileDialogAnswer(const std::wstring& path) {
    std::lock_guard<std::mutex> g(state().lock);
    state().answers.push_back(path);
}

std::vector<FileDialogRecord> fileDialogRecords() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().dialogs;
}

void clearFileDialogs() {
    std::lock_guard<std::mutex> g(state().lock);
    state().dialogs.clear();
    state().answers.clear();
    state().responder = nullptr;
}

HINSTANCE ShellExecuteW(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*, int) {
    std::lock_guard<std::mutex> g(state().lock);
    state().shell.push_back({verb ? verb : L"", file ? file : L""});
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
    return moduleName ? nullptr : &g_module;
}
