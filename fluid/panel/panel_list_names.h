#pragma once
// The entries of the panel's drop-down lists: foam looks (ctl::FoamPresetList), the material
// library (ctl::MaterialLibraryList) and the channel inspector (ctl::ChannelList). The preset
// records behind the first two belong to the preset tables; the lists show these names in this
// order.
#include <array>
#include <cstddef>

constexpr size_t kFoamPresetCount = 11;
constexpr size_t kMaterialLibraryCount = 52;
constexpr size_t kInspectorChannelCount = 6;  // channels -1 (follow the colour mode), 0..4

extern const std::array<const wchar_t*, kFoamPresetCount> kFoamPresetNames;
extern const std::array<const wchar_t*, kMaterialLibraryCount> kMaterialLibraryNames;
extern const std::array<const wchar_t*, kInspectorChannelCount> kInspectorChannelNames;
