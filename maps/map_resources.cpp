/*
 * Serves the map plug-in's strings and its two rollout dialogs from tables held in code. mapString
 * scans a fixed array of id and text pairs. mapDialog builds each DialogTemplate once, on its
 * first call, from small item builders, and hands out pointers to those function-local statics.
 * Items are appended in visual order, top to bottom, and every spinner adds three items: its
 * label, its edit control and its spinner. Control ids are the only link to the parameters bound
 * to them, so renumbering a control here needs the same change where its parameter is defined.
 */
#include "maps/map_resources.h"

namespace pfxmap {

namespace {

struct StringEntry {
    int id;
    const MCHAR* text;
};

// Each combo's items must be a contiguous run of ids, because comboUI takes `count` strings
// starting at its first id. For example, the Ocean's comboUI(2001, 2100, 4) shows 2100..2103 as
// values 0..3, matching OceanOutput's order.
const StringEntry kStrings[] = {
    {101, L"PellimarFX Fluid Map"},
    {102, L"PellimarFX Ocean"},
    {200, L"Water"},
    {201, L"Foam / Whitewater"},
    {202, L"Lava / Molten"},
    {203, L"Snow"},
    {204, L"Sand"},
    {210, L"Color  (Diffuse / Base)"},
    {211, L"Bump"},
    {212, L"Displacement"},
    {213, L"Glow  (Self-Illumination)"},
    {214, L"Scatter  (Volumetric density)"},
    {215, L"Mask  (raw channel)"},
    {220, L"fBm  (soft turbulence - water, smoke)"},
    {221, L"Ridged  (cracks - lava crust, dried mud)"},
    {222, L"Ripple  (dunes - wind-blown sand)"},
    {223, L"Cellular  (plates - lava crust, foam)"},
    {224, L"Flow  (stretched - currents, molten flow)"},
    {230, L"Look A   (water: open / lava: cracked crust / sand: dunes)"},
    {231, L"Look B   (water: wind chop / lava: pahoehoe rope / sand: fine ripples)"},
    {232, L"Look C   (water: current / lava: a'a rubble / sand: coarse grain)"},
    {233, L"Look D   (water: foam-flecked / lava: fissured / sand: wet packed)"},
    {2100, L"Vector displacement  (xyz - crests lean)"},
    {2101, L"Height  (Displacement / Bump)"},
    {2102, L"Whitecaps  (foam mask)"},
    {2103, L"Normal  (bump, no displacement)"},
};

// Static texts and group boxes carry id -1. Input controls carry their own id and a null caption,
// except check boxes, which have both.
DialogItem label(const MCHAR* t) {
    return {DLG_LABEL, -1, t};
}
DialogItem group(const MCHAR* t) {
    return {DLG_GROUP, -1, t};
}
DialogItem combo(int id) {
    return {DLG_COMBO, id, nullptr};
}
DialogItem check(int id, const MCHAR* t) {
    return {DLG_CHECK, id, t};
}
DialogItem swatch(int id) {
    return {DLG_SWATCH, id, nullptr};
}
DialogItem mapButton(int id) {
    return {DLG_MAPBUTTON, id, nullptr};
}

// A labelled spinner pair: the label, the edit control and the spinner.
void spinner(std::vector<DialogItem>& v, const MCHAR* caption, int edit, int spin) {
    v.push_back(label(caption));
    v.push_back({DLG_EDIT, edit, nullptr});
    v.push_back({DLG_SPINNER, spin, nullptr});
}

// Builds the Fluid Map rollout, 217 by 368 dialog units. It has four combos (1001, 1060, 1002 and
// 1050), spinner pairs whose spinner id is its edit id plus one, two colour swatches and two map
// buttons.
DialogTemplate makeFluidMapDialog() {
    DialogTemplate d{IDD_FLUIDMAP, 217, 368, L"MS Shell Dlg", 8, {}};
    auto& v = d.items;
    v.push_back(label(L"Material:"));
    v.push_back(combo(1001));
    v.push_back(label(L"Look:"));
    v.push_back(combo(1060));
    v.push_back(label(L"Output:"));
    v.push_back(combo(1002));
    v.push_back(group(L"Channel"));
    spinner(v, L"Low:", 1010, 1011);
    spinner(v, L"High:", 1012, 1013);
    v.push_back(group(L"Procedural detail"));
    spinner(v, L"Amount:", 1020, 1021);
    spinner(v, L"Scale:", 1022, 1023);
    spinner(v, L"Octaves:", 1024, 1025);
    spinner(v, L"Animate:", 1026, 1027);
    spinner(v, L"Flow (x fluid velocity):", 1061, 1062);
    v.push_back(group(L"Output strength"));
    spinner(v, L"Bump:", 1030, 1031);
    spinner(v, L"Disp:", 1032, 1033);
    spinner(v, L"Glow:", 1034, 1035);
    v.push_back(check(1040, L"Use custom tint (override material ramp)"));
    v.push_back(label(L"Low:"));
    v.push_back(swatch(1041));
    v.push_back(label(L"High:"));
    v.push_back(swatch(1042));
    v.push_back(group(L"Pattern"));
    v.push_back(label(L"Type:"));
    v.push_back(combo(1050));
    spinner(v, L"Warp:", 1051, 1052);
    spinner(v, L"Contrast:", 1053, 1054);
    spinner(v, L"Close-up displace:", 1055, 1056);
    v.push_back(group(L"Sub-maps  (blended by the same mask)"));
    v.push_back(label(L"Dark:"));
    v.push_back(mapButton(1057));
    v.push_back(label(L"Bright:"));
    v.push_back(mapButton(1058));
    return d;
}

// Ids must match oceanMapParams; for example, the Height spinner's 2010 and 2011 are the edit and
// spinner ids given to oc_waveHeight.
DialogTemplate makeOceanDialog() {
    DialogTemplate d{IDD_OCEAN, 217, 268, L"MS Shell Dlg", 8, {}};
    auto& v = d.items;
    v.push_back(label(L"Output:"));
    v.push_back(combo(2001));
    v.push_back(group(L"Waves"));
    spinner(v, L"Height:", 2010, 2011);
    spinner(v, L"Size (wavelength):", 2012, 2013);
    spinner(v, L"Detail (octaves):", 2014, 2015);
    spinner(v, L"Falloff per octave:", 2016, 2017);
    spinner(v, L"Crest sharpness:", 2018, 2019);
    spinner(v, L"Speed:", 2020, 2021);
    spinner(v, L"Spread (fan):", 2022, 2023);
    spinner(v, L"Direction (deg):", 2024, 2025);
    v.push_back(group(L"Whitecaps  (foam where the surface folds)"));
    spinner(v, L"Amount:", 2030, 2031);
    spinner(v, L"Threshold:", 2032, 2033);
    spinner(v, L"Edge softness:", 2034, 2035);
    v.push_back(group(L"Output"));
    spinner(v, L"Vector scale:", 2036, 2037);
    // Its id 2026 sits among the wave ids, but it comes last on screen, because the position in
    // `items` sets the layout and the id does not.
    v.push_back(check(2026, L"World space  (off = object space)"));
    return d;
}

}  // namespace

// A linear search in which the first matching id wins. An unknown id yields null, so callers must
// handle a missing string.
const MCHAR* mapString(int id) {
    for (const StringEntry& e : kStrings)
        if (e.id == id) return e.text;
    return nullptr;
}

// Both templates are built on the first call, whichever id is asked for. Initialisation of
// function-local statics is thread-safe in C++, and the returned pointers stay valid afterwards.
const DialogTemplate* mapDialog(int id) {
    static const DialogTemplate fluid = makeFluidMapDialog();
    static const DialogTemplate ocean = makeOceanDialog();
    if (id == IDD_FLUIDMAP) return &fluid;
    if (id == IDD_OCEAN) return &ocean;
    return nullptr;
}

}  // namespace pfxmap
