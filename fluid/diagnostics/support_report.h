#pragma once
// The support report: one text file a user sends when something goes wrong (UTF-8, CR LF). It
// holds the machine, every control of the panel with its value, this run's event history and,
// after a run that did not close cleanly, the end of that run's event log; the diagnostic log is
// written beside it. It holds no scene geometry, but it does hold file paths and node names.
// writeSupportReport itself is declared in fluid/object/diagnostics_link.h.
#include "fluid/diagnostics/diag_text.h"
#include "fluid/object/diagnostics_link.h"

// The machine section: operating system, processors, memory, GPU, CUDA versions, build.
void writeMachineSection(DiagText& out);
// The control section: every row of the panel's control table with its current value.
void dumpControls(DiagText& out);
// The event history section's body: the ring oldest first, or "  (nothing recorded)".
void writeEventHistory(DiagText& out);
// The previous run's log tail: its last 65,535 bytes, or "  (its log could not be read)".
void writePreviousRunTail(DiagText& out);

// "Windows 10 ..." becomes "Windows 11 ..." for a build of 22000 or more (the registry's product
// name still says Windows 10 there); any other name is returned unchanged.
std::wstring operatingSystemName(const std::wstring& productName, const std::wstring& build);
