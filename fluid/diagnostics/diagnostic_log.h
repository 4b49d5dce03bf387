#pragma once
// The diagnostic log: a text report of the simulation's state for support. Not built yet: the
// default body in diagnostic_log.cpp writes nothing and returns false.

// Writes the diagnostic log to `path` (null or empty: the default place). True when the file was
// opened and written.
bool writeDiagnosticLog(const wchar_t* path);

// Test seam: an observer told of every writeDiagnosticLog call, with its path, before it runs
// (none by default). Tests install a spy through it (tests/object/diagnostic_log_spy.h); the
// plug-in never sets it. Null removes the observer.
using DiagnosticLogObserver = void (*)(const wchar_t* path);
void setDiagnosticLogObserver(DiagnosticLogObserver observer);
