/*
 * Holds process-wide state for the script and shortcut functions: a log of every non-null script,
 * the installed runner, and the shortcut flag with its two counters. pfxMaxResetUiState puts all
 * of them back to their start values.
 */
#include "platform/max/maxscript.h"

namespace {
std::vector<std::wstring> g_scripts;
MaxScriptRunner g_runner;
bool g_accelerators = true;
int g_disables = 0, g_enables = 0;
}  // namespace

BOOL ExecuteMAXScriptScript(const MCHAR* script, BOOL) {
    if (!script) return FALSE;
    // The script is recorded before the runner sees it, so the log also holds scripts the runner
    // rejects.
    g_scripts.emplace_back(script);
    if (!g_runner) return TRUE;
    MaxScriptRunner runner = g_runner;  // the runner may replace itself
    // The runner receives the recorded copy, not the caller's pointer.
    return runner(g_scripts.back()) ? TRUE : FALSE;
}

void setMaxScriptRunner(MaxScriptRunner runner) {
    g_runner = std::move(runner);
}

std::vector<std::wstring> maxScriptRecords() {
    return g_scripts;
}

void clearMaxScriptRecords() {
    g_scripts.clear();
}

void DisableAccelerators() {
    g_accelerators = false;
    ++g_disables;
}

void EnableAccelerators() {
    g_accelerators = true;
    ++g_enables;
}

bool pfxMaxAcceleratorsEnabled() {
    return g_accelerators;
}
int pfxMaxAcceleratorDisables() {
    return g_disables;
}
int pfxMaxAcceleratorEnables() {
    return g_enables;
}

void pfxMaxResetUiState() {
    g_scripts.clear();
    g_runner = nullptr;
    g_accelerators = true;
    g_disables = g_enables = 0;
}
