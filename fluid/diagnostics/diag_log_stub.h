#pragma once
// Placeholder records of writeDiagnosticLog, kept until the diagnostic log is built (the
// diagnostics replace diag_log_stub.cpp and this header).
#include <string>

struct DiagLogStubRecord {
    int calls = 0;
    bool lastPathGiven = false;  // the last call had a non-null path
    std::wstring lastPath;
};

DiagLogStubRecord diagLogStubRecord();
void resetDiagLogStubRecord();
