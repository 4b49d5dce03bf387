/*
 * Builds the field table at compile time from the rows of settings_rows.def, plus a range table
 * from setting_ranges, and rejects the build if either disagrees with the record. It then uses
 * both tables to set any record field from text. setSettingFieldFromText splits an optional
 * "[index]" from the name and finds the row through a hash map built on first use. It parses every
 * element into a scratch buffer and copies into the record only once all elements have parsed.
 * setSettingFromOutside adds a near-name suggestion, a read-only role check and a range check on a
 * copy of the record. The two extern "C" entry points apply the plain setter to settingsBlock()
 * and list the writable names for the host program.
 */
#include "fluid/settings/settings_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using T = SettingFieldType;
using R = SettingFieldRole;

// Builds a row; a type or count that does not match the member's size stops the build.
consteval SettingField makeField(const char* name, size_t offset, T type, uint32_t count, R role,
                                 size_t memberSize) {
    // A throw inside a consteval function fails the compile. For example, a Float32 row with count
    // 3 gives 12 bytes, so if the member were float[2] (8 bytes) the build would stop here.
    SettingField f{name, uint32_t(offset), type, count, role};
    if (f.byteSize() != memberSize) throw "field table row does not match the FluidSettings member";
    return f;
}

// The row's own offset is used; fluid_settings.cpp checks it against offsetof.
#define SETTING(name, type, count, offset, role, step, ...) \
    makeField(#name, offset, T::type, count, R::role, sizeof(FluidSettings::name)),
// Padding and reserved blocks expand to nothing, so they get no rows and findSettingFieldAt
// returns nullptr inside them.
#define SETTING_PADDING(offset, bytes)
#define SETTING_RESERVED(offset, bytes)

constexpr SettingField kFields[] = {
#include "fluid/settings/settings_rows.def"
};
static_assert(std::size(kFields) == kSettingFieldCount);

// The table must cover the record exactly: fields in order, no overlap, sizes that match the
// member types. Checked once at compile time.
constexpr bool tableMatchesRecord() {
    uint32_t end = 0;
    for (const SettingField& f : kFields) {
        // An offset below the previous field's end means either an overlap or rows out of order,
        // and findSettingFieldAt's binary search depends on the order. Gaps are allowed, because
        // padding takes none.
        if (f.offset < end) return false;
        if (f.offset + f.byteSize() > kFluidSettingsSize) return false;
        end = f.offset + f.byteSize();
    }
    return true;
}
static_assert(tableMatchesRecord());

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Strips spaces, tabs, CR and LF at both ends. Text that is all blanks becomes empty.
std::string_view trim(std::string_view v) {
    const char* blanks = " \t\r\n";
    size_t b = v.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = v.find_last_not_of(blanks);
    return v.substr(b, e - b + 1);
}

bool parseFloat(std::string_view v, float* out) {
    v = trim(v);
    // std::from_chars accepts neither a leading '+' nor leading blanks, so both are removed first.
    // A '+' alone leaves an empty view and is refused.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    // Read as a double, then rounded to the float: a number too small for a float is 0 (or its
    // nearest denormal), as the float arithmetic would make it; one too large is refused.
    double x = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (p != v.data() + v.size()) return false;
    // On result_out_of_range, from_chars leaves x unchanged, so strtod is run on the same text to
    // tell a zero result from a nonzero one.
    if (ec == std::errc::result_out_of_range) {
        // Beyond a double: an underflow reads as 0, an overflow is refused.
        const std::string text(v);
        x = std::strtod(text.c_str(), nullptr);
        if (x != 0.0) return false;
    } else if (ec != std::errc()) {
        return false;
    }
    // Catches values that fit a double but not a float. For example, "1e39" is finite as a double
    // but above the float maximum of about 3.4e38, so it is refused. "inf" and "nan" are refused
    // as well.
    if (!std::isfinite(x) || std::fabs(x) > double(std::numeric_limits<float>::max())) return false;
    *out = float(x);
    return true;
}

bool parseInt(std::string_view v, int32_t* out) {
    v = trim(v);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    int64_t x = 0;
    // The value is read into 64 bits so that an out-of-int32 number parses and is then refused at
    // the range check. For example, "-2147483649" fails the range check.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec != std::errc() || p != v.data() + v.size()) return false;
    if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) return false;
    *out = int32_t(x);
    return true;
}

bool parseBool(std::string_view v, uint8_t* out) {
    v = trim(v);
    // The match is case-sensitive, and no '+' is stripped: "True" and "+1" are refused.
    if (v == "1" || v == "true") {
        *out = 1;
    } else if (v == "0" || v == "false") {
        *out = 0;
    } else {
        return false;
    }
    return true;
}

// Strict UTF-8 to UTF-16: rejects overlong forms, surrogates, values above U+10FFFF and cut
// sequences.
bool utf8ToUtf16(std::string_view in, std::u16string* out) {
    out->clear();
    size_t i = 0;
    while (i < in.size()) {
        uint32_t c = uint8_t(in[i]);
        int extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Refuses a sequence whose last continuation byte would lie past the end. For example, a
        // three-byte lead at index 5 of a 7-byte string gives 5 + 2 >= 7.
        if (i + size_t(extra) >= in.size()) return false;  // cut sequence
        for (int k = 1; k <= extra; ++k) {
            uint8_t b = uint8_t(in[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms. For example, C0 80 decodes to 0, which is below
        // 0x80.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000
        // gives 0xF600, which yields the units 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += size_t(extra) + 1;
    }
    return true;
}

// Splits a list of numbers at commas and blanks.
std::vector<std::string_view> splitList(std::string_view v) {
    std::vector<std::string_view> items;
    size_t i = 0;
    // Runs of separators are skipped together, so "1,,2" gives two items and never an empty one.
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ',' || v[i] == ' ' || v[i] == '\t')) ++i;
        size_t b = i;
        while (i < v.size() && v[i] != ',' && v[i] != ' ' && v[i] != '\t') ++i;
        if (i > b) items.push_back(v.substr(b, i - b));
    }
    return items;
}

// Parses one element of a numeric field into its 1 or 4 little-endian bytes.
bool parseElement(const SettingField& f, std::string_view v, uint8_t* out) {
    // The caller must supply room for 4 bytes. A text field has no element form here and always
    // fails.
    switch (f.type) {
        case T::Float32: {
            float x;
            if (!parseFloat(v, &x)) return false;
            std::memcpy(out, &x, 4);
            return true;
        }
        case T::Int32: {
            int32_t x;
            if (!parseInt(v, &x)) return false;
            std::memcpy(out, &x, 4);
            return true;
        }
        case T::Bool8:
            return parseBool(v, out);
        case T::Utf16:
            break;
    }
    return false;
}

const char* typeWord(SettingFieldType t) {
    switch (t) {
        case T::Float32:
            return "a finite number";
        case T::Int32:
            return "a whole number within 32 bits";
        case T::Bool8:
            return "0, 1, true or false";
        case T::Utf16:
            return "UTF-8 text";
    }
    return "";
}

// Edit distance between two names, ignoring case; stops counting past `limit`.
size_t nameDistance(std::string_view a, std::string_view b, size_t limit) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    // When the lengths differ by more than limit, the result is limit + 1 and the table is not
    // built. Otherwise the full distance is computed with one rolling row. For example, "gravty"
    // against "gravity" gives 1.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// A number as a range bound is written: integers without a fraction, others in the shortest form.
std::string boundText(double v) {
    char buf[40];
    // Whole numbers below 1e15 print without a fraction, for example 2.0 as "2". Others print with
    // up to seven significant digits, for example 0.25 as "0.25".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.7g", v);
    return buf;
}

// True when every element of the field `f` as stored in `bytes` lies within `r`; else the first
// offending element's text in `bad`.
bool withinRange(const SettingField& f, const SettingRange& r, const uint8_t* bytes, std::string* bad) {
    for (uint32_t i = 0; i < f.count; ++i) {
        double v = 0;
        if (f.type == T::Float32) {
            float x;
            std::memcpy(&x, bytes + 4 * i, 4);
            // Float elements are compared against the bounds rounded to float. Without the
            // rounding, a typed 0.1 (0.1f, slightly above the double 0.1) would fall outside a
            // maximum of 0.1.
            if (x >= float(r.min) && x <= float(r.max)) continue;
            v = x;
        } else {
            int32_t x;
            std::memcpy(&x, bytes + 4 * i, 4);
            if (double(x) >= r.min && double(x) <= r.max) continue;
            v = x;
        }
        *bad = boundText(v);
        return false;
    }
    return true;
}

}  // namespace

std::string quoteSettingValue(std::string_view value) {
    constexpr size_t kMaxQuoted = 40;
    size_t cut = 0, chars = 0;
    // Counts characters by their lead bytes and steps over UTF-8 continuation bytes, so the cut
    // never splits a character. A 45-character ASCII value keeps 40 characters and ends with
    // "...".
    while (cut < value.size() && chars < kMaxQuoted) {
        ++cut;
        while (cut < value.size() && (uint8_t(value[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
        ++chars;
    }
    std::string quoted = "\"";
    quoted.append(value.substr(0, cut));
    quoted += cut < value.size() ? "...\"" : "\"";
    return quoted;
}

namespace {

static_assert(setting_ranges::slidersEditDistinctFields());

// The number of ranges: the stated rows, then each slider's field that no stated row names.
consteval size_t rangeCount() {
    using namespace setting_ranges;
    // Must count with the same condition buildRanges uses to fill, so the array size matches the
    // number of entries written.
    size_t n = std::size(kStated);
    for (const SliderRow& s : kSliders)
        if (s.field.name && !isStated(s.field.name)) ++n;
    return n;
}

consteval std::array<SettingRange, rangeCount()> buildRanges() {
    using namespace setting_ranges;
    std::array<SettingRange, rangeCount()> out{};
    size_t n = 0;
    // Stated rows come first. A slider adds a range only for a field that no stated row names, so
    // findSettingRange's first match is the stated one.
    for (const SettingRange& r : kStated) out[n++] = r;
    for (const SliderRow& s : kSliders)
        if (s.field.name && !isStated(s.field.name)) out[n++] = sliderRange(s);
    return out;
}

constexpr std::array<SettingRange, rangeCount()> kRangeTable = buildRanges();

}  // namespace

std::span<const SettingRange> settingRangeTable() {
    return kRangeTable;
}

const SettingRange* findSettingRange(std::string_view name) {
    for (const SettingRange& r : kRangeTable)
        if (name == r.name) return &r;
    return nullptr;
}

bool setSettingFromOutside(FluidSettings& s, const char* name, const char* value, std::string* error) {
    if (!name || !value) {
        setError(error, "missing setting name or value");
        return false;
    }
    std::string_view base = trim(name);
    // The index is dropped only for the lookup. The full name, index included, is passed on to
    // setSettingFieldFromText.
    base = base.substr(0, base.find('['));
    const SettingField* f = findSettingField(base);
    if (!f) {
        std::string text = "unknown setting ";
        text += quoteSettingValue(base);
        const SettingField* nearest = nullptr;
        // Suggestions may differ by at most max(2, length / 3) edits; for example, a 12-character
        // name allows 4. Each closer match then narrows the limit.
        size_t best = std::max<size_t>(2, base.size() / 3);
        for (const SettingField& c : kFields) {
            if (c.role == R::Reserved) continue;
            size_t d = nameDistance(base, c.name, best);
            // A candidate must beat the current best strictly, so on a tie the earlier row in the
            // table is kept. Reserved rows are never suggested.
            if (d <= best && (!nearest || d < best)) nearest = &c, best = d;
        }
        if (nearest) text += std::string("; did you mean \"") + nearest->name + "\"?";
        setError(error, text);
        return false;
    }
    if (f->role == R::Status || f->role == R::Reserved) {
        std::string text = "\"";
        text += f->name;
        text += "\" is read-only: ";
        text += f->role == R::Status ? "a status value the plug-in writes itself"
                                     : "a reserved word of the record";
        setError(error, text);
        return false;
    }
    // Only Setting rows have ranges. Requests, switches and texts go straight to the plain setter
    // with no range check.
    const SettingRange* r = f->role == R::Setting ? findSettingRange(f->name) : nullptr;
    if (!r) return setSettingFieldFromText(s, name, value, error);
    // Parse into a copy, check the range there, and only then write the record.
    FluidSettings copy = s;
    if (!setSettingFieldFromText(copy, name, value, error)) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&copy) + f->offset;
    std::string bad;
    if (!withinRange(*f, *r, bytes, &bad)) {
        std::string text = "\"";
        text += trim(name);
        text += "\" = " + bad + " is outside " + boundText(r->min) + " .. " + boundText(r->max);
        setError(error, text);
        return false;
    }
    // Only the field's own bytes are taken from the copy; the rest of the record keeps its values.
    std::memcpy(reinterpret_cast<uint8_t*>(&s) + f->offset, bytes, f->byteSize());
    return true;
}

namespace {
constexpr bool rangesAreOrdered() {
    for (const SettingRange& r : kRangeTable)
        if (!(r.min <= r.max)) return false;
    return true;
}
static_assert(rangesAreOrdered());
}  // namespace

std::span<const SettingField> settingFieldTable() {
    return kFields;
}

const SettingField* findSettingField(std::string_view name) {
    // The rows by name, built once: the preset reader, the scene files and the panel look names
    // up per line and per control, and a walk over every row for each was most of their time.
    static const std::unordered_map<std::string_view, const SettingField*> byName = [] {
        std::unordered_map<std::string_view, const SettingField*> m;
        m.reserve(std::size(kFields));
        // emplace does not overwrite an existing key, so a later row with the same name is never
        // found.
        for (const SettingField& f : kFields) m.emplace(f.name, &f);  // the first row of a name wins
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

const SettingField* findSettingFieldAt(uint32_t offset) {
    // kFields is in offset order (tableMatchesRecord).
    const SettingField* f = std::lower_bound(std::begin(kFields), std::end(kFields), offset,
                                             [](const SettingField& a, uint32_t o) { return a.offset < o; });
    return f != std::end(kFields) && f->offset == offset ? f : nullptr;
}

bool setSettingFieldFromText(FluidSettings& s, const char* name, const char* value, std::string* error) {
    if (!name || !value) {
        setError(error, "missing setting name or value");
        return false;
    }
    std::string_view full = trim(name);
    std::string_view base = full;
    long index = -1;
    size_t open = full.find('[');
    if (open != std::string_view::npos) {
        std::string_view idx = full.substr(open + 1);
        // Needs at least a digit and a closing ']'. For example, "x[]" and "x[2]y" are malformed.
        if (idx.size() < 2 || idx.back() != ']') {
            setError(error, "malformed setting name \"" + std::string(full) + "\"");
            return false;
        }
        idx.remove_suffix(1);
        auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), index);
        // Also refuses a negative index such as "x[-1]" and trailing characters such as "x[2 ]".
        if (ec != std::errc() || p != idx.data() + idx.size() || index < 0) {
            setError(error, "malformed setting name \"" + std::string(full) + "\"");
            return false;
        }
        base = full.substr(0, open);
    }
    const SettingField* f = findSettingField(base);
    if (!f) {
        setError(error, "unknown setting \"" + std::string(base) + "\"");
        return false;
    }
    const std::string label(full);
    uint8_t* dst = reinterpret_cast<uint8_t*>(&s) + f->offset;

    if (f->type == T::Utf16) {
        if (index >= 0) {
            setError(error, "setting \"" + label + "\" is a text and takes no index");
            return false;
        }
        std::u16string text;
        if (!utf8ToUtf16(value, &text)) {
            setError(error, "setting \"" + label + "\" needs valid UTF-8 text");
            return false;
        }
        // A zero unit would end the stored text early, so it is refused rather than cut.
        if (text.find(u'\0') != std::u16string::npos) {
            setError(error, "setting \"" + label + "\" cannot hold a zero character");
            return false;
        }
        // The count includes the terminator: a 64-unit buffer holds 63 units. A character outside
        // the BMP uses two.
        if (text.size() + 1 > f->count) {
            setError(error, "\"" + label + "\" is too long: at most " + std::to_string(f->count - 1) +
                                " UTF-16 units");
            return false;
        }
        text.push_back(u'\0');
        // Only the text and its terminator are written; the rest of the buffer keeps its earlier
        // units.
        std::memcpy(dst, text.data(), text.size() * 2);
        return true;
    }

    const uint32_t es = f->elementSize();
    if (index >= 0) {
        // A single-element field refuses any index, even [0].
        if (f->count == 1 || uint32_t(index) >= f->count) {
            setError(error, "setting \"" + label + "\": index out of range (" + std::string(f->name) +
                                " has " + std::to_string(f->count) +
                                (f->count == 1 ? " element)" : " elements)"));
            return false;
        }
        uint8_t bytes[4];
        if (!parseElement(*f, value, bytes)) {
            setError(error, "setting \"" + label + "\" needs " + typeWord(f->type) + ", got " +
                                quoteSettingValue(value));
            return false;
        }
        // An indexed write changes only that element; the other elements keep their values.
        std::memcpy(dst + uint32_t(index) * es, bytes, es);
        return true;
    }

    std::vector<std::string_view> items =
        f->count == 1 ? std::vector<std::string_view>{std::string_view(value)} : splitList(value);
    if (items.size() != f->count) {
        setError(error, "setting \"" + label + "\" needs " + std::to_string(f->count) + " values, got " +
                            std::to_string(items.size()));
        return false;
    }
    // Elements are parsed into a scratch buffer, so a bad element at any position leaves the
    // record untouched.
    std::vector<uint8_t> bytes(f->byteSize());
    for (uint32_t i = 0; i < f->count; ++i) {
        if (!parseElement(*f, items[i], bytes.data() + i * es)) {
            setError(error, "setting \"" + label + "\" needs " + typeWord(f->type) + ", got " +
                                quoteSettingValue(items[i]));
            return false;
        }
    }
    std::memcpy(dst, bytes.data(), bytes.size());
    return true;
}

extern "C" int pfxSetSettingByName(const char* name, const char* value) {
    // No error text is kept: the caller sees only 1 or 0.
    return setSettingFieldFromText(settingsBlock(), name, value, nullptr) ? 1 : 0;
}

extern "C" int pfxWritableSettingName(int index, char* out, int capacity) {
    const std::span<const SettingField> table = settingFieldTable();
    if (index < 0 || size_t(index) >= table.size()) return -1;
    const SettingField& f = table[size_t(index)];
    // Status and reserved rows answer 0 here, while -1 is kept for an index past the table's end.
    if (f.role != SettingFieldRole::Setting && f.role != SettingFieldRole::Request) return 0;
    const size_t n = std::strlen(f.name);
    // The name needs its terminator too: a 10-character name needs a capacity of at least 11. A
    // null out or a capacity of zero or less also gives 0.
    if (!out || capacity <= 0 || n + 1 > size_t(capacity)) return 0;
    std::memcpy(out, f.name, n + 1);
    return 1;
}
