// The diagnostics' side of the calls the object and the panel make into them
// (fluid/object/diagnostics_link.h says what each does). Everyone else calls them by their names
// there, which forward here through the table diagnostics_link_table.cpp registers.
#pragma once

#include "fluid/object/diagnostics_link.h"

namespace DiagnosticsSide {
bool writeDiagnosticLog(const wchar_t* path);
void getDefaultDiagnosticLogPath(wchar_t* out);
bool writeSupportReport(wchar_t* path);
}  // namespace DiagnosticsSide
