/*
 * Keeps a fixed-size ring of recent events in memory and mirrors errors into a log file in a
 * per-user folder. startEventLog must run first: it creates the lock, and appendEvent drops every
 * event until then. It also rotates the log files and writes a session marker. closeEventLog
 * removes that marker, so a marker still present at the next start marks the previous session as
 * unclean. The logEvent variants format a message and pass it to appendEvent. The ring stores up
 * to kEventRingSize entries, overwriting the oldest, and formatEventHistory prints them oldest
 * first.
 */
#include "fluid/engine/event_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "fluid/engine/text_copy.h"

namespace fs = std::filesystem;

namespace {

// The session id holds dashes until startEventLog replaces it with the local start time.
EventRing g_ring = [] {
    EventRing r{};
    std::snprintf(r.sessionId, sizeof r.sessionId, "%s", "----------");
    return r;
}();

const char* const kLogName = "pfx_events.log";
const char* const kPrevLogName = "pfx_events_prev.log";
const char* const kMarkerName = "pfx_session.open";

// Each word is five characters wide so that the columns of the log lines line up; any unknown
// level prints as info.
const char* levelWord(int level) {
    switch (level) {
        case EventLevel::Warn:
            return "WARN ";
        case EventLevel::Error:
            return "ERROR";
        case EventLevel::Fatal:
            return "FATAL";
        default:
            return "info ";
    }
}

// The folder that holds PellimarFX: %LOCALAPPDATA%, or "." when it is missing, empty or 260
// characters or longer.
std::wstring baseFolder() {
    wchar_t value[kEventPathChars + 1];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, kEventPathChars + 1);
    // When the value does not fit, the call returns the size it needs, which is at least
    // kEventPathChars + 1, so a too-long value also falls back to the current folder.
    if (n == 0 || n >= static_cast<DWORD>(kEventPathChars)) return L".";
    return std::wstring(value, n);
}

// Builds <base>/PellimarFX/<name> into out[260], creating the folder. A path that would not fit
// is not written (0, empty text): a cut name could rename or delete some other file.
int buildPath(const char* name, wchar_t* out) {
    if (!out) return 0;
    out[0] = L'\0';
    std::error_code ec;
    const fs::path folder = fs::path(baseFolder()) / L"PellimarFX";
    fs::create_directory(folder, ec);  // failures are ignored: the log keeps working in memory
    const std::wstring full = (folder / name).wstring();
    // The copy below takes size + 1 characters with the terminator, so a size below
    // kEventPathChars always fits in out.
    if (full.size() >= static_cast<size_t>(kEventPathChars)) return 0;
    std::wmemcpy(out, full.c_str(), full.size() + 1);
    return static_cast<int>(full.size());
}

// Appends bytes to the file at path (created when missing); silently skipped when the file
// cannot be opened.
void appendToFile(const wchar_t* path, const char* bytes, size_t size) {
    if (!path || !path[0] || size == 0) return;
    // Opened in binary append mode, so the bytes go to the end unchanged and the file is closed
    // after each write.
    FILE* f = std::fopen(fs::path(path).c_str(), "ab");
    if (!f) return;
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

void appendToEventLog(const char* text) {
    wchar_t path[kEventPathChars];
    // A path that was too long to build yields 0, and the text is then only kept in the ring.
    if (getEventLogPath(path) > 0) appendToFile(path, text, std::strlen(text));
}

}  // namespace

const EventRing& eventRing() {
    return g_ring;
}

int getEventLogPath(wchar_t* out) {
    return buildPath(kLogName, out);
}
int getPrevEventLogPath(wchar_t* out) {
    return buildPath(kPrevLogName, out);
}
int getSessionMarkerPath(wchar_t* out) {
    return buildPath(kMarkerName, out);
}

void startEventLog() {
    if (g_ring.started) return;
    // The critical section is created once and never deleted, so appendEvent keeps working after
    // closeEventLog.
    if (!g_ring.lockReady) {
        InitializeCriticalSection(&g_ring.lock);
        g_ring.lockReady = true;
    }

    EnterCriticalSection(&g_ring.lock);
    g_ring.sessionStartTick = GetTickCount64();
    g_ring.count = 0;
    g_ring.head = 0;
    std::fill(std::begin(g_ring.levelCounts), std::end(g_ring.levelCounts), 0);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char id[64];
    // The id is eight date digits, a dash and six time digits. Each field is reduced with a modulo
    // so that none can grow wider than its format.
    std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d", t.wYear % 10000, t.wMonth % 100, t.wDay % 100,
                  t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
    copyCut(g_ring.sessionId, sizeof g_ring.sessionId, id);
    LeaveCriticalSection(&g_ring.lock);

    wchar_t logPath[kEventPathChars], prevPath[kEventPathChars], markerPath[kEventPathChars];
    const bool haveLog = getEventLogPath(logPath) > 0;
    const bool havePrev = getPrevEventLogPath(prevPath) > 0;
    const bool haveMarker = getSessionMarkerPath(markerPath) > 0;

    std::error_code ec;
    // Checked before the marker is written below; a marker left over here means closeEventLog did
    // not run last time.
    g_ring.previousUnclean = haveMarker && fs::exists(fs::path(markerPath), ec);

    // Rotate: the previous log goes, the current one becomes the previous one. Both names must
    // be whole, or nothing is moved.
    if (havePrev) fs::remove(fs::path(prevPath), ec);
    // The remove comes first so that the rename has a free target. The current log is kept in
    // place when the previous name could not be built.
    if (haveLog && havePrev) fs::rename(fs::path(logPath), fs::path(prevPath), ec);
    if (haveMarker) {
        if (FILE* f = std::fopen(fs::path(markerPath).c_str(), "wb")) std::fclose(f);
    }

    // Set before the header is written so that the warning below, and any later error, can reach
    // the file.
    g_ring.started = true;

    char header[128];
    std::snprintf(header, sizeof header, "==== PellimarFX session %s ====%s\n", g_ring.sessionId,
                  g_ring.previousUnclean ? "  (PREVIOUS SESSION DID NOT CLOSE)" : "");
    appendToEventLog(header);

    // A warning is not written to the file by appendEvent; it stays in the ring, and the header
    // line already carries the notice.
    if (g_ring.previousUnclean)
        logEvent(EventLevel::Warn, "session",
                 "the previous session ended without shutting down - its log is in "
                 "pfx_events_prev.log");
}

void closeEventLog() {
    if (!g_ring.started) return;
    // The marker is removed after the closing line, so the next start sees a clean session.
    // Clearing started stops later errors from reaching the file.
    appendToEventLog("==== closed cleanly ====\n");
    wchar_t markerPath[kEventPathChars];
    if (getSessionMarkerPath(markerPath) > 0) {
        std::error_code ec;
        fs::remove(fs::path(markerPath), ec);
    }
    g_ring.started = false;
}

void appendEvent(int level, const char* category, const char* message, bool coalesce) {
    // Events logged before startEventLog has ever run are dropped, since the lock does not exist
    // yet.
    if (!g_ring.lockReady) return;
    const char* cat = category ? category : "-";
    const char* msg = message ? message : "";

    EnterCriticalSection(&g_ring.lock);
    if (coalesce && g_ring.count > 0) {
        // The newest entry sits just behind head; with head 0 it is the last slot, kEventRingSize
        // - 1.
        EventEntry& newest = g_ring.entries[(g_ring.head + kEventRingSize - 1) % kEventRingSize];
        // Compared only up to the stored length, so a text that agrees with the entry in all it
        // keeps counts as a repeat.
        if (newest.level == level && std::strncmp(newest.category, cat, kEventCategoryChars - 1) == 0 &&
            std::strncmp(newest.message, msg, kEventMessageChars - 1) == 0) {
            ++newest.repeat;
            // A repeat raises the count and moves the entry's frame forward, but keeps the time of
            // its first report.
            newest.frame = g_ring.frame;
            LeaveCriticalSection(&g_ring.lock);
            return;
        }
    }
    EventEntry& e = g_ring.entries[g_ring.head];
    e.msSinceStart = GetTickCount64() - g_ring.sessionStartTick;
    e.frame = g_ring.frame;
    e.level = level;
    e.repeat = 1;
    copyCut(e.category, sizeof e.category, cat);
    copyCut(e.message, sizeof e.message, msg);
    // Copied while the lock is held so that the file write below, made outside the lock, sees a
    // stable entry.
    const EventEntry copy = e;
    g_ring.head = (g_ring.head + 1) % kEventRingSize;
    // Once the ring is full the head overwrites the oldest entry, and the count stays at
    // kEventRingSize.
    g_ring.count = std::min(g_ring.count + 1, kEventRingSize);
    // Only levels 0..3 are counted; other levels are stored in the ring but not tallied.
    if (level >= 0 && level <= 3) ++g_ring.levelCounts[level];
    LeaveCriticalSection(&g_ring.lock);

    // Only errors and fatals go to the file, and only between startEventLog and closeEventLog.
    if (level >= EventLevel::Error && g_ring.started) {
        char line[kEventLineChars];
        formatEventLine(copy, line);
        appendToEventLog(line);
    }
}

void logEvent(int level, const char* category, const char* format, ...) {
    char message[kEventMessageChars];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a long message to the buffer; a null format gives an empty message.
    if (format)
        std::vsnprintf(message, sizeof message, format, args);
    else
        message[0] = '\0';
    va_end(args);
    appendEvent(level, category, message, false);
}

void logEventCoalesced(int level, const char* category, const char* format, ...) {
    char message[kEventMessageChars];
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(message, sizeof message, format, args);
    else
        message[0] = '\0';
    va_end(args);
    appendEvent(level, category, message, true);
}

int formatEventLine(const EventEntry& entry, char* out) {
    if (!out) return 0;
    char repeat[24] = "";
    if (entry.repeat > 1) std::snprintf(repeat, sizeof repeat, "  (x%d)", entry.repeat);
    // The time is printed in seconds; for example 12345 ms prints as "  12.345". A repeat count
    // above 1 adds a suffix such as "  (x3)".
    const int n = std::snprintf(out, kEventLineChars, "[%8.3f s | f%-6d] %s %-12s %s%s\n",
                                static_cast<double>(entry.msSinceStart) / 1000.0, entry.frame,
                                levelWord(entry.level), entry.category, entry.message, repeat);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length it would have needed, so the result is capped to the characters
    // actually in out.
    return std::min(n, kEventLineChars - 1);
}

const char* getEventSessionId() {
    return g_ring.sessionId;
}

void getEventLevelCounts(int out[4]) {
    if (!out) return;
    // Before the lock exists the counts are read unlocked; they are still zero then.
    if (g_ring.lockReady) EnterCriticalSection(&g_ring.lock);
    for (int i = 0; i < 4; ++i) out[i] = g_ring.levelCounts[i];
    if (g_ring.lockReady) LeaveCriticalSection(&g_ring.lock);
}

bool wasPreviousSessionUnclean() {
    return g_ring.previousUnclean;
}

int formatEventHistory(char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    out[0] = '\0';
    if (!g_ring.lockReady) return 0;
    EnterCriticalSection(&g_ring.lock);
    int length = 0;
    const bool wrapped = g_ring.count >= kEventRingSize;
    for (int i = 0; i < g_ring.count; ++i) {
        // Once wrapped, the oldest entry is at head. With four slots and head 1 the order is 1, 2,
        // 3, 0. Before wrapping, the order is 0..count-1.
        const int index = wrapped ? (g_ring.head + i) % kEventRingSize : i;
        char line[kEventLineChars];
        const int n = formatEventLine(g_ring.entries[index], line);
        // Whole lines only: the text, the line and the terminator stay below capacity.
        if (static_cast<int64_t>(length) + n + 1 >= capacity) break;
        std::memcpy(out + length, line, static_cast<size_t>(n));
        length += n;
    }
    // The text is always terminated. The length returned leaves out the terminator.
    out[length] = '\0';
    LeaveCriticalSection(&g_ring.lock);
    return length;
}
