// An optional record of the passes a frame step runs, in order: each pass of the step names
// itself when it runs (its gate passed). Used by tests and diagnostics to check the order and
// the gates of the step, and by the benchmarks to split a step's time by pass. Costs two
// pointer tests per pass while nothing is attached.
#pragma once

#include <map>
#include <string>
#include <vector>

// Attaches a record of pass names (null detaches it). The step appends the name of every pass
// it runs.
void setStepTrace(std::vector<std::string>* record);

// Attaches a table of host wall time in milliseconds per pass name (null detaches it): a pass's
// time runs from its trace point to the next one, or to the end of the step's passes. Only the
// CPU build, whose launches are synchronous, measures kernels this way.
void setStepPassTimes(std::map<std::string, double>* table);

// Marks the start of a pass: appends to the record and closes the previous pass's time.
void traceStepPass(const char* pass);

// Closes the time of the last pass of a step.
void traceStepEnd();
