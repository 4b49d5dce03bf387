// The support report: the machine section, every control, the event history, the previous run's
// tail, where the report goes and what the whole file looks like.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "diagnostics/diag_test_helper.h"
#include "fluid/diagnostics/support_report.h"
#include "fluid/engine/event_log.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_window.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/sysinfo.h"
#include "platform/win/window.h"

using namespace diag_test;

namespace {

// Each test runs its own event-log session (pinned clock) in its private LOCALAPPDATA.
class SupportReport : public DiagFixture {
protected:
    // Closes any session left open before this test so each test starts its own event log, then
    // pins the local time to the stamp that every expected report name below carries (the
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second, milliseconds) and
    // pins the tick count so nothing the report reads from the clock varies between runs.
    void SetUp() override {
        DiagFixture::SetUp();
        closeEventLog();
        SYSTEMTIME t{2026, 1, 0, 5, 14, 3, 27, 0};
        pfxWinSetLocalTime(&t);
        pfxWinSetTickCount(500000);
    }
    void TearDown() override {
        // The panel is closed before the remaining top-level windows are destroyed, then every
        // pinned value (clock, ticks, registry, simulated device) is cleared so the next test sees
        // none of them.
        closePanel();
        for (HWND h : pfxWinTopLevelWindows()) DestroyWindow(h);
        closeEventLog();
        pfxWinSetLocalTime(nullptr);
        pfxWinClearTickCount();
        pfxWinClearRegistryValues();
        pfxSimReset();
        DiagFixture::TearDown();
    }
    // Folder under the test's private dir_ that holds the event log and the session marker; the
    // unclean-run test writes its fake previous session here.
    std::filesystem::path eventFolder() const { return dir_ / "PellimarFX"; }
    // The control lines "  <caption padded to 58> <value>" as (caption, value), in characters.
    static std::vector<std::pair<std::wstring, std::wstring>> valueLines(const std::string& text) {
        // A control line is two spaces, a caption padded to 58 characters, one space at index 60
        // and a value from index 61, e.g. "  " + 58 characters + " ON" is 63 long with w[60] == '
        // ' and w[61] == 'O'; working in wide characters keeps those columns right for captions
        // with non-ASCII letters.
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const std::string& l : linesOf(text)) {
            const std::wstring w = utf8ToWide(l);
            // A line whose index 61 is also a space, or that is 61 characters or shorter, is not
            // taken as a control line.
            if (w.size() > 61 && w.rfind(L"  ", 0) == 0 && w[60] == L' ' && w[61] != L' ')
                out.emplace_back(w.substr(2, 58), w.substr(61));
        }
        return out;
    }
    static std::wstring padded(const wchar_t* caption) {
        std::wstring c = caption;
        // Captions of 58 characters or more are left as they are, so an expected line built from
        // them matches only if the report printed them unpadded too.
        if (c.size() < 58) c.append(58 - c.size(), L' ');
        return c;
    }
    // The text between a section's heading and the next heading ("\r\n--- ").
    static std::string section(const std::string& text, const std::string& heading) {
        // An absent heading gives an empty string, and when no heading follows, the section runs
        // to the end of the text; the search for the next heading starts after this one so it
        // cannot find itself.
        const size_t at = text.find(heading);
        if (at == std::string::npos) return {};
        const size_t body = at + heading.size();
        const size_t end = text.find("\r\n--- ", body);
        return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
    }
    static std::string report(void (*write)(DiagText&)) {
        // Each call writes into a fresh DiagText, so the bytes reflect the state at the moment of
        // the call and earlier reports never leak in.
        DiagText t;
        write(t);
        return t.bytes();
    }
};

}  // namespace

TEST_F(SupportReport, ControlsWithThePanelClosed) {
    // The counts below hold only with no panel window; the 96 rows printed as "?" here equal the
    // 96 rows that read ON or off in the open-panel test, where none reads "?".
    ASSERT_EQ(panelWindow(), nullptr);
    const std::string text = report(&dumpControls);
    const std::vector<std::string> lines = linesOf(text);
    int sections = 0, sliders = 0, unknown = 0, noSlots = 0;
    for (const std::string& l : lines)
        if (l.size() > 2 && l.front() == '[' && l.back() == ']') ++sections;
    for (const auto& [caption, value] : valueLines(text)) {
        if (value == L"?")
            ++unknown;
        else
            ++sliders;
        // A "<no slot>" value is not "?", so it is counted among the sliders as well as here.
        if (value == L"<no slot>") ++noSlots;
    }
    EXPECT_EQ(sections, 36);
    EXPECT_EQ(sliders, 265);
    EXPECT_EQ(unknown, 96);
    EXPECT_EQ(countContaining(lines, "  > "), 0);  // no labels while the panel is closed
    // The caption comes from the control table and is padded as the report pads it, so the check
    // below needs exactly one line with that caption and "<no slot>".
    const ControlRow* noSlot = findControlRow(2078);
    ASSERT_NE(noSlot, nullptr);
    EXPECT_GE(noSlots, 1);
    EXPECT_EQ(countContaining(lines, wideToUtf8(L"  " + padded(noSlot->caption) + L" <no slot>")), 1);
    // A float slider prints its setting with four decimals.
    settingsBlock().cfl = 1.25f;
    EXPECT_TRUE(contains(report(&dumpControls), " 1.2500\r\n"));
}

TEST_F(SupportReport, ControlsWithThePanelOpen) {
    openPanel(nullptr, nullptr);
    HWND panel = panelWindow();
    ASSERT_NE(panel, nullptr);
    const std::string text = report(&dumpControls);
    const std::vector<std::string> lines = linesOf(text);
    int unknown = 0, onOff = 0;
    for (const auto& [caption, value] : valueLines(text)) {
        if (value == L"?") ++unknown;
        if (value == L"ON" || value == L"off") ++onOff;
    }
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(onOff, 96);
    EXPECT_GT(countContaining(lines, "  > "), 0);  // status labels with text
    // A check box reads as the window shows it.
    const ControlRow* box = nullptr;
    // The first check box row with a positive id is taken, because that id is what GetDlgItem is
    // asked for.
    for (const ControlRow& r : panelControlTable())
        if (r.kind == ControlKind::Checkbox && r.id > 0) {
            box = &r;
            break;
        }
    ASSERT_NE(box, nullptr);
    // The check state is set straight on the window in both directions and the report is rebuilt
    // each time, so the printed value must follow the window; requiring exactly one matching line
    // also catches a duplicated row.
    for (bool on : {true, false}) {
        SendMessageW(GetDlgItem(panel, box->id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        const std::string expected = wideToUtf8(L"  " + padded(box->caption) + (on ? L" ON" : L" off"));
        EXPECT_EQ(countContaining(linesOf(report(&dumpControls)), expected), 1) << expected;
    }
}

TEST_F(SupportReport, HistoryListsTheNewest4096OldestFirst) {
    // Before any session has started, the history prints a single placeholder line.
    EXPECT_TRUE(contains(report(&writeEventHistory), "  (nothing recorded)\r\n"));
    startEventLog();
    for (int i = 0; i < 5000; ++i) logEvent(EventLevel::Info, "test", "event %d", i);
    const std::string history = report(&writeEventHistory);
    const std::vector<std::string> lines = linesOf(history);
    // Of the 5000 events only the newest 4096 are listed, so the first is event 5000 - 4096 = 904
    // and the last is event 4999.
    ASSERT_EQ(lines.size(), 4096u);
    EXPECT_TRUE(contains(lines.front(), " event 904")) << lines.front();
    EXPECT_TRUE(contains(lines.back(), " event 4999")) << lines.back();
    expectCleanText(history);
}

TEST_F(SupportReport, MachineSection) {
    // Each case sets both registry values and checks the single OS line: a "Windows 10" product
    // name on build 19045 stays 10, on builds 22000 and 22631 it is printed as Windows 11, a
    // server name is kept, and null values print "?".
    struct Case {
        const wchar_t* product;
        const wchar_t* build;
        std::string line;
    };
    const Case cases[] = {
        {L"Windows 10 Pro", L"19045", "  OS            Windows 10 Pro  build 19045\r\n"},
        {L"Windows 10 Pro", L"22000", "  OS            Windows 11 Pro  build 22000\r\n"},
        {L"Windows 10 Enterprise", L"22631", "  OS            Windows 11 Enterprise  build 22631\r\n"},
        {L"Windows Server 2022", L"20348", "  OS            Windows Server 2022  build 20348\r\n"},
        {nullptr, nullptr, "  OS            ?  build ?\r\n"},
    };
    for (const Case& c : cases) {
        pfxWinSetRegistryValue(L"ProductName", c.product);
        pfxWinSetRegistryValue(L"CurrentBuild", c.build);
        EXPECT_TRUE(contains(report(&writeMachineSection), c.line)) << c.line;
    }
    // CUDA versions are major * 1000 + minor * 10, so 12040 prints as 12.4 and 11080 as 11.8; the
    // driver being older than the runtime adds the warning line right under it.
    PfxSimConfig sim = pfxSimConfig();
    sim.runtimeVersion = 12040;
    sim.driverVersion = 11080;
    pfxSimConfigure(sim);
    // 64 and 40 shifted left by 30 are 64 and 40 GiB, printed with one decimal; the status is
    // cleared straight after the report because TearDown does not clear it.
    pfxWinSetMemoryStatus(64ull << 30, 40ull << 30);
    const std::string text = report(&writeMachineSection);
    pfxWinClearMemoryStatus();
    // The section must start at offset 0 with its heading.
    EXPECT_EQ(text.rfind("--- MACHINE ---\r\n", 0), 0u);
    EXPECT_TRUE(contains(
        text, "  CUDA          runtime 12.4, driver 11.8\r\n  ^ THE DRIVER IS OLDER THAN THE RUNTIME"))
        << text;
    EXPECT_TRUE(contains(text, "  RAM           64.0 GB total, 40.0 GB free\r\n")) << text;
    // The processor count is not pinned, so the expected CPU line is built from the machine's own
    // count across all processor groups.
    char cpu[64];
    std::snprintf(cpu, sizeof cpu, "  CPU           %u logical cores\r\n",
                  unsigned(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    EXPECT_TRUE(contains(text, cpu)) << text;
    // The trailing $ makes these two lines the end of the section; the build stamp is matched by
    // shape (month abbreviation, space-padded day, year, hh:mm:ss) because it is fixed when the
    // plugin is built.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("  built for     host SDK (26|27|28|29)\\.0\r\n  Plugin        v3\\.90   "
                         "built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}\r\n$")))
        << text;
    // A driver as new as the runtime: no warning.
    sim.driverVersion = 12040;
    // A driver equal to the runtime is not older, so no warning is printed.
    pfxSimConfigure(sim);
    EXPECT_FALSE(contains(report(&writeMachineSection), "THE DRIVER IS OLDER"));
}

TEST_F(SupportReport, WholeReportAfterACleanRun) {
    startEventLog();
    logEvent(EventLevel::Warn, "test", "one warning");
    const std::filesystem::path scenes = openSceneIn(dir_ / "scenes");
    // The buffer is prefilled so the test can tell that writeSupportReport wrote the path into it.
    wchar_t path[260] = L"untouched";
    ASSERT_TRUE(writeSupportReport(path));
    // With a scene open the report goes beside the scene, named after the pinned clock.
    const std::filesystem::path reportPath = scenes / "PellimarFX_support_20260105-140327.txt";
    EXPECT_EQ(std::wstring(path), utf8ToWide(reportPath.string()));
    const std::string text = readFile(reportPath);
    expectCleanText(text);
    // The report has no byte-order mark, unlike the diagnostic log checked below.
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark on the report
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], std::string(64, '='));
    EXPECT_EQ(lines[1], " PellimarFX Vozova - SUPPORT REPORT");
    EXPECT_EQ(lines[5], std::string(64, '='));
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("  report id     [0-9]{8}-[0-9]{6}"))) << lines[6];
    EXPECT_EQ(lines[7], "  events        0 info, 1 warnings, 0 ERRORS, 0 FATAL");
    EXPECT_EQ(lines[8], "  previous run  closed cleanly");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "--- MACHINE ---");
    EXPECT_TRUE(contains(text, "\r\n--- EVERY CONTROL, AND WHAT IT IS SET TO ---\r\n"));
    // section() bounds the search at the next heading, so the warning must be inside the history
    // section, not merely somewhere in the file.
    EXPECT_TRUE(contains(section(text, "--- WHAT THE PLUGIN DID, IN ORDER ---\r\n"), "one warning"));
    // A previous run that closed cleanly gives no tail section.
    EXPECT_FALSE(contains(text, "THE END OF THE SESSION THAT DID NOT CLOSE"));
    // The diagnostic log beside it, and the event that says so.
    const std::string log = readFile(reportPath.string() + ".diag.txt");
    EXPECT_EQ(log.rfind("\xEF\xBB\xBFPellimarFX Vozova v3.90 - diagnostic log\r\n", 0), 0u);
    ASSERT_GT(eventRing().count, 0);
    // The newest entry is the slot just before head; adding kEventRingSize - 1 before the modulo
    // wraps head 0 to the last slot instead of going negative.
    const EventEntry& last = eventRing().entries[(eventRing().head + kEventRingSize - 1) % kEventRingSize];
    EXPECT_STREQ(last.category, "support");
    EXPECT_STREQ(last.message, "report written");

    // A second report in the session overwrites the first.
    logEvent(EventLevel::Error, "test", "later error");
    // A null path is accepted; the name is the same because the clock is pinned, so the file is
    // overwritten and the title occurs once (find equals rfind).
    ASSERT_TRUE(writeSupportReport(nullptr));
    const std::string again = readFile(reportPath);
    EXPECT_TRUE(contains(again, "  events        1 info, 1 warnings, 1 ERRORS, 0 FATAL\r\n"))
        << again.substr(0, 600);
    EXPECT_TRUE(contains(again, "later error"));
    EXPECT_EQ(again.find(" PellimarFX Vozova - SUPPORT REPORT"),
              again.rfind(" PellimarFX Vozova - SUPPORT REPORT"));
}

TEST_F(SupportReport, TailOfAnUncleanPreviousRun) {
    // Starting and closing a session first creates the event folder with a clean close, so the
    // files written next are what the following start treats as the previous run.
    startEventLog();
    closeEventLog();
    // The previous session: 70,000 bytes of LF-ended lines, and its marker left behind.
    std::string previous;
    for (int i = 0; previous.size() < 70000; ++i) previous += "previous line " + std::to_string(i) + "\n";
    // The lines are cut to exactly 70,000 bytes, so the last line and the first line of the
    // 65,535-byte tail are both partial.
    previous.resize(70000);
    std::ofstream(eventFolder() / "pfx_events.log", std::ios::binary) << previous;
    std::ofstream(eventFolder() / "pfx_session.open").close();
    // This start finds the marker and the old log; removing pfx_events_prev.log below shows the
    // tail is read from that file.
    startEventLog();
    ASSERT_TRUE(wasPreviousSessionUnclean());

    const std::string tail = report(&writePreviousRunTail);
    std::string expected = previous.substr(previous.size() - 65535);
    std::string crlf;
    // The expected tail is the last 65,535 bytes with each LF turned into CRLF.
    for (char c : expected) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(tail, crlf);

    wchar_t path[260];
    ASSERT_TRUE(writeSupportReport(path));
    const std::string text = readFile(widePath(path));
    expectCleanText(text);
    EXPECT_TRUE(contains(
        text, "  PREVIOUS RUN  DID NOT SHUT DOWN CLEANLY - the host was closed by a crash or a kill."));
    const size_t at = text.find("\r\n--- THE END OF THE SESSION THAT DID NOT CLOSE ---\r\n");
    ASSERT_NE(at, std::string::npos);
    // The tail is the very last thing in the report file.
    EXPECT_EQ(text.substr(text.size() - crlf.size()), crlf);

    // An unreadable previous log.
    std::filesystem::remove(eventFolder() / "pfx_events_prev.log");
    // With the previous log gone, the tail is a single line saying it could not be read.
    EXPECT_EQ(report(&writePreviousRunTail), "  (its log could not be read)\r\n");
}

TEST_F(SupportReport, PlaceOfTheReport) {
    startEventLog();
    // No scene file: the temporary folder (not the current folder).
    wchar_t path[260];
    // Without a scene the report goes to tmp_; both files are removed afterwards so the next step
    // has to create them again.
    ASSERT_TRUE(writeSupportReport(path));
    const std::filesystem::path inTemp = tmp_ / "PellimarFX_support_20260105-140327.txt";
    EXPECT_EQ(std::wstring(path), utf8ToWide(inTemp.string()));
    EXPECT_TRUE(std::filesystem::exists(inTemp));
    EXPECT_TRUE(std::filesystem::exists(inTemp.string() + ".diag.txt"));
    std::filesystem::remove(inTemp);
    std::filesystem::remove(inTemp.string() + ".diag.txt");

    // A scene folder so deep that the log's name would not fit: both go to the temporary folder.
    std::filesystem::path deep = dir_;
    while (deep.string().size() < 230) deep /= "deep_folder";
    openSceneIn(deep);
    ASSERT_TRUE(writeSupportReport(path));
    EXPECT_EQ(std::wstring(path), utf8ToWide(inTemp.string()));
    EXPECT_TRUE(std::filesystem::exists(inTemp));
    EXPECT_TRUE(std::filesystem::exists(inTemp.string() + ".diag.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(deep));

    // A folder that cannot be written: false, and the path is still given back.
    openSceneIn(dir_ / "scenes");
    // Owner read and execute without write stops files being created in the folder; the info count
    // taken before shows that a failed write logs no "report written".
    std::filesystem::permissions(dir_ / "scenes",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const int before = eventRing().levelCounts[EventLevel::Info];
    const bool written = writeSupportReport(path);
    // Write permission is given back before any assertion, so a failing check still leaves the
    // folder removable.
    std::filesystem::permissions(dir_ / "scenes", std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(written);
        EXPECT_EQ(eventRing().levelCounts[EventLevel::Info], before);  // no "report written"
        EXPECT_FALSE(
            std::filesystem::exists(dir_ / "scenes" / "PellimarFX_support_20260105-140327.txt.diag.txt"));
    }
    // Even on failure the path of the intended report is handed back.
    EXPECT_EQ(std::wstring(path),
              utf8ToWide((dir_ / "scenes" / "PellimarFX_support_20260105-140327.txt").string()));
}
