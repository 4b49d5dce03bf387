#pragma once
// The diagnostic log: a text report of the simulation's state for support.
//
// Until the log is built, diag_log_stub.cpp implements writeDiagnosticLog as a placeholder that
// writes nothing and returns false (see diag_log_stub.h); the diagnostics replace that file.

// Writes the diagnostic log to `path` (null or empty: the default place). True when the file was
// opened and written.
bool writeDiagnosticLog(const wchar_t* path);
