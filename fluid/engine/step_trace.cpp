/*
 * Records the names of traced passes and times each one until the next traced pass or
 * traceStepEnd, adding milliseconds to a caller-owned map. Each output is off while its pointer is
 * null. Only the name's pointer is kept, so it must stay valid until the pass closes.
 */
#include "fluid/engine/step_trace.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

std::vector<std::string>* g_record = nullptr;
std::map<std::string, double>* g_times = nullptr;
const char* g_open = nullptr;  // the pass whose time is running
Clock::time_point g_openedAt;

void closeOpenPass(Clock::time_point now) {
    if (g_times != nullptr && g_open != nullptr)
        (*g_times)[g_open] += std::chrono::duration<double, std::milli>(now - g_openedAt).count();
    g_open = nullptr;
}
}  // namespace

void setStepTrace(std::vector<std::string>* record) {
    g_record = record;
}

// Swapping the map drops any running pass without charging its time.
void setStepPassTimes(std::map<std::string, double>* table) {
    g_times = table;
    g_open = nullptr;
}

void traceStepPass(const char* pass) {
    if (g_record != nullptr) g_record->emplace_back(pass);
    if (g_times != nullptr) {
        const Clock::time_point now = Clock::now();
        closeOpenPass(now);
        g_open = pass;
        g_openedAt = now;
    }
}

void traceStepEnd() {
    if (g_times != nullptr) closeOpenPass(Clock::now());
}
