#pragma once
// The vocabulary of the settings rows. Every field of FluidSettings is declared once, as a row of
// fluid/settings/settings_rows.def; that file is expanded into the struct (fluid_settings.h), the
// offset asserts and the factory defaults (fluid_settings.cpp) and the field table
// (settings_fields.cpp). This header holds what those expansions share: the type and role words
// a row uses, the member type a row produces, and the checked write of a row's factory value.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// How a field's bytes are read: IEEE single, int32, a one-byte switch (0/1, stored as uint8_t so
// that a 2 in a scene comes back as 2), or a zero-terminated UTF-16 text buffer.
enum class SettingFieldType : uint8_t { Float32, Int32, Bool8, Utf16 };

// What writes the field, which decides how a scene load treats a stored value.
enum class SettingFieldRole : uint8_t {
    Setting,   // edited by the user (panel, presets, scene overrides): loaded as saved
    Request,   // one-shot request consumed by the next evaluation: never taken from a scene file
    Status,    // written back by the evaluation, the drawing or the panel: reset on load
    Reserved,  // kept for the layout; nothing reads it
};

namespace settings_rows {

// The C++ type of one element of a row.
template <SettingFieldType T>
using Element = std::conditional_t<
    T == SettingFieldType::Float32, float,
    std::conditional_t<T == SettingFieldType::Int32, int32_t,
                       std::conditional_t<T == SettingFieldType::Bool8, uint8_t, char16_t>>>;

// The member a row declares: the element itself for a count of 1, an array of `N` otherwise
// (a text is always an array: its count is the buffer's UTF-16 units).
template <SettingFieldType T, size_t N>
using Member = std::conditional_t<N == 1 && T != SettingFieldType::Utf16, Element<T>, Element<T>[N]>;

// The factory value of a measurement that survives applyFactoryDefaults: the row is not written.
struct KeptAcrossDefaults {};
inline constexpr KeptAcrossDefaults kKeptAcrossDefaults{};

// True when a row's factory value fits the row: `kKeptAcrossDefaults`; for a text, one u"..."
// literal that fits the buffer with its terminator; otherwise exactly `N` values, each a float
// literal for Float32 (so the stored bits are the literal's), an int literal for Int32, 0 or 1
// for Bool8. Evaluated at compile time for every row.
template <SettingFieldType T, size_t N, typename... V>
consteval bool factoryFits(const V&... values) {
    if constexpr (sizeof...(V) == 1 && (std::is_same_v<V, KeptAcrossDefaults> && ...)) {
        return true;
    } else if constexpr (T == SettingFieldType::Utf16) {
        if constexpr (sizeof...(V) != 1 || !(std::is_same_v<std::remove_extent_t<V>, char16_t> && ...)) {
            return false;
        } else {
            return ((std::extent_v<V> <= N) && ...);
        }
    } else if constexpr (sizeof...(V) != N) {
        return false;
    } else if constexpr (T == SettingFieldType::Float32) {
        return (std::is_same_v<V, float> && ...);
    } else if constexpr (T == SettingFieldType::Int32) {
        return (std::is_same_v<V, int> && ...);
    } else {
        if constexpr (!(std::is_same_v<V, int> && ...)) {
            return false;
        } else {
            return ((values == 0 || values == 1) && ...);
        }
    }
}

// Writes a row's factory value into its member (see factoryFits). A text writes its units and
// terminator only; the rest of the buffer keeps what it held.
template <typename M, typename... V>
constexpr void writeFactory(M& member, const V&... values) {
    if constexpr (sizeof...(V) == 1 && (std::is_same_v<V, KeptAcrossDefaults> && ...)) {
        // not written
    } else if constexpr (std::is_same_v<std::remove_extent_t<M>, char16_t>) {
        const auto& text = (values, ...);
        for (size_t i = 0; i < std::extent_v<std::remove_cvref_t<decltype(text)>>; ++i) member[i] = text[i];
    } else if constexpr (std::is_array_v<M>) {
        size_t i = 0;
        ((member[i++] = std::remove_extent_t<M>(values)), ...);
    } else {
        member = M(values...);
    }
}

}  // namespace settings_rows
