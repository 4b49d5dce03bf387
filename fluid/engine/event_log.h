// The event log: the fluid plug-in's flight recorder.
//
// Every subsystem reports notable events as short categorised lines. The newest 4,096 stay in a
// process-wide ring (for the support report); Error and Fatal entries are also appended to
// "pfx_events.log" at once, so a crash cannot take them with it. A session marker file
// ("pfx_session.open") exists while a session runs, so the next start can tell whether this
// one ended cleanly; the previous session's log is kept as "pfx_events_prev.log".
//
// Files live in the folder PellimarFX inside %LOCALAPPDATA% ("." when that variable is missing
// or 260 characters or longer; where Windows is not the platform, the stand-in answers the
// user's per-user state folder for it, see platform/win/sysinfo.h). A path that does not fit in 260 wide
// characters is not used at all: rather than renaming or deleting a file under a cut name, the log then
// writes no file and keeps working in memory.
//
// Threads: the ring is guarded by one critical section (created at the first start, never
// destroyed); the file append of an Error or Fatal line happens after the lock is left.
#pragma once

#include <cstdint>

#include "platform/win/sysinfo.h"

// Levels of an entry (stored as int32). A struct scope keeps the short names out of the global
// namespace while letting them convert to int: logEvent(EventLevel::Error, "cuda", ...).
struct EventLevel {
    enum : int32_t { Info = 0, Warn = 1, Error = 2, Fatal = 3 };
};

constexpr int kEventRingSize = 4096;
constexpr int kEventCategoryChars = 16;  // including the terminating zero
constexpr int kEventMessageChars = 160;  // including the terminating zero
constexpr int kEventLineChars = 256;     // an entry line, including the terminating zero
constexpr int kEventPathChars = 260;     // a file path, including the terminating zero

// One record of the ring.
struct EventEntry {
    uint64_t msSinceStart;               // milliseconds from the session start to the event
    int32_t frame;                       // the log's frame value when written or last repeated
    int32_t level;                       // EventLevel
    int32_t repeat;                      // 1, plus one per coalesced repeat
    char category[kEventCategoryChars];  // zero-terminated; "-" when the caller gave none
    char message[kEventMessageChars];    // zero-terminated
};

// The process-wide ring (one instance, see eventRing()).
struct EventRing {
    EventEntry entries[kEventRingSize];
    int32_t head;               // where the next entry goes, 0..4095
    int32_t count;              // entries in use, 0..4096
    int32_t levelCounts[4];     // events per level this session (repeats not counted)
    uint64_t sessionStartTick;  // tick count (ms) at session start
    char sessionId[24];         // "YYYYMMDD-hhmmss"; "----------" before the first start
    bool previousUnclean;       // the previous session's marker was found at start
    int32_t frame;              // frame value written into entries; 0
    CRITICAL_SECTION lock;      // created at the first start, never destroyed
    bool lockReady;             // the lock exists
    bool started;               // started in this process and not closed (files on)
};

// Starts the session: clears the ring, takes the session id from the local time, moves the old
// log to the previous log, creates the marker and writes the header; warns when the previous
// session left its marker behind. Does nothing while already started.
void startEventLog();

// Closes the session (plug-in shutdown): when started, appends "==== closed cleanly ====",
// deletes the marker and clears started. The lock and the ring stay; later entries stay in
// memory only.
void closeEventLog();

// printf-style entry, formatted into 160 characters; never coalesced.
void logEvent(int level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The same, but an entry equal to the newest one (level, category, message) is folded into it
// as a repeat.
void logEventCoalesced(int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The common path of both: dropped when the log was never started; category may be null.
void appendEvent(int level, const char* category, const char* message, bool coalesce);

// Formats one entry line (with "\n") into out[256]; returns its length.
int formatEventLine(const EventEntry& entry, char* out);

// Full paths of the three files into out[260] (wide); each call creates the PellimarFX folder.
// Return the length, or 0 (and an empty text) when the path would not fit.
int getEventLogPath(wchar_t* out);
int getPrevEventLogPath(wchar_t* out);
int getSessionMarkerPath(wchar_t* out);

// For the support report.
const char* getEventSessionId();
void getEventLevelCounts(int out[4]);
bool wasPreviousSessionUnclean();
// The ring as text, oldest first, whole lines only, zero-terminated within capacity bytes;
// returns the length (0 and an empty text when the log was never started).
int formatEventHistory(char* out, int capacity);

// The ring itself, read-only, for tests and diagnostics.
const EventRing& eventRing();
