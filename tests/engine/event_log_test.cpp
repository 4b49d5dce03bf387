// The event log: ring, coalescing, files, rotation, session marker, folders.
#include "fluid/engine/event_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/sysinfo.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as written, so whole-file comparisons see every newline.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits on '\n' and drops the newlines, so a file with a header and two entries gives three
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A 2 MiB buffer holds a full ring of 4096 lines: each line is under 256 characters, so even a
// full ring is about 1 MiB.
std::string history() {
    std::vector<char> buf(1 << 21);
    formatEventHistory(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

// Each test runs a session in a fresh LOCALAPPDATA with a pinned clock.
class EventLog : public ::testing::Test {
protected:
    // Closes any log left open before changing folders. Each test gets its own root, named from
    // the process id and test name, so runs and tests do not share files. The pinned local time
    // fixes the session id, built as year-month-day then hour-minute-second. The pinned tick count
    // is time zero for entry stamps.
    void SetUp() override {
        closeEventLog();
        root_ = fs::temp_directory_path() / ("pfx_eventlog_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (const char* v = std::getenv("LOCALAPPDATA")) savedEnv_ = v, hadEnv_ = true;
        setenv("LOCALAPPDATA", root_.c_str(), 1);
        SYSTEMTIME t{2024, 3, 0, 7, 9, 5, 4, 0};
        pfxWinSetLocalTime(&t);
        pfxWinSetTickCount(1000000);
    }
    // The log is closed before its folder is removed and the environment is restored, so no later
    // write lands in a deleted or foreign folder.
    void TearDown() override {
        closeEventLog();
        pfxWinSetLocalTime(nullptr);
        pfxWinClearTickCount();
        if (hadEnv_)
            setenv("LOCALAPPDATA", savedEnv_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The log folder is made under LOCALAPPDATA, with the current log inside it.
    fs::path dir() const { return root_ / "PellimarFX"; }
    fs::path logFile() const { return dir() / "pfx_events.log"; }

    fs::path root_;
    std::string savedEnv_;
    bool hadEnv_ = false;
};

}  // namespace

// Starting writes the header line and creates the open-session marker. A clean close removes the
// marker and appends the closed line.
TEST_F(EventLog, StartWritesHeaderAndMarker) {
    startEventLog();
    EXPECT_STREQ(getEventSessionId(), "20240307-090504");
    EXPECT_FALSE(wasPreviousSessionUnclean());
    EXPECT_TRUE(fs::exists(dir() / "pfx_session.open"));
    EXPECT_EQ(readFile(logFile()), "==== PellimarFX session 20240307-090504 ====\n");
    EXPECT_EQ(eventRing().count, 0);

    wchar_t path[kEventPathChars];
    // The getter returns the path length in wide characters.
    EXPECT_EQ(getEventLogPath(path), static_cast<int>(logFile().wstring().size()));
    EXPECT_EQ(std::wstring(path), logFile().wstring());
    EXPECT_GT(getPrevEventLogPath(path), 0);
    EXPECT_EQ(std::wstring(path), (dir() / "pfx_events_prev.log").wstring());

    closeEventLog();
    EXPECT_FALSE(fs::exists(dir() / "pfx_session.open"));
    EXPECT_EQ(readFile(logFile()),
              "==== PellimarFX session 20240307-090504 ====\n==== closed cleanly ====\n");
    startEventLog();  // started again after a close, as a new session
    EXPECT_TRUE(fs::exists(dir() / "pfx_session.open"));
}

TEST_F(EventLog, OnlyErrorAndFatalReachTheFile) {
    startEventLog();
    // 1001500 - 1000000 = 1500 ms after start, printed as 1.500 s.
    pfxWinSetTickCount(1001500);
    logEvent(EventLevel::Info, "reset", "filled %d", 12);
    logEvent(EventLevel::Warn, "reset", "slow");
    logEvent(EventLevel::Error, "cuda", "%s during step (particles %d, grid %dx%dx%d)", "out of memory", 5, 8,
             8, 8);
    // A null category prints as "-".
    logEvent(EventLevel::Fatal, nullptr, "gone");
    const auto file = lines(readFile(logFile()));
    // The header plus only the Error and Fatal entries. The ring keeps all four levels, and each
    // level count is 1.
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[1],
              "[   1.500 s | f0     ] ERROR cuda         out of memory during step (particles 5, "
              "grid 8x8x8)");
    EXPECT_EQ(file[2], "[   1.500 s | f0     ] FATAL -            gone");
    int counts[4];
    getEventLevelCounts(counts);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 1);
    EXPECT_EQ(counts[3], 1);
    const auto ring = lines(history());
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[0], "[   1.500 s | f0     ] info  reset        filled 12");
    EXPECT_EQ(ring[1], "[   1.500 s | f0     ] WARN  reset        slow");
}

// Three identical coalesced calls make one entry with repeat 3. The level count counts entries, so
// it is 1. History shows "(x3)", and the file got only the first call.
TEST_F(EventLog, CoalescesRepeatsOfTheNewestEntry) {
    startEventLog();
    for (int i = 0; i < 3; ++i) logEventCoalesced(EventLevel::Error, "cuda", "launch failed");
    EXPECT_EQ(eventRing().count, 1);
    EXPECT_EQ(eventRing().entries[0].repeat, 3);
    int counts[4];
    getEventLevelCounts(counts);
    EXPECT_EQ(counts[2], 1);
    EXPECT_EQ(lines(history())[0], "[   0.000 s | f0     ] ERROR cuda         launch failed  (x3)");
    // The file got the first one only.
    EXPECT_EQ(lines(readFile(logFile())).size(), 2u);

    // Different level, category or message: a new entry. logEvent never folds.
    logEventCoalesced(EventLevel::Warn, "cuda", "launch failed");
    logEventCoalesced(EventLevel::Warn, "cuda2", "launch failed");
    logEventCoalesced(EventLevel::Warn, "cuda2", "launch failed!");
    logEvent(EventLevel::Warn, "cuda2", "launch failed!");
    EXPECT_EQ(eventRing().count, 5);

    // Messages equal on the 159 characters kept fold; categories equal on 15 as well.
    const std::string base(159, 'm');
    logEventCoalesced(EventLevel::Info, "a-very-long-category-name", "%sX", base.c_str());
    logEventCoalesced(EventLevel::Info, "a-very-long-category-other", "%sY", base.c_str());
    EXPECT_EQ(eventRing().count, 6);
    const EventEntry& e = eventRing().entries[5];
    EXPECT_EQ(e.repeat, 2);
    EXPECT_EQ(std::string(e.message), base);
    EXPECT_EQ(std::string(e.category), "a-very-long-cat");
}

// 4097 entries in 4096 slots overwrite e0. head is 1, the oldest slot, and history runs from e1 to
// e4096. Level counts keep all 4097.
TEST_F(EventLog, RingWrapsAfter4096Entries) {
    startEventLog();
    for (int i = 0; i < 4097; ++i) logEvent(EventLevel::Info, "t", "e%d", i);
    EXPECT_EQ(eventRing().count, 4096);
    EXPECT_EQ(eventRing().head, 1);
    const auto ring = lines(history());
    ASSERT_EQ(ring.size(), 4096u);
    EXPECT_NE(ring.front().find(" e1"), std::string::npos) << ring.front();
    EXPECT_NE(ring.back().find(" e4096"), std::string::npos) << ring.back();
    int counts[4];
    getEventLevelCounts(counts);
    EXPECT_EQ(counts[0], 4097);
}

// History writes only whole lines. With room for the first line, its terminator and 5 spare bytes,
// it writes the first line alone and returns its length. Capacity 1 writes just the terminator,
// and capacity 0 writes nothing and returns 0.
TEST_F(EventLog, HistoryKeepsWholeLinesWithinCapacity) {
    startEventLog();
    logEvent(EventLevel::Info, "a", "first");
    logEvent(EventLevel::Info, "b", "second");
    const std::string all = history();
    const size_t firstLen = all.find('\n') + 1;
    std::vector<char> buf(all.size() + 8, '#');
    // Room for the first line and its terminator, but not the second.
    EXPECT_EQ(formatEventHistory(buf.data(), static_cast<int>(firstLen + 1 + 5)), static_cast<int>(firstLen));
    EXPECT_EQ(std::string(buf.data()), all.substr(0, firstLen));
    EXPECT_EQ(buf[firstLen + 6], '#') << "wrote past the capacity";
    EXPECT_EQ(formatEventHistory(buf.data(), 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(formatEventHistory(buf.data(), 0), 0);
}

// 123456 ms prints as 123.456 s and frame 42 as "f42", padded. Repeat 1 adds no "(xN)" suffix.
// Levels outside 0 to 3, here 9 and -1, print as info.
TEST_F(EventLog, FormatsEntryLines) {
    EventEntry e{};
    e.msSinceStart = 123456;
    e.frame = 42;
    e.repeat = 1;
    std::snprintf(e.category, sizeof e.category, "%s", "support");
    std::snprintf(e.message, sizeof e.message, "%s", "report written");
    struct Case {
        int level;
        const char* word;
    };
    for (const Case c : {Case{0, "info "}, Case{1, "WARN "}, Case{2, "ERROR"}, Case{3, "FATAL"},
                         Case{9, "info "}, Case{-1, "info "}}) {
        e.level = c.level;
        char out[kEventLineChars];
        const int n = formatEventLine(e, out);
        const std::string expected =
            std::string("[ 123.456 s | f42    ] ") + c.word + " support      report written\n";
        EXPECT_EQ(std::string(out), expected);
        EXPECT_EQ(n, static_cast<int>(expected.size()));
    }
    // A line longer than 255 characters is cut and terminated.
    std::snprintf(e.message, sizeof e.message, "%s", std::string(159, 'x').c_str());
    std::snprintf(e.category, sizeof e.category, "%s", std::string(15, 'c').c_str());
    e.repeat = 1000000;
    e.msSinceStart = 99999999999999ull;
    char out[kEventLineChars + 16];
    std::fill(std::begin(out), std::end(out), '#');
    const int n = formatEventLine(e, out);
    EXPECT_LE(n, kEventLineChars - 1);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(out[kEventLineChars], '#');
}

// A later start moves the previous log, with its clean-close line, to the prev file. It writes a
// new header from the new clock and empties the ring.
TEST_F(EventLog, RotatesThePreviousLog) {
    startEventLog();
    logEvent(EventLevel::Error, "cuda", "first session error");
    closeEventLog();
    SYSTEMTIME t{2024, 3, 0, 8, 10, 0, 0, 0};
    pfxWinSetLocalTime(&t);
    startEventLog();
    const std::string prev = readFile(dir() / "pfx_events_prev.log");
    EXPECT_NE(prev.find("first session error"), std::string::npos);
    EXPECT_NE(prev.find("==== closed cleanly ===="), std::string::npos);
    EXPECT_EQ(readFile(logFile()), "==== PellimarFX session 20240308-100000 ====\n");
    EXPECT_FALSE(wasPreviousSessionUnclean());
    EXPECT_EQ(eventRing().count, 0) << "a new session starts with an empty ring";
}

// Recreating the marker after a clean close makes the next start treat the last session as
// unclosed. The header gets the suffix, and one warning entry is added to the ring.
TEST_F(EventLog, ReportsAnUncleanPreviousSession) {
    startEventLog();
    logEvent(EventLevel::Error, "cuda", "before the crash");
    closeEventLog();
    // A session that ended without closing leaves its marker behind.
    std::ofstream(dir() / "pfx_session.open").close();
    startEventLog();
    EXPECT_TRUE(wasPreviousSessionUnclean());
    EXPECT_EQ(readFile(logFile()),
              "==== PellimarFX session 20240307-090504 ====  (PREVIOUS SESSION DID NOT CLOSE)\n");
    ASSERT_EQ(eventRing().count, 1);
    const EventEntry& e = eventRing().entries[0];
    EXPECT_EQ(e.level, EventLevel::Warn);
    EXPECT_STREQ(e.category, "session");
    EXPECT_STREQ(e.message,
                 "the previous session ended without shutting down - its log is in "
                 "pfx_events_prev.log");
}

TEST_F(EventLog, WithoutLocalAppDataLandsInTheUsersStateFolder) {
    // Windows always sets LOCALAPPDATA; without it (as on every other platform) the log goes to
    // the platform's per-user state folder, made when missing: $XDG_STATE_HOME when absolute,
    // else $HOME/.local/state. Only a value too long for a path, or no home at all, leaves it in
    // the current folder. Never in the current folder just because LOCALAPPDATA is unset.
    const fs::path cwd = fs::current_path();
    // The test runs in its own working folder, so every fallback to the current folder lands in a
    // test-owned path.
    const fs::path work = root_ / "cwd";
    fs::create_directories(work);
    fs::current_path(work);
    const char* stateWas = std::getenv("XDG_STATE_HOME");
    const char* homeWas = std::getenv("HOME");
    const std::string savedState = stateWas ? stateWas : "", savedHome = homeWas ? homeWas : "";
    struct Case {
        const char* name;
        const char* local;  // LOCALAPPDATA (nullptr: unset)
        std::string state;  // XDG_STATE_HOME ("": unset)
        std::string home;   // HOME ("": unset)
        fs::path folder;    // where PellimarFX must land
    } cases[] = {
        {"state folder", nullptr, (root_ / "xdg").string(), (root_ / "home").string(), root_ / "xdg"},
        {"home's state folder", nullptr, "", (root_ / "home").string(), root_ / "home" / ".local" / "state"},
        {"relative state folder ignored", nullptr, "rel", (root_ / "home2").string(),
         root_ / "home2" / ".local" / "state"},
        {"no home at all", nullptr, "", "", work},
        {"too long", "too long", (root_ / "xdg").string(), "", work},
    };
    // 260 characters, one past 259. In the "too long" case the log falls back to the current
    // folder even though XDG_STATE_HOME is set.
    const std::string tooLong = "/" + std::string(259, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case closes the log and removes its old folder, so the next start picks its place
        // again and the existence checks prove this case's choice.
        closeEventLog();
        fs::remove_all(work / "PellimarFX");
        if (c.local)
            setenv("LOCALAPPDATA", tooLong.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        if (c.state.empty())
            unsetenv("XDG_STATE_HOME");
        else
            setenv("XDG_STATE_HOME", c.state.c_str(), 1);
        if (c.home.empty())
            unsetenv("HOME");
        else
            setenv("HOME", c.home.c_str(), 1);
        startEventLog();
        logEvent(EventLevel::Error, "cuda", "here");
        EXPECT_TRUE(fs::exists(c.folder / "PellimarFX" / "pfx_session.open"));
        EXPECT_NE(readFile(c.folder / "PellimarFX" / "pfx_events.log").find("here"), std::string::npos);
        // A log placed elsewhere must leave nothing in the working folder.
        if (c.folder != work) {
            EXPECT_FALSE(fs::exists(work / "PellimarFX"));
        }
    }
    closeEventLog();
    auto restore = [](const char* name, const char* was, const std::string& value) {
        if (was)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    };
    restore("XDG_STATE_HOME", stateWas, savedState);
    restore("HOME", homeWas, savedHome);
    // The working folder is restored last, after the log is closed, so later tests do not run
    // inside the folder TearDown deletes.
    fs::current_path(cwd);
}

TEST_F(EventLog, PathThatWouldBeCutIsNotUsed) {
    // A folder name short enough to be used, whose files would pass 259 characters.
    fs::path base = root_;
    while (base.native().size() < 240) {
        const size_t room = 240 - base.native().size();
        // Using room - 1 leaves space for the separator that /= adds. At 235 characters, room 5
        // adds "/" and 4 characters to reach exactly 240. Each piece stays at most 100 characters.
        base /= std::string(std::min<size_t>(100, room > 1 ? room - 1 : 1), 'd');
    }
    ASSERT_LT(base.native().size(), 250u);
    fs::create_directories(base);
    setenv("LOCALAPPDATA", base.c_str(), 1);
    const fs::path folder = base / "PellimarFX";
    // The folder itself fits, but the log path inside it reaches at least 260 characters.
    ASSERT_GE((folder / "pfx_events.log").native().size(), 260u) << "test setup";
    // A file under the name the prev-log path would be cut to must survive.
    fs::create_directories(folder);
    const std::string cut = (folder / "pfx_events_prev.log").native().substr(0, 259);
    std::ofstream(cut) << "keep";

    wchar_t path[kEventPathChars];
    // The path getter refuses such a path: it returns 0 and an empty string, and does not cut it.
    // Starting still works, but entries stay only in the ring, and the file at the cut name is
    // left as it was.
    EXPECT_EQ(getEventLogPath(path), 0);
    EXPECT_EQ(path[0], L'\0');
    startEventLog();
    logEvent(EventLevel::Error, "cuda", "in memory only");
    EXPECT_EQ(readFile(cut), "keep");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the untouched file";
    EXPECT_EQ(eventRing().count, 1);
}

// After closing, entries still reach the ring, but the file is no longer written.
TEST_F(EventLog, EntriesAfterCloseStayInMemory) {
    startEventLog();
    closeEventLog();
    const std::string before = readFile(logFile());
    logEvent(EventLevel::Fatal, "boot", "late");
    EXPECT_EQ(readFile(logFile()), before);
    EXPECT_NE(history().find("late"), std::string::npos);
}

// Four threads of 500 entries make 2000, under the ring's 4096. Even-numbered threads log Info and
// odd ones Warn, giving 1000 of each. Every entry must be kept and counted.
TEST_F(EventLog, ConcurrentAppendsAreAllCounted) {
    startEventLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                logEvent(t % 2 ? EventLevel::Warn : EventLevel::Info, "mt", "%d.%d", t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(eventRing().count, 2000);
    int counts[4];
    getEventLevelCounts(counts);
    EXPECT_EQ(counts[0], 1000);
    EXPECT_EQ(counts[1], 1000);
    EXPECT_EQ(lines(history()).size(), 2000u);
}
