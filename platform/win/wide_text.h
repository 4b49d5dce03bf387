// Conversions between the text encodings that meet at the platform boundary, and the bounded
// wide formatting helper.
//
// In code, text is `wchar_t` (32-bit here, 16-bit on Windows). Records that belong to a file
// format or to the settings block hold UTF-16 in `char16_t` buffers, files and the C library
// want UTF-8 bytes. These helpers are the one place where text crosses between them:
// - malformed input (a lone surrogate, an invalid UTF-8 sequence, a code point above U+10FFFF)
//   becomes U+FFFD, never a crash or a silently dropped tail;
// - bounded copies cut at a whole character (never half a surrogate pair) and always leave a
//   terminating zero; they report whether everything fitted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 bytes of a wide text.
std::string wideToUtf8(std::wstring_view text);
// Wide text of UTF-8 bytes.
std::wstring utf8ToWide(std::string_view bytes);

// UTF-16 units of a wide text (characters above U+FFFF become surrogate pairs).
std::u16string wideToUtf16(std::wstring_view text);
// Wide text of UTF-16 units.
std::wstring utf16ToWide(std::u16string_view units);
// Wide text of a zero-terminated UTF-16 buffer of `capacity` units; reads at most `capacity`
// units, so a buffer without a terminator is still read safely.
std::wstring utf16BufferToWide(const char16_t* buffer, size_t capacity);

// Writes `text` into the UTF-16 buffer `out` of `capacity` units (terminator included), cut at
// a whole character when it does not fit. Returns true when the whole text fitted. A null
// buffer or a capacity of 0 writes nothing and returns false.
bool copyToUtf16Buffer(std::wstring_view text, char16_t* out, size_t capacity);

// Writes `text` into the wide buffer `out` of `capacity` characters (terminator included), cut
// when it does not fit. Returns true when the whole text fitted.
bool copyToWideBuffer(std::wstring_view text, wchar_t* out, size_t capacity);

// Formats like swprintf into `out` of `capacity` characters (terminator included). Wide
// arguments are "%ls", narrow ones "%hs" or "%s" (the C library's meaning). Returns the length
// written, or -1 when the text did not fit (then `out` holds the cut text, still terminated) or
// the format failed (then `out` is empty). Texts are limited to 65,536 characters.
int formatWide(wchar_t* out, size_t capacity, const wchar_t* format, ...);

// The same into a std::wstring (empty when the format fails or the text passes 65,536
// characters).
std::wstring formatWideString(const wchar_t* format, ...);
