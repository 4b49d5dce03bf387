/*
 * Keeps, under one mutex, the set of modules that asked for no thread calls and a count of
 * common-control initialisations. The two Windows calls only write these records, and the two
 * query functions read them back for tests.
 */
#include "platform/win/module.h"

#include <mutex>
#include <set>

namespace {
std::mutex g_moduleMutex;
std::set<HMODULE> g_noThreadCalls;
int g_commonControlsInits = 0;
}  // namespace

BOOL DisableThreadLibraryCalls(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    // A set, so asking twice for the same module leaves one entry.
    g_noThreadCalls.insert(module);
    return TRUE;
}

void InitCommonControls() {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    ++g_commonControlsInits;
}

bool threadLibraryCallsDisabled(HMODULE module) {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    return g_noThreadCalls.count(module) != 0;
}

int commonControlsInitCount() {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    return g_commonControlsInits;
}
