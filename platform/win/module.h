// Stand-in for the Windows calls a plug-in module makes about itself: the DllMain reasons,
// DisableThreadLibraryCalls and InitCommonControls.
//
// On Windows the loader calls a module's DllMain; on this platform the host program calls the
// exported DllMain after loading the module and before unloading it. Both calls below only
// record what was asked, so tests can check them.
#pragma once

#include "platform/win/win_types.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Asks that `module` gets no thread attach and detach calls (there are none here). FALSE for a
// null module.
BOOL DisableThreadLibraryCalls(HMODULE module);
// Registers the common control classes (trackbars, tooltips ...) of the process.
void InitCommonControls();

// Records of this layer, for tests.
bool threadLibraryCallsDisabled(HMODULE module);
int commonControlsInitCount();
