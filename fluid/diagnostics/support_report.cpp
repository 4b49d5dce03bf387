/*
 * Builds the support report and writes the diagnostic log beside it. The file is named after the
 * event session id and placed by reportPathIn in the host scene's folder. A writer callback passed
 * to writeDiagFile prints a header with the event level counts and whether the previous session
 * ended cleanly, then the machine section, every panel control, this run's event history and, only
 * after an unclean session, the tail of the previous run's event log. Event text from memory or
 * disk goes through a UTF-8 round trip before it is written.
 */
#include "fluid/diagnostics/support_report.h"
#include "fluid/diagnostics/diagnostics_link_table.h"

#include <cwchar>
#include <cstdlib>
#include <vector>

#include "fluid/diagnostics/diagnostic_log.h"
#include "fluid/engine/device_probe.h"
#include "fluid/engine/event_log.h"
#include "fluid/files/atomic_file.h"
#include "fluid/object/plugin_main.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_window.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

// The event history buffer's size (1 MiB); formatEventHistory is told it may write at most this
// many bytes.
constexpr int kHistoryBytes = 1048576;
// The tail buffer's size; one byte less (65,535) is read from the end of the previous run's log.
constexpr int kTailBytes = 65536;
// Label text is read into this many characters plus a terminator, so longer labels are cut here.
constexpr int kLabelChars = 300;

// Bytes from elsewhere as valid UTF-8 (a malformed sequence, such as a character cut by the tail's
// start, becomes U+FFFD).
std::string cleanUtf8(std::string_view bytes) {
    // Decoding to UTF-16 and encoding again means only what the decoder produced, replacements
    // included, reaches putUtf8.
    return wideToUtf8(utf8ToWide(bytes));
}

// A REG_SZ value of the operating system's version key; "?" when it cannot be read.
std::wstring versionValue(HKEY key, const wchar_t* name, size_t maxChars) {
    // A key that failed to open arrives as null, so each value reads "?" without a registry call.
    if (!key) return L"?";
    std::vector<wchar_t> buffer(maxChars + 1, L'\0');
    // The byte size covers maxChars characters plus a terminator; for 127 characters that is 128 *
    // 2 = 256 bytes.
    DWORD bytes = DWORD((maxChars + 1) * sizeof(wchar_t));
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
            LONG(ERROR_SUCCESS) ||
        type != REG_SZ)
        return L"?";
    // A registry string need not be stored with its terminator, so the last slot is forced to
    // zero; a shorter value is already ended by the buffer's zero fill.
    buffer[maxChars] = L'\0';
    return buffer.data();
}

}  // namespace

std::wstring operatingSystemName(const std::wstring& productName, const std::wstring& build) {
    const std::wstring ten = L"Windows 10";
    if (productName.compare(0, ten.size(), ten) != 0) return productName;
    wchar_t* end = nullptr;
    // Only leading digits count: "22631" gives 22631, while an empty or non-numeric build leaves
    // end at the start and keeps the name.
    const long number = std::wcstol(build.c_str(), &end, 10);
    if (end == build.c_str() || number < 22000) return productName;
    // The rest of the product name is kept, so ("Windows 10 Pro", "22631") gives "Windows 11 Pro";
    // build "19045" stays "Windows 10 Pro".
    return L"Windows 11" + productName.substr(ten.size());
}

void writeMachineSection(DiagText& out) {
    out.put(L"--- MACHINE ---\r\n");
    HKEY key = nullptr;
    // On failure the key is reset to null, so both values read "?" and RegCloseKey is skipped.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      &key) != LONG(ERROR_SUCCESS))
        key = nullptr;
    const std::wstring product = versionValue(key, L"ProductName", 127);
    const std::wstring build = versionValue(key, L"CurrentBuild", 63);
    if (key) RegCloseKey(key);
    out.put(L"  OS            %ls  build %ls\r\n", operatingSystemName(product, build).c_str(),
            build.c_str());
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    // If the query fails, both memory figures print as 0.0 GB.
    if (!GlobalMemoryStatusEx(&mem)) mem.ullTotalPhys = mem.ullAvailPhys = 0;
    const double gib = double(1ull << 30);
    out.put(L"  CPU           %u logical cores\r\n  RAM           %.1f GB total, %.1f GB free\r\n",
            unsigned(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), double(mem.ullTotalPhys) / gib,
            double(mem.ullAvailPhys) / gib);
    out.put(L"  GPU           %ls\r\n", utf8ToWide(getDeviceName()).c_str());
    int runtime = 0, driver = 0;
    queryCudaVersions(&runtime, &driver);
    // CUDA versions are encoded as 1000 * major + 10 * minor, so 12040 prints as 12.4.
    out.put(L"  CUDA          runtime %d.%d, driver %d.%d\r\n", runtime / 1000, (runtime % 1000) / 10,
            driver / 1000, (driver % 1000) / 10);
    // The warning needs a known, positive driver version lower than the runtime's, such as driver
    // 11080 against runtime 12040.
    if (driver > 0 && driver < runtime)
        out.put(
            L"  ^ THE DRIVER IS OLDER THAN THE RUNTIME THIS PLUGIN WAS BUILT AGAINST. That combination fails "
            L"in "
            L"ways that look like anything at all. Update the NVIDIA driver first.\r\n");
    out.put(L"  built for     host SDK %d.%d\r\n", int((LibVersion() >> 16) / 1000), 0);
    out.put(L"  Plugin        %ls   built %hs %hs\r\n", L"v3.90", buildDate(), buildTime());
}

void dumpControls(DiagText& out) {
    out.put(L"\r\n--- EVERY CONTROL, AND WHAT IT IS SET TO ---\r\n");
    out.put(
        L"(generated from the panel's own tables - a control added later appears here with no code "
        L"change)\r\n");
    HWND panel = panelWindow();
    // Checkbox states and label texts come from the live window, so they need the panel to exist;
    // slider values come from their storage slots and print either way.
    const bool open = panel != nullptr && IsWindow(panel);
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind == ControlKind::Section) {
            out.put(L"\r\n[%ls]\r\n", row.caption);
            continue;
        }
        // Rows without a positive control id have nothing to look up and are skipped.
        if (row.id <= 0) continue;
        switch (row.kind) {
            case ControlKind::Slider:
                // A slider shows its float slot if it has one, else its int slot, else "<no
                // slot>".
                if (const float* f = floatSlotOf(row.id))
                    out.put(L"  %-58ls %.4f\r\n", row.caption, double(*f));
                else if (const int32_t* i = intSlotOf(row.id))
                    out.put(L"  %-58ls %d\r\n", row.caption, int(*i));
                else
                    out.put(L"  %-58ls <no slot>\r\n", row.caption);
                break;
            case ControlKind::Checkbox:
                out.put(L"  %-58ls %ls\r\n", row.caption,
                        !open                               ? L"?"
                        : IsDlgButtonChecked(panel, row.id) ? L"ON"
                                                            : L"off");
                break;
            case ControlKind::Label: {
                // With the panel closed, labels print nothing at all, while checkboxes print "?".
                if (!open) break;
                wchar_t text[kLabelChars + 1] = {};
                GetDlgItemTextW(panel, row.id, text, kLabelChars + 1);
                text[kLabelChars] = L'\0';
                // Empty labels are left out.
                if (text[0]) out.put(L"  > %ls\r\n", text);
                break;
            }
            default:
                break;  // drop-down lists and buttons have no value to show
        }
    }
}

void writeEventHistory(DiagText& out) {
    // The buffer is allocated once and reused by later reports.
    static std::vector<char> history;  // kept for the process, made on first use
    if (history.empty()) history.assign(size_t(kHistoryBytes), '\0');
    // n is the number of bytes written; zero or less means there is no history to show.
    const int n = formatEventHistory(history.data(), kHistoryBytes);
    if (n <= 0) {
        out.put(L"  (nothing recorded)\r\n");
        return;
    }
    out.putUtf8(cleanUtf8(std::string_view(history.data(), size_t(n))));
}

void writePreviousRunTail(DiagText& out) {
    static std::vector<char> tail;  // kept for the process, made on first use
    if (tail.empty()) tail.assign(size_t(kTailBytes), '\0');
    wchar_t path[kEventPathChars];
    size_t got = 0;
    // A failure at any step (no previous path, open, seek, ftell or read) leaves got at 0, and the
    // placeholder line is printed.
    if (getPrevEventLogPath(path) > 0) {
        if (std::FILE* f = openStdioFile(widePath(path), "rb")) {
            const size_t want = size_t(kTailBytes - 1);
            if (std::fseek(f, 0, SEEK_END) == 0) {
                const long size = std::ftell(f);
                // A 200,000-byte log is read from 200,000 - 65,535 = 134,465, and a smaller file
                // from 0; the cut can split a character, which cleanUtf8 then replaces.
                const long start = size > long(want) ? size - long(want) : 0;
                if (size >= 0 && std::fseek(f, start, SEEK_SET) == 0)
                    got = std::fread(tail.data(), 1, want, f);
            }
            std::fclose(f);
        }
    }
    if (got == 0) {
        out.put(L"  (its log could not be read)\r\n");
        return;
    }
    out.putUtf8(cleanUtf8(std::string_view(tail.data(), got)));
}

bool DiagnosticsSide::writeSupportReport(wchar_t* path) {
    const char* session = getEventSessionId();
    // With no session id, the id part of the name is empty.
    const std::wstring name = L"PellimarFX_support_" + utf8ToWide(session ? session : "") + L".txt";
    const std::wstring diagSuffix = L".diag.txt";
    const std::filesystem::path target = reportPathIn(hostSceneFolder(), name, diagSuffix);
    const std::wstring targetText = pathText(target);
    // The path is copied out before the emptiness check, so the caller's buffer holds the
    // attempted path, empty when none fit.
    if (path) copyToWideBuffer(targetText, path, kReportPathChars);
    // An empty path means no location fit, and nothing is written.
    if (target.empty()) return false;

    const bool written = writeDiagFile(target, false, [&](DiagText& out) {
        int levels[4] = {0, 0, 0, 0};
        // The slots are info, warnings, errors and fatal, in the order the line below prints them.
        getEventLevelCounts(levels);
        const bool unclean = wasPreviousSessionUnclean();
        out.put(L"================================================================\r\n");
        out.put(L" PellimarFX Vozova - SUPPORT REPORT\r\n");
        out.put(L" Send this whole file. It holds no scene geometry - only the\r\n");
        out.put(L" settings, this machine's hardware, what the plugin did, and\r\n");
        out.put(L" the file paths and node names that appear in them.\r\n");
        out.put(L"================================================================\r\n");
        out.put(L"  report id     %ls\r\n  events        %d info, %d warnings, %d ERRORS, %d FATAL\r\n",
                utf8ToWide(session ? session : "").c_str(), levels[0], levels[1], levels[2], levels[3]);
        if (unclean)
            out.put(
                L"  PREVIOUS RUN  DID NOT SHUT DOWN CLEANLY - the host was closed by a crash or a kill. The "
                L"tail of that "
                L"session is at the end of this file.\r\n");
        else
            out.put(L"  previous run  closed cleanly\r\n");
        out.put(L"\r\n");
        writeMachineSection(out);
        dumpControls(out);
        out.put(L"\r\n--- WHAT THE PLUGIN DID, IN ORDER ---\r\n");
        out.put(
            L"(the newest is last. ERROR and FATAL are also on disk the moment they happen, so a crash "
            L"cannot take "
            L"them with it)\r\n");
        writeEventHistory(out);
        if (unclean) {
            out.put(L"\r\n--- THE END OF THE SESSION THAT DID NOT CLOSE ---\r\n");
            writePreviousRunTail(out);
        }
    });
    if (!written) return false;
    // The log's path is the report's path with ".diag.txt" appended, the suffix reportPathIn was
    // given; its result is not checked, and the report counts as written once the first file is.
    writeDiagnosticLog((targetText + diagSuffix).c_str());
    logEvent(EventLevel::Info, "support", "report written");
    return true;
}
