#pragma once
// Host SDK stand-in: running a script in the host's scripting language, and the host's keyboard
// shortcuts.
//
// There is no script engine here. ExecuteMAXScriptScript records every script it is given, then
// hands it to the runner the host program (or a test) installs; the runner does what it knows
// (the host program acts on the panel's fixed time scripts: step the time slider, set the
// animation range) and answers whether the script ran. Without a runner a script is recorded and
// reported as run, as a script wrapped in try()catch() would be.
//
// DisableAccelerators / EnableAccelerators switch the host's keyboard shortcuts off while a text
// box takes typing and on again afterwards; the state and every change are recorded.
#include <functional>
#include <string>
#include <vector>

#include "platform/max/max_types.h"

// Runs `script`; `quietErrors` keeps a failing script from showing its error. Returns whether
// the script ran.
BOOL ExecuteMAXScriptScript(const MCHAR* script, BOOL quietErrors = TRUE);

using MaxScriptRunner = std::function<bool(const std::wstring& script)>;
// Installs (or, with an empty function, removes) the runner.
void setMaxScriptRunner(MaxScriptRunner runner);
// Every script run since the last clear, oldest first.
std::vector<std::wstring> maxScriptRecords();
void clearMaxScriptRecords();

// The host's keyboard shortcuts.
void DisableAccelerators();
void EnableAccelerators();
// Whether the shortcuts are on (true at start), and how many times each call was made.
bool pfxMaxAcceleratorsEnabled();
int pfxMaxAcceleratorDisables();
int pfxMaxAcceleratorEnables();
// Shortcuts on, counters and script records cleared, runner removed (for tests).
void pfxMaxResetUiState();
