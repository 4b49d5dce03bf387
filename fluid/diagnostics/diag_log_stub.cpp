// Placeholder for the diagnostic log: records the call, writes nothing and reports that nothing
// was written. The diagnostics replace this file.
#include "fluid/diagnostics/diag_log_stub.h"
#include "fluid/diagnostics/diagnostic_log.h"

namespace {
DiagLogStubRecord g_diag;
}

bool writeDiagnosticLog(const wchar_t* path) {
    ++g_diag.calls;
    g_diag.lastPathGiven = path != nullptr;
    g_diag.lastPath = path ? path : L"";
    return false;
}

DiagLogStubRecord diagLogStubRecord() {
    return g_diag;
}
void resetDiagLogStubRecord() {
    g_diag = DiagLogStubRecord{};
}
