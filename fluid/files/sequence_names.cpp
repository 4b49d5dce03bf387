/*
 * Builds the file names of a frame sequence from a user's path; every name it forms goes through
 * limited, so an over-long name comes back empty instead of cut.
 */
#include "fluid/files/sequence_names.h"

#include "platform/win/wide_text.h"

namespace {

size_t lastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

std::wstring limited(std::wstring name) {
    if (name.empty() || name.size() > kSequencePathMaxChars) return std::wstring();
    return name;
}

}  // namespace

std::wstring sequenceStem(const std::wstring& path) {
    const size_t sep = lastSeparator(path);
    const size_t dot = path.find_last_of(L'.');
    // A "." in a folder name is no extension: for "C:\a.b\clip", dot lies before sep and the path
    // is kept whole.
    if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) return path;
    return path.substr(0, dot);
}

std::wstring sequenceFramePath(const std::wstring& stem, int32_t frame, const wchar_t* extension) {
    if (!extension) return std::wstring();
    // "%04d" pads frame 7 to "_0007" but leaves 12345 as "_12345".
    return limited(formatWideString(L"%ls_%04d.%ls", stem.c_str(), int(frame), extension));
}

std::wstring layerFramePath(const std::wstring& stem, const wchar_t* layer, int32_t frame) {
    if (!layer) return std::wstring();
    return limited(formatWideString(L"%ls_%ls_%04d.prt", stem.c_str(), layer, int(frame)));
}

std::wstring pathFileName(const std::wstring& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}
