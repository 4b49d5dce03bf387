/*
 * Formats diagnostic text into a UTF-8 byte string with CR LF line ends, writes it to a report
 * file through AtomicFile, and resolves the folders and paths reports go to. A caller hands
 * writeDiagFile a fill callback that uses put, putWide or putUtf8; each of the three feeds the
 * next, so every text reaches putUtf8, where line ends are fixed.
 */
#include "fluid/diagnostics/diag_text.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "fluid/files/atomic_file.h"
#include "platform/max/interface.h"
#include "platform/win/files.h"
#include "platform/win/sysinfo.h"

namespace {
constexpr size_t kFormatChars = 65536;
}

void DiagText::put(const wchar_t* format, ...) {
    // One buffer per thread, allocated on the first call in that thread: kFormatChars characters
    // plus the terminator.
    static thread_local std::vector<wchar_t> buffer(kFormatChars + 1);
    va_list args;
    va_start(args, format);
    // vswprintf returns a negative count when the result does not fit the buffer or formatting
    // fails.
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return;  // a text past the limit is dropped whole rather than cut mid-line
    putWide(std::wstring_view(buffer.data(), size_t(n)));
}

void DiagText::putWide(std::wstring_view text) {
    putUtf8(wideToUtf8(text));
}

void DiagText::putUtf8(std::string_view bytes) {
    bytes_.reserve(bytes_.size() + bytes.size());
    for (char c : bytes) {
        // The check reads the last byte already stored, so a CR LF in the input, or a CR ending
        // one call followed by an LF starting the next, gets no second CR.
        if (c == '\n' && (bytes_.empty() || bytes_.back() != '\r')) bytes_.push_back('\r');
        bytes_.push_back(c);
    }
}

bool writeDiagFile(const std::filesystem::path& path, bool byteOrderMark,
                   const std::function<void(DiagText&)>& fill) {
    if (path.empty()) return false;
    AtomicFile f;
    // The file is opened before `fill` runs, so no text is built for a path that cannot be
    // created.
    if (!f.open(path)) return false;
    DiagText text;
    fill(text);
    if (byteOrderMark) f.write("\xEF\xBB\xBF", 3);
    f.write(text.bytes());
    return f.commit();
}

std::wstring pathText(const std::filesystem::path& path) {
    return utf8ToWide(path.string());
}

std::filesystem::path hostSceneFolder() {
    Interface* ip = GetCOREInterface();
    const MCHAR* file = ip ? ip->GetCurFilePath() : nullptr;
    if (!file || !*file) return {};
    // The scene's folder is the parent of the current file's full path.
    return widePath(file).parent_path();
}

std::filesystem::path temporaryFolder() {
    wchar_t buffer[kReportPathChars];
    const DWORD n = GetTempPathW(DWORD(kReportPathChars), buffer);
    // GetTempPathW returns the length without the terminator, or the size it needs when that is
    // larger than the buffer; both zero and too large give an empty path.
    if (n == 0 || n >= kReportPathChars) return {};
    return widePath(buffer);
}

std::filesystem::path reportPathIn(const std::filesystem::path& folder, const std::wstring& name,
                                   std::wstring_view extraSuffix) {
    auto fits = [&](const std::filesystem::path& p) {
        // The strict comparison keeps one character for the terminator.
        return pathText(p).size() + extraSuffix.size() < kReportPathChars;
    };
    if (!folder.empty()) {
        std::filesystem::path p = folder / widePath(name.c_str());
        if (fits(p)) return p;
    }
    const std::filesystem::path temp = temporaryFolder();
    if (temp.empty()) return {};
    std::filesystem::path p = temp / widePath(name.c_str());
    return fits(p) ? p : std::filesystem::path{};
}

const char* buildDate() {
    return __DATE__;
}
const char* buildTime() {
    return __TIME__;
}
