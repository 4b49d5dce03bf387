// Registers the diagnostics' side of the calls into them when the plug-in loads.
#include "fluid/diagnostics/diagnostics_link_table.h"

namespace {

struct Registration {
    Registration() {
        registerDiagnosticsLink(DiagnosticsLink{
            &DiagnosticsSide::writeDiagnosticLog,
            &DiagnosticsSide::getDefaultDiagnosticLogPath,
            &DiagnosticsSide::writeSupportReport,
        });
    }
} const kRegistered;

}  // namespace
