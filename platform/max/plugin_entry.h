#pragma once
// The entry points a plug-in module exports by name for the host: the host loads the module, calls
// DllMain with the attach reason (as the Windows loader would), LibInitialize, reads the class
// descriptors through LibNumberClasses and LibClassDesc, and at the end calls LibShutdown and
// DllMain with the detach reason. Each plug-in defines them (CanAutoDefer and LibInitialize and
// LibShutdown are optional); declared once here, so a definition of another signature does not
// compile, and the host takes them from a loaded module as pointers of the declared types.
#include "platform/max/plugin_api.h"
#include "platform/win/win_types.h"

#define PFX_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" {
// What the module is, as the plug-in manager lists it.
PFX_MODULE_EXPORT const MCHAR* LibDescription();
PFX_MODULE_EXPORT int LibNumberClasses();
// Class descriptor i (0 .. LibNumberClasses() - 1); null past the end.
PFX_MODULE_EXPORT ClassDesc* LibClassDesc(int i);
// The SDK version word the module was built for.
PFX_MODULE_EXPORT ULONG LibVersion();
// Nonzero when the module started (or stopped) cleanly.
PFX_MODULE_EXPORT int LibInitialize();
PFX_MODULE_EXPORT int LibShutdown();
// Nonzero when the host may defer loading the module until one of its classes is needed.
PFX_MODULE_EXPORT ULONG CanAutoDefer();
// Called after the module is loaded (reason DLL_PROCESS_ATTACH) and before it is unloaded
// (DLL_PROCESS_DETACH); FALSE at attach refuses the load.
PFX_MODULE_EXPORT BOOL DllMain(HINSTANCE instance, ULONG reason, LPVOID reserved);
}
