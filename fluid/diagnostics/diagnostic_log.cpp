// The diagnostic log; nothing is written yet. Each call tells the test observer, if any.
#include "fluid/diagnostics/diagnostic_log.h"

namespace {
DiagnosticLogObserver g_observer = nullptr;
}

void setDiagnosticLogObserver(DiagnosticLogObserver observer) {
    g_observer = observer;
}

bool writeDiagnosticLog(const wchar_t* path) {
    if (g_observer) g_observer(path);
    return false;
}
