#pragma once
// Names of the files of a frame sequence: the stem of a user's path, "<stem>_0007.pel" frames and
// "<stem>_foam_0007.prt" layers. Both "\" and "/" separate folders, so a "." in a folder name
// never starts an extension. A name longer than kSequencePathMaxChars is refused (an empty
// result), never cut: a shortened name would write or read some other file.
#include <cstddef>
#include <cstdint>
#include <string>

// Longest sequence file path in characters; the cache playback forms the same names in buffers
// of 260 characters (terminator included).
constexpr size_t kSequencePathMaxChars = 259;

// The path without the extension of its file name: everything from the last "." that follows the
// last separator is cut. A file name without "." is kept whole.
std::wstring sequenceStem(const std::wstring& path);

// "<stem>_<frame>.<extension>" with the frame zero-padded to at least four digits ("%04d"); empty
// when the result would be longer than kSequencePathMaxChars.
std::wstring sequenceFramePath(const std::wstring& stem, int32_t frame, const wchar_t* extension);

// "<stem>_<layer>_<frame>.prt" (frame as above); empty when too long.
std::wstring layerFramePath(const std::wstring& stem, const wchar_t* layer, int32_t frame);

// The part of a path after its last separator (the whole path when it has none).
std::wstring pathFileName(const std::wstring& path);
