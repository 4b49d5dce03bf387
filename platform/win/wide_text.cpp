/*
 * Converts text between wide strings, UTF-8 bytes and UTF-16 units one code point at a time, and
 * formats wide text into bounded buffers. Invalid code points become U+FFFD before encoding:
 * sanitize does this on the wide side, and the decoders check their own results. The encoders
 * therefore only see valid scalar values. The buffer helpers build on the converters:
 * copyToUtf16Buffer encodes the whole text before cutting it, and formatWide formats into a
 * growing scratch buffer before handing the result to copyToWideBuffer.
 */
#include "platform/win/wide_text.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Longest text the formatting helpers produce; vswprintf cannot tell a short buffer from an
// encoding error, so a format that still fails at this size counts as failed.
constexpr size_t kMaxFormatted = size_t(1) << 16;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// One code point of a wide text (UTF-32 here); invalid values become U+FFFD.
char32_t sanitize(wchar_t w) {
    // Going through the unsigned type first stops a negative wchar_t from sign-extending, so it
    // becomes a value above 0x10FFFF and is replaced.
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
    if (c > 0x10FFFF || isSurrogate(c)) return kReplacement;
    return c;
}

// Example: U+00E9 takes the two-byte branch, giving 0xC0 | (0xE9 >> 6) = 0xC3 and then 0x80 |
// (0xE9 & 0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        // Example: U+1F600 less 0x10000 is 0xF600. Its top ten bits give 0xD800 + 0x3D = 0xD83D,
        // and its low ten bits give 0xDC00 + 0x200 = 0xDE00.
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) appendUtf8(out, sanitize(w));
    return out;
}

std::wstring utf8ToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0, n = bytes.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        char32_t c;
        int extra;
        char32_t minValue;
        // The lead byte fixes the sequence length and the smallest value that length may encode. A
        // stray continuation byte, or a lead of 0xF8 and up, becomes one U+FFFD and uses one byte.
        if (b < 0x80) {
            out.push_back(wchar_t(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1, minValue = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2, minValue = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3, minValue = 0x10000;
        } else {
            out.push_back(wchar_t(kReplacement));
            ++i;
            continue;
        }
        size_t j = 1;
        bool ok = true;
        for (; j <= size_t(extra); ++j) {
            // j stops on the first byte that is missing or is not a continuation. Example: E2 82
            // 41 stops at j = 2 and emits U+FFFD; 0x41 is then read again as a lead byte, giving
            // 'A'.
            if (i + j >= n || (static_cast<unsigned char>(bytes[i + j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + j]) & 0x3F);
        }
        if (!ok) {
            // Skip the lead byte and the continuation bytes that were valid.
            out.push_back(wchar_t(kReplacement));
            i += j;
            continue;
        }
        // Example: C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so both bytes
        // yield one U+FFFD. Leads F5 to F7 pass the pattern test but decode above 0x10FFFF, so
        // they are replaced here.
        if (c < minValue || c > 0x10FFFF || isSurrogate(c)) c = kReplacement;  // overlong or invalid
        out.push_back(wchar_t(c));
        i += size_t(extra) + 1;
    }
    return out;
}

std::u16string wideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) appendUtf16(out, sanitize(w));
    return out;
}

std::wstring utf16ToWide(std::u16string_view units) {
    std::wstring out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else if (isSurrogate(u)) {
            out.push_back(wchar_t(kReplacement));
        } else {
            out.push_back(wchar_t(u));
        }
    }
    return out;
}

std::wstring utf16BufferToWide(const char16_t* buffer, size_t capacity) {
    if (!buffer) return std::wstring();
    size_t n = 0;
    while (n < capacity && buffer[n] != 0) ++n;
    return utf16ToWide(std::u16string_view(buffer, n));
}

bool copyToUtf16Buffer(std::wstring_view text, char16_t* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    std::u16string units = wideToUtf16(text);
    size_t n = units.size();
    bool fits = n < capacity;
    if (!fits) {
        // Example: "a" followed by U+1F600 is three units. With capacity 3 it does not fit and n
        // becomes 2. The unit before the cut is a high half, so only "a" is written and false is
        // returned.
        n = capacity - 1;
        // Never keep the high half of a pair whose low half was cut away.
        if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
    }
    for (size_t i = 0; i < n; ++i) out[i] = units[i];
    out[n] = 0;
    return fits;
}

bool copyToWideBuffer(std::wstring_view text, wchar_t* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    // With capacity 1 only the terminator is written, and the result is true only for an empty
    // text.
    size_t n = text.size() < capacity ? text.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
    return n == text.size();
}

int formatWide(wchar_t* out, size_t capacity, const wchar_t* format, ...) {
    if (!out || capacity == 0) return -1;
    // Clearing the first character up front leaves an empty string on every failure that returns
    // before the final copy.
    out[0] = 0;
    if (!format) return -1;
    // vswprintf returns -1 both on an encoding error and when the text does not fit; the
    // full length tells the two apart.
    va_list args;
    va_start(args, format);
    std::wstring full;
    {
        // Each vswprintf attempt consumes a va_list, so every try works on a fresh copy of `copy`,
        // and `args` is ended on every exit path.
        va_list copy;
        va_copy(copy, args);
        std::vector<wchar_t> buf(256);
        for (;;) {
            va_list again;
            va_copy(again, copy);
            int r = std::vswprintf(buf.data(), buf.size(), format, again);
            va_end(again);
            if (r >= 0) {
                full.assign(buf.data(), size_t(r));
                break;
            }
            // The buffer grows through 256, 1024, 4096, 16384 and 65536 characters; a failure at
            // 65536 ends the attempt.
            if (buf.size() >= kMaxFormatted) {  // a format error, not a short buffer
                va_end(copy);
                va_end(args);
                return -1;
            }
            buf.resize(buf.size() * 4);
        }
        va_end(copy);
    }
    va_end(args);
    bool fits = copyToWideBuffer(full, out, capacity);
    // When the formatted text is longer than capacity - 1, out keeps the cut text and the call
    // reports -1.
    return fits ? int(full.size()) : -1;
}

std::wstring formatWideString(const wchar_t* format, ...) {
    if (!format) return std::wstring();
    va_list args;
    va_start(args, format);
    std::vector<wchar_t> buf(256);
    std::wstring result;
    for (;;) {
        va_list again;
        va_copy(again, args);
        int r = std::vswprintf(buf.data(), buf.size(), format, again);
        va_end(again);
        if (r >= 0) {
            result.assign(buf.data(), size_t(r));
            break;
        }
        if (buf.size() >= kMaxFormatted) break;
        buf.resize(buf.size() * 4);
    }
    va_end(args);
    return result;
}
