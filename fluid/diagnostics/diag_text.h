#pragma once
// The one text writer of the diagnostic log and the support report: lines formatted as wide text
// (explicit "%ls" for wide and "%hs" for narrow arguments), stored as UTF-8 with every line ending
// in CR LF, then written in one piece so that a failed write never leaves half a file behind.
//
// Line ends are made uniform as the text arrives: a lone LF becomes CR LF (texts from elsewhere,
// such as the event history, end their lines with LF only); a CR LF stays as it is.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/wide_text.h"

class DiagText {
public:
    // Formats like swprintf (texts up to 65,536 characters) and appends the result as UTF-8.
    void put(const wchar_t* format, ...);
    // Appends wide text as UTF-8.
    void putWide(std::wstring_view text);
    // Appends UTF-8 bytes.
    void putUtf8(std::string_view bytes);

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Writes a report to `path` (created, or replaced whole): opens the file first, and only when it
// can be created calls `fill` for the text, then writes it, with the UTF-8 byte-order mark first
// when `byteOrderMark`. False when the file cannot be created (then `fill` is not called) or
// written; an earlier file at the path is kept either way.
bool writeDiagFile(const std::filesystem::path& path, bool byteOrderMark,
                   const std::function<void(DiagText&)>& fill);

// A UTF-16 text field of the settings record as wide text (never read past its buffer).
template <size_t N>
std::wstring settingText(const char16_t (&buffer)[N]) {
    return utf16BufferToWide(buffer, N);
}

// The limit of a report path, terminator included, as the callers' buffers hold it.
constexpr size_t kReportPathChars = 260;

// The path as wide text (what a caller's path buffer receives).
std::wstring pathText(const std::filesystem::path& path);
// The folder of the scene file the host has open; empty without a host or a saved scene.
std::filesystem::path hostSceneFolder();
// The system's temporary folder.
std::filesystem::path temporaryFolder();
// `folder` / `name` when its text fits in kReportPathChars with its terminator (and, when
// `extraSuffix` is given, still fits with that appended), else the temporary folder / `name` when
// that fits, else an empty path.
std::filesystem::path reportPathIn(const std::filesystem::path& folder, const std::wstring& name,
                                   std::wstring_view extraSuffix = {});

// The date and time the plug-in was built, as "Mmm dd yyyy" and "hh:mm:ss".
const char* buildDate();
const char* buildTime();
