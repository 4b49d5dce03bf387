#pragma once
// The texture-map plug-in's resources: its string table and the two rollout dialogs of the
// material editor (the Fluid Map's dialog 101 and the Ocean's dialog 102), described as data.
#include <vector>

#include "platform/max/max_types.h"

namespace pfxmap {

// Resource ids.
constexpr int IDS_FLUIDMAP_TITLE = 101;
constexpr int IDS_OCEAN_TITLE = 102;
constexpr int IDD_FLUIDMAP = 101;
constexpr int IDD_OCEAN = 102;

// The text of string `id`, or null when the table has none.
const MCHAR* mapString(int id);

enum DialogItemKind {
    DLG_LABEL,
    DLG_GROUP,
    DLG_COMBO,
    DLG_EDIT,     // a CustEdit of a spinner pair
    DLG_SPINNER,  // a SpinnerControl
    DLG_CHECK,
    DLG_SWATCH,     // a ColorSwatch
    DLG_MAPBUTTON,  // a CustButton map slot
};

struct DialogItem {
    DialogItemKind kind;
    int id;                // control id, -1 for static texts and groups
    const MCHAR* caption;  // label, group or check-box text; null for other controls
};

struct DialogTemplate {
    int id;
    int width, height;  // dialog units
    const MCHAR* font;
    int fontSize;
    std::vector<DialogItem> items;  // top to bottom
};

// The dialog template `id` (IDD_FLUIDMAP or IDD_OCEAN), or null.
const DialogTemplate* mapDialog(int id);

}  // namespace pfxmap
