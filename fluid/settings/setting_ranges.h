#pragma once
// The valid range of every writable number of the settings record, derived at compile time from
// one table: the control table's sliders (panel_controls.def: a slider's range is its trackbar's
// end positions as values) and, for the fields without a slider or whose valid range is not the
// slider's, the stated rows of settings_ranges.def (a stated row wins over the slider).
//
// A value written from outside the plug-in must lie within its field's range (settings_fields.h);
// code that holds a setting's value to its range clamps with clampToRange, never with restated
// bounds, so a changed slider changes every clamp with it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_ids.h"

// The range of a number field; an array's range holds for each element.
struct SettingRange {
    const char* name;  // the field's name; nullptr: no range
    double min, max;
};

namespace setting_ranges {

// What a slider's binding tells about its field.
struct BoundField {
    const char* name = nullptr;
    bool isFloat = false;
};
template <typename Member>
consteval BoundField boundField(const char* name) {
    return BoundField{name, std::is_same_v<Member, float>};
}

// One slider of the control table, as its range needs it.
struct SliderRow {
    int32_t id;
    BoundField field;
    int32_t minPos, maxPos;
    float scale, offset;
};

constexpr double powerOfTen(int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i) p *= 10.0;
    return p;
}

// `v` at seven significant digits, the precision of the float a slider stores: 5 positions of
// 0.01 give 0.05, not the 0.0499999989 of the float scale's binary value. The same double as
// printing "%.7g" and reading it back for the magnitudes sliders take: the digits are rounded in
// extended precision, and the one division or product by a power of ten (exact up to 1e22)
// rounds once. A test holds every slider's ends to the printed form.
constexpr double roundedEnd(double v) {
    if (v == 0.0) return 0.0;
    const bool negative = v < 0.0;
    const long double a = negative ? -(long double)v : (long double)v;
    int e = 0;  // floor(log10(a))
    while (a >= (long double)powerOfTen(e + 1)) ++e;
    while (e > -300 && a < 1.0L / (long double)powerOfTen(-e)) --e;
    const int k = 6 - e;
    const long double scaled = k >= 0 ? a * (long double)powerOfTen(k) : a / (long double)powerOfTen(-k);
    long double n = (long double)(int64_t)scaled;
    const long double frac = scaled - n;
    if (frac > 0.5L || (frac == 0.5L && int64_t(n) % 2 != 0)) n += 1.0L;
    const double digits = double(n);
    const double r = k >= 0 ? digits / powerOfTen(k) : digits * powerOfTen(-k);
    return negative ? -r : r;
}

// The range of a slider's field: a float field's ends are position x scale + offset at seven
// digits; an int field's position x scale (at least 1), held within what an int32 setting takes.
// A negative scale (Gravity) turns the ends around.
constexpr SettingRange sliderRange(const SliderRow& r) {
    constexpr double kIntSettingLimit = 2100000000.0;
    double a = 0, b = 0;
    if (r.field.isFloat) {
        a = roundedEnd(double(r.scale) * r.minPos + double(r.offset));
        b = roundedEnd(double(r.scale) * r.maxPos + double(r.offset));
    } else {
        const double m = r.scale > 1.0f ? double(r.scale) : 1.0;
        a = r.minPos * m, b = r.maxPos * m;
        a = a < -kIntSettingLimit ? -kIntSettingLimit : a > kIntSettingLimit ? kIntSettingLimit : a;
        b = b < -kIntSettingLimit ? -kIntSettingLimit : b > kIntSettingLimit ? kIntSettingLimit : b;
    }
    return SettingRange{r.field.name, a < b ? a : b, a < b ? b : a};
}

// The stated rows.
inline constexpr SettingRange kStated[] = {
#define SETTING_RANGE(name, lo, hi) SettingRange{#name, double(lo), double(hi)},
#include "fluid/settings/settings_ranges.def"
};

// Every slider of the control table, in table order.
inline constexpr SliderRow kSliders[] = {
#define FIELD(f) boundField<decltype(FluidSettings::f)>(#f)
#define NO_FIELD \
    BoundField {}
#define PANEL_SECTION(caption)
#define PANEL_SLIDER(name, id, caption, minPos, maxPos, scale, format, offset, binding) \
    SliderRow{id, binding, minPos, maxPos, scale, offset},
#define PANEL_CHECKBOX(name, id, ...)
#define PANEL_BUTTON(name, id, caption)
#define PANEL_LABEL(name, id, caption)
#define PANEL_LIST(name, id, ...)
#include "fluid/settings/panel_controls.def"
#undef FIELD
#undef NO_FIELD
};

// Whether two field names are equal (cheap at compile time: most differ at the first letter).
constexpr bool sameName(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// True when a stated row names the field.
constexpr bool isStated(const char* name) {
    for (const SettingRange& r : kStated)
        if (sameName(name, r.name)) return true;
    return false;
}

// No two sliders edit one field, so every field has at most one slider's range.
consteval bool slidersEditDistinctFields() {
    for (size_t i = 0; i < std::size(kSliders); ++i)
        for (size_t j = 0; j < i; ++j)
            if (kSliders[i].field.name && kSliders[j].field.name &&
                sameName(kSliders[i].field.name, kSliders[j].field.name))
                return false;
    return true;
}

// The range of the field called `name`: its stated row, else its slider's; no range otherwise.
constexpr SettingRange rangeOfField(const char* name) {
    for (const SettingRange& r : kStated)
        if (sameName(name, r.name)) return r;
    for (const SliderRow& s : kSliders)
        if (s.field.name && sameName(name, s.field.name)) return sliderRange(s);
    return SettingRange{nullptr, 0, 0};
}

// The range of the field slider `id` edits; no range for another id or a slider without a field.
constexpr SettingRange rangeOfControl(int32_t id) {
    for (const SliderRow& s : kSliders)
        if (s.id == id && s.field.name) return rangeOfField(s.field.name);
    return SettingRange{nullptr, 0, 0};
}

}  // namespace setting_ranges

// The range of the setting slider `id` edits, known at compile time.
template <ctl::Id id>
inline constexpr SettingRange kControlRange = setting_ranges::rangeOfControl(id);

// `v` held within the range of the setting slider `id` edits. A float that is not a number gives
// the range's lower end (as the device maths' clamp does), so no NaN passes a clamp; an int
// compares with the range's ends converted to its type.
template <ctl::Id id, typename V>
constexpr V clampToRange(V v) {
    constexpr SettingRange r = kControlRange<id>;
    static_assert(r.name != nullptr, "clampToRange: the control edits no ranged setting");
    static_assert(std::is_arithmetic_v<V>);
    const V lo = V(r.min), hi = V(r.max);
    if constexpr (std::is_floating_point_v<V>)
        return v > lo ? (v < hi ? v : hi) : lo;
    else
        return v < lo ? lo : (hi < v ? hi : v);
}

// `v` held at or above the lower end of the range of the setting slider `id` edits, where only
// that end bounds the value (a float that is not a number gives the end).
template <ctl::Id id, typename V>
constexpr V clampToRangeMin(V v) {
    constexpr SettingRange r = kControlRange<id>;
    static_assert(r.name != nullptr, "clampToRangeMin: the control edits no ranged setting");
    const V lo = V(r.min);
    return v > lo ? v : lo;
}

// `v` held at or below the upper end of the range of the setting slider `id` edits.
template <ctl::Id id, typename V>
constexpr V clampToRangeMax(V v) {
    constexpr SettingRange r = kControlRange<id>;
    static_assert(r.name != nullptr, "clampToRangeMax: the control edits no ranged setting");
    const V hi = V(r.max);
    return hi < v ? hi : v;
}
