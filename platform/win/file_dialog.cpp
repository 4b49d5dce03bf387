/*
 * Simulates the open and save file dialogs: each call builds a record from the OPENFILENAMEW,
 * takes an answer from the installed responder or else from the front of the answer queue, then
 * applies the save-side default extension, the overwrite and must-exist message boxes and the
 * buffer-size check before copying the path out. The record, holding the final answer or an empty
 * one when cancelled, is appended to the shared log. The responder, the queue and the log share
 * one mutex; the extended error is a plain global that each dialog resets first.
 */
#include "platform/win/file_dialog.h"

#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/win/files.h"
#include "platform/win/message_box.h"

namespace {
std::mutex g_dialogMutex;
std::vector<FileDialogRecord> g_records;
std::deque<std::wstring> g_answers;
FileDialogResponder g_responder;

std::filesystem::path pathOf(const std::wstring& w) {
    return widePath(w.c_str());
}

// Adds the default extension to a name that has none, as the dialog does.
std::wstring withDefaultExtension(std::wstring path, const wchar_t* ext) {
    if (!ext || !*ext) return path;
    std::filesystem::path p = pathOf(path);
    // A name that has an extension is kept: "report.v2" stays as it is, while "report" with the
    // default "csv" becomes "report.csv".
    if (!p.has_extension()) path += L"." + std::wstring(ext);
    return path;
}

DWORD g_extendedError = 0;  // CommDlgExtendedError of the last dialog

BOOL showDialog(OPENFILENAMEW* ofn, bool save) {
    g_extendedError = 0;
    if (!ofn) return FALSE;
    FileDialogRecord rec;
    rec.save = save;
    rec.owner = ofn->hwndOwner;
    rec.title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? L"Save As" : L"Open");
    if (const wchar_t* f = ofn->lpstrFilter) {
        // Walks description/pattern pairs, each ended by a 0: L"Text\0*.txt\0All\0*.*\0\0" gives
        // two pairs and stops at the final 0; an empty pattern also ends the walk.
        while (*f) {
            std::wstring description = f;
            f += description.size() + 1;
            std::wstring pattern = f;
            f += pattern.size() + 1;
            rec.filters.emplace_back(description, pattern);
            if (pattern.empty()) break;
        }
    }
    if (ofn->lpstrFile && ofn->nMaxFile > 0) rec.defaultName = ofn->lpstrFile;
    if (ofn->lpstrDefExt) rec.defaultExtension = ofn->lpstrDefExt;
    rec.flags = ofn->Flags;

    FileDialogResponder responder;
    {
        std::lock_guard<std::mutex> lock(g_dialogMutex);
        // The responder is copied under the lock and called outside it, so it can itself set a
        // responder or queue answers without blocking on the non-recursive mutex.
        responder = g_responder;
    }
    std::optional<std::wstring> answer = responder ? responder(rec) : std::nullopt;
    if (!answer) {
        std::lock_guard<std::mutex> lock(g_dialogMutex);
        if (!g_answers.empty()) {
            answer = g_answers.front();
            g_answers.pop_front();
        }
    }
    std::wstring path = answer ? *answer : std::wstring();
    // The extension is added before the overwrite check so that the check and its message name the
    // file that would really be written.
    if (!path.empty() && save) path = withDefaultExtension(path, ofn->lpstrDefExt);
    std::error_code ec;
    if (!path.empty() && save && (ofn->Flags & OFN_OVERWRITEPROMPT) &&
        std::filesystem::exists(pathOf(path), ec)) {
        std::wstring text =
            pathOf(path).filename().wstring() + L" already exists.\nDo you want to replace it?";
        if (MessageBoxW(ofn->hwndOwner, text.c_str(), L"Confirm Save As",
                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
            path.clear();
    }
    if (!path.empty() && !save && (ofn->Flags & OFN_FILEMUSTEXIST) &&
        !std::filesystem::is_regular_file(pathOf(path), ec)) {
        std::wstring text =
            pathOf(path).filename().wstring() + L"\nFile not found.\nCheck the file name and try again.";
        MessageBoxW(ofn->hwndOwner, text.c_str(), rec.title.c_str(), MB_OK | MB_ICONWARNING);
        path.clear();
    }
    // A path that does not fit the caller's buffer is a cancel, never a shortened name.
    if (!path.empty() && (!ofn->lpstrFile || path.size() + 1 > ofn->nMaxFile)) {
        // nMaxFile of 10 holds nine characters and the terminator, so a ten-character path is
        // refused here.
        path.clear();
        g_extendedError = FNERR_BUFFERTOOSMALL;
    }
    // Cancelled, refused and too-long answers are all recorded as an empty answer.
    rec.answer = path;
    {
        std::lock_guard<std::mutex> lock(g_dialogMutex);
        g_records.push_back(rec);
    }
    if (path.empty()) return FALSE;
    std::copy(path.begin(), path.end(), ofn->lpstrFile);
    ofn->lpstrFile[path.size()] = 0;
    return TRUE;
}
}  // namespace

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return showDialog(ofn, true);
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return showDialog(ofn, false);
}

DWORD CommDlgExtendedError() {
    return g_extendedError;
}

void setFileDialogResponder(FileDialogResponder responder) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_responder = std::move(responder);
}

void pushFileDialogAnswer(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_answers.push_back(path);
}

std::vector<FileDialogRecord> fileDialogRecords() {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    return g_records;
}

void clearFileDialogs() {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_records.clear();
    g_answers.clear();
    g_responder = nullptr;
}
