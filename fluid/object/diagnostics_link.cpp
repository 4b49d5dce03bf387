// The calls into the diagnostics, forwarded through the table the diagnostics register.
#include "fluid/object/diagnostics_link.h"

namespace {
// Value-initialised, so every entry is null until registerDiagnosticsLink copies a table in; each
// forward checks its entry before calling it.
DiagnosticsLink g_diagnostics{};
}  // namespace

void registerDiagnosticsLink(const DiagnosticsLink& link) {
    g_diagnostics = link;
}

bool writeDiagnosticLog(const wchar_t* path) {
    return g_diagnostics.writeDiagnosticLog != nullptr && g_diagnostics.writeDiagnosticLog(path);
}

void getDefaultDiagnosticLogPath(wchar_t* out) {
    if (g_diagnostics.getDefaultDiagnosticLogPath != nullptr) {
        g_diagnostics.getDefaultDiagnosticLogPath(out);
    } else if (out != nullptr) {
        // With no entry registered, a given buffer still gets an empty string, so the caller never
        // reads stale text as a path.
        out[0] = L'\0';
    }
}

bool writeSupportReport(wchar_t* path) {
    return g_diagnostics.writeSupportReport != nullptr && g_diagnostics.writeSupportReport(path);
}
