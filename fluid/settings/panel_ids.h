#pragma once
// The panel's control ids by name: one enumerator per row of panel_controls.def (sections have no
// id), valued with the row's window id. An unscoped enum in its own namespace, so a name reads
// ctl::FillAndReset and passes wherever a window id is taken.
#include <cstdint>

namespace ctl {

enum Id : int32_t {
#define PANEL_SECTION(caption)
#define PANEL_SLIDER(name, id, ...) name = id,
#define PANEL_CHECKBOX(name, id, ...) name = id,
#define PANEL_BUTTON(name, id, ...) name = id,
#define PANEL_LABEL(name, id, ...) name = id,
#define PANEL_LIST(name, id, ...) name = id,
#include "fluid/settings/panel_controls.def"
};

}  // namespace ctl
