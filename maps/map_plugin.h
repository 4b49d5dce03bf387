#pragma once
// Entry points of the texture-map plug-in library, exported by name and found by the host with
// dlsym: the description, the four class descriptors, the SDK version word, start and stop.
#include "platform/max/plugin_api.h"
#include "platform/max/plugin_entry.h"

// The host SDK generation this build is for: 2024, 2025, 2026 or 2027 (SDK majors 26 to 29).
// LibVersion returns that SDK's version word; nothing else differs between the builds.
#ifndef PFX_MAX_SDK_YEAR
#define PFX_MAX_SDK_YEAR 2027
#endif
static_assert(PFX_MAX_SDK_YEAR >= 2024 && PFX_MAX_SDK_YEAR <= 2027, "SDK year 2024..2027");

// Release number in the upper 16 bits, API number in bits 8-15, SDK revision 0 in the low byte.
constexpr ULONG mapSdkVersionWord(ULONG release, ULONG api) {
    return (release << 16) | (api << 8);
}
constexpr ULONG kMapSdkVersionWord = PFX_MAX_SDK_YEAR == 2024   ? mapSdkVersionWord(26000, 64)
                                     : PFX_MAX_SDK_YEAR == 2025 ? mapSdkVersionWord(27000, 66)
                                     : PFX_MAX_SDK_YEAR == 2026 ? mapSdkVersionWord(28000, 68)
                                                                : mapSdkVersionWord(29000, 70);
