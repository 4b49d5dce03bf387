/*
 * Keeps two bounded first-in-first-out queues, one of failures and one of warnings, each a
 * function-local static made on first use. record writes every event to the event log as a Warn
 * entry under its category, then queues it unless the queue already holds kFailureEventLimit, in
 * which case only the queue's dropped counter rises. take pops the oldest event, and when that
 * empties the queue it adds the dropped count to the event's reason and resets the counter.
 * takeInto copies the three texts into caller buffers for the C exports.
 */
#include "fluid/engine/failure_events.h"

#include <deque>

#include "fluid/engine/event_log.h"
#include "fluid/engine/text_copy.h"
#include "platform/win/wide_text.h"

namespace {

struct FailureQueue {
    std::deque<FailureEvent> events;
    long long dropped = 0;  // events not kept since the queue was last emptied
};

FailureQueue& failureQueue() {
    static FailureQueue queue;
    return queue;
}

FailureQueue& warningQueue() {
    static FailureQueue queue;
    return queue;
}

void record(FailureQueue& q, const char* category, const std::string& what, const std::string& file,
            const std::string& why) {
    logEvent(EventLevel::Warn, category, "%s: %s%s%s", what.c_str(), file.c_str(), file.empty() ? "" : ": ",
             why.c_str());
    // The log line is written before this check, so a dropped event still reaches the event log
    // and only its queue copy is lost; with 256 held, a 257th and a 258th event raise dropped to
    // 2.
    if (q.events.size() >= size_t(kFailureEventLimit)) {
        ++q.dropped;
        return;
    }
    q.events.push_back(FailureEvent{what, file, why});
}

bool take(FailureQueue& q, FailureEvent& event, const char* kind) {
    if (q.events.empty()) return false;
    event = std::move(q.events.front());
    q.events.pop_front();
    // The drop note goes on the event that leaves the queue empty. With 3 drops, the last taken
    // reason ends "(and 3 more failures, not kept)". Events recorded afterwards start a fresh
    // count.
    if (q.events.empty() && q.dropped > 0) {
        event.why += " (and " + std::to_string(q.dropped) + " more " + kind + ", not kept)";
        q.dropped = 0;
    }
    return true;
}

int takeInto(FailureQueue& q, const char* kind, char* what, int whatCapacity, char* file, int fileCapacity,
             char* why, int whyCapacity) {
    FailureEvent e;
    if (!take(q, e, kind)) return 0;
    // A null buffer or a capacity of 0 or less leaves that field unwritten.
    auto put = [](char* out, int capacity, const std::string& text) {
        if (out && capacity > 0) copyCut(out, size_t(capacity), text.c_str());
    };
    put(what, whatCapacity, e.what);
    put(file, fileCapacity, e.file);
    put(why, whyCapacity, e.why);
    // Returns 1 even when some fields were skipped, because the event has already been removed
    // from the queue.
    return 1;
}

}  // namespace

void reportFailure(const std::string& what, const std::string& file, const std::string& why) {
    record(failureQueue(), "failure", what, file, why);
}

void reportWarning(const std::string& what, const std::wstring& file, const std::wstring& why) {
    record(warningQueue(), "warning", what, wideToUtf8(file), wideToUtf8(why));
}

// Converts both texts to UTF-8 and forwards them, so the wide overload shares the same queue,
// limit and log line.
void reportFailure(const std::string& what, const std::wstring& file, const std::wstring& why) {
    reportFailure(what, wideToUtf8(file), wideToUtf8(why));
}

bool takeFailureEvent(FailureEvent& event) {
    return take(failureQueue(), event, "failures");
}

extern "C" int pfxTakeFailureEvent(char* what, int whatCapacity, char* file, int fileCapacity, char* why,
                                   int whyCapacity) {
    return takeInto(failureQueue(), "failures", what, whatCapacity, file, fileCapacity, why, whyCapacity);
}

extern "C" int pfxTakeWarningEvent(char* what, int whatCapacity, char* file, int fileCapacity, char* why,
                                   int whyCapacity) {
    return takeInto(warningQueue(), "warnings", what, whatCapacity, file, fileCapacity, why, whyCapacity);
}
