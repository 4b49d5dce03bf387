/*
 * Stores the library's module handle at process attach for mapModuleHandle, and initialises the
 * common controls at most once per process.
 */
#include "maps/map_module.h"

#include <atomic>

#include "platform/win/module.h"

namespace {
std::atomic<HINSTANCE> g_module{nullptr};
std::atomic<bool> g_controlsInitialised{false};
}  // namespace

HINSTANCE mapModuleHandle() {
    return g_module.load();
}

extern "C" BOOL DllMain(HINSTANCE hinstDLL, ULONG reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module.store(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
        if (!g_controlsInitialised.exchange(true)) InitCommonControls();
    }
    return TRUE;
}
