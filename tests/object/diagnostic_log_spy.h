#pragma once
// A spy on writeDiagnosticLog, installed through the log's test observer
// (setDiagnosticLogObserver in fluid/diagnostics/diagnostic_log.h): counts the calls and keeps
// the last path.
#include <string>

#include "fluid/diagnostics/diagnostic_log.h"

struct DiagnosticLogSpyRecord {
    int calls = 0;
    bool lastPathGiven = false;  // the last call had a non-null path
    std::wstring lastPath;
};

namespace diagnostic_log_spy_detail {
inline DiagnosticLogSpyRecord& record() {
    static DiagnosticLogSpyRecord r;
    return r;
}
inline void observe(const wchar_t* path) {
    DiagnosticLogSpyRecord& r = record();
    ++r.calls;
    r.lastPathGiven = path != nullptr;
    r.lastPath = path ? path : L"";
}
}  // namespace diagnostic_log_spy_detail

// The calls seen since the last resetDiagnosticLogSpy.
inline DiagnosticLogSpyRecord diagnosticLogSpyRecord() {
    return diagnostic_log_spy_detail::record();
}
// Clears the record and installs the spy.
inline void resetDiagnosticLogSpy() {
    diagnostic_log_spy_detail::record() = DiagnosticLogSpyRecord{};
    setDiagnosticLogObserver(&diagnostic_log_spy_detail::observe);
}
