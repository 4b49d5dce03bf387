#pragma once
// The calls into the diagnostics (the diagnostic log and the support report). The diagnostics read
// the settings record, the node lists, the panel's control table and window, and write through
// the files layer, so fluid/diagnostics sits above all of them; the scene object (writeDiag) and
// the panel's commands reach it through these calls, each a forward through the DiagnosticsLink
// table (diagnostics_link.cpp) that fluid/diagnostics registers when the plug-in loads
// (diagnostics_link_table.cpp). Until it registers, the calls write nothing and return false.
// Host main thread.

// Writes the diagnostic log to `path`; null or empty writes "PellimarFluid_diag.txt" in the scene's
// folder, else in the temporary folder. A path of 260 characters or more is refused. True when the
// whole file was written; on false an earlier file at the path is left as it was.
bool writeDiagnosticLog(const wchar_t* path);
// The path writeDiagnosticLog(nullptr) writes to now, into `out` (260 wide characters), so a
// caller can say where the log went; empty when no folder fits.
void getDefaultDiagnosticLogPath(wchar_t* out);

// Writes the support report "PellimarFX_support_<session id>.txt" in the scene's folder (else, or
// when the path would not fit in 260 characters, in the temporary folder) and the diagnostic log
// beside it under the report's path plus ".diag.txt". When `path` is not null (a buffer of 260
// wide characters) the report's path is copied into it before the file is written, so the caller
// can show it either way. True when the report was written.
bool writeSupportReport(wchar_t* path);

// The diagnostics' side of the calls above, one entry each; every entry set.
struct DiagnosticsLink {
    bool (*writeDiagnosticLog)(const wchar_t* path);
    void (*getDefaultDiagnosticLogPath)(wchar_t* out);
    bool (*writeSupportReport)(wchar_t* path);
};

// Installs the diagnostics' table (copied).
void registerDiagnosticsLink(const DiagnosticsLink& link);
