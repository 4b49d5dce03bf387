#pragma once
// The plug-in library's module handle, stored at process attach and returned by every class
// descriptor's HInstance; and the library's DllMain, which the host calls after loading the
// library (process attach) and before unloading it (process detach).
#include "platform/max/plugin_api.h"
#include "platform/max/plugin_entry.h"  // DllMain
#include "platform/win/win_types.h"

HINSTANCE mapModuleHandle();
