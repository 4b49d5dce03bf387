// Windows, dialogs from registered templates, standard controls, messages and timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/sysinfo.h"
#include "platform/win/window.h"

namespace {

// Used only as the key for registered dialog resources; TearDown unregisters everything under it.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x5000);
constexpr int kDialog = 3000;

// Filled by recordingProc: each (message, wParam) pair the dialog received, plus the handle and
// lParam from WM_INITDIALOG.
struct Log {
    std::vector<std::pair<UINT, WPARAM>> messages;
    LPARAM initParam = 0;
    HWND window = nullptr;
};
Log g_log;

// On WM_INITDIALOG it records the dialog, sets trackbar 2 to 5..500 and starts timer 1 every 250
// ms; it kills that timer on WM_DESTROY. It returns TRUE only for the messages it handles.
INT_PTR CALLBACK recordingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        g_log.window = h;
        g_log.initParam = l;
        SendDlgItemMessageW(h, 2, TBM_SETRANGE, TRUE, MAKELPARAM(5, 500));
        SetTimer(h, 1, 250, nullptr);
    }
    if (msg == WM_DESTROY) KillTimer(h, 1);
    g_log.messages.push_back({msg, w});
    return msg == WM_INITDIALOG || msg == WM_COMMAND || msg == WM_TIMER || msg == WM_HSCROLL;
}

class WinWindows : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = Log{};
        // The tick count is fixed at 1000, so timer 1 is first due at 1250.
        pfxWinSetTickCount(1000);
        DialogTemplate d;
        d.width = 108;
        d.height = 132;
        // Four controls with ids 1 to 4: check box, trackbar, static text and push button, in
        // dialog units.
        d.items = {{1, WC_BUTTONW, L"Check", WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 10},
                   {2, TRACKBAR_CLASSW, L"", WS_VISIBLE, 0, 12, 50, 10},
                   {3, WC_STATICW, L"1.00", WS_VISIBLE, 0, 24, 50, 10},
                   {4, WC_BUTTONW, L"Push", WS_VISIBLE | BS_PUSHBUTTON, 0, 36, 50, 10}};
        registerDialogResource(kModule, kDialog, d);
    }
    void TearDown() override {
        for (HWND h : pfxWinTopLevelWindows()) DestroyWindow(h);
        unregisterModuleResources(kModule);
        pfxWinClearTickCount();
    }
    int count(UINT msg) const {
        int n = 0;
        for (auto& m : g_log.messages) n += m.first == msg;
        return n;
    }
};

}  // namespace

TEST_F(WinWindows, DialogFromItsResourceWithControls) {
    // An id with no registered template fails and sets ERROR_RESOURCE_NAME_NOT_FOUND.
    EXPECT_EQ(CreateDialogParamW(kModule, MAKEINTRESOURCE(4242), nullptr, recordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(CreateDialogParamW(reinterpret_cast<HINSTANCE>(0x6000), MAKEINTRESOURCE(kDialog), nullptr,
                                 recordingProc, 0),
              nullptr);  // another module has no such dialog

    // 77 reaches the dialog procedure as the lParam of WM_INITDIALOG.
    HWND dlg = CreateDialogParamW(kModule, MAKEINTRESOURCE(kDialog), nullptr, recordingProc, 77);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(g_log.window, dlg);
    EXPECT_EQ(g_log.initParam, 77);
    EXPECT_EQ(count(WM_INITDIALOG), 1);
    wchar_t text[16];
    EXPECT_EQ(GetDlgItemTextW(dlg, 3, text, 16), 4u);
    EXPECT_EQ(std::wstring(text), L"1.00");
    EXPECT_TRUE(SetDlgItemTextW(dlg, 3, L"2.50"));
    // A capacity of 3 includes the terminator, so two characters are copied and 2 is returned.
    EXPECT_EQ(GetDlgItemTextW(dlg, 3, text, 3), 2u);  // cut to the buffer
    EXPECT_EQ(std::wstring(text), L"2.");
    EXPECT_EQ(GetDlgItem(dlg, 99), nullptr);
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, 2)), 2);
    EXPECT_EQ(GetParent(GetDlgItem(dlg, 2)), dlg);
}

TEST_F(WinWindows, ClicksAndTrackbarsReachTheParent) {
    HWND dlg = CreateDialogParamW(kModule, MAKEINTRESOURCE(kDialog), nullptr, recordingProc, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1), BST_UNCHECKED);
    EXPECT_TRUE(pfxWinClickButton(dlg, 1));
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1), BST_CHECKED);  // an auto check box toggles
    EXPECT_TRUE(pfxWinClickButton(dlg, 4));
    EXPECT_EQ(IsDlgButtonChecked(dlg, 4), BST_UNCHECKED);  // a push button does not
    ASSERT_EQ(count(WM_COMMAND), 2);
    EXPECT_EQ(LOWORD(g_log.messages.back().second), 4);
    EXPECT_EQ(HIWORD(g_log.messages.back().second), BN_CLICKED);

    // The range was set by recordingProc during WM_INITDIALOG.
    EXPECT_EQ(SendDlgItemMessageW(dlg, 2, TBM_GETRANGEMIN, 0, 0), 5);
    EXPECT_EQ(SendDlgItemMessageW(dlg, 2, TBM_GETRANGEMAX, 0, 0), 500);
    SendDlgItemMessageW(dlg, 2, TBM_SETPOS, TRUE, 100);
    EXPECT_EQ(SendDlgItemMessageW(dlg, 2, TBM_GETPOS, 0, 0), 100);
    // 9999 is clamped to the maximum of 500, and the parent receives WM_HSCROLL with TB_THUMBTRACK
    // in the low word.
    EXPECT_TRUE(pfxWinMoveTrackbar(dlg, 2, 9999, true));  // clamped to the range
    EXPECT_EQ(SendDlgItemMessageW(dlg, 2, TBM_GETPOS, 0, 0), 500);
    EXPECT_EQ(g_log.messages.back().first, WM_HSCROLL);
    EXPECT_EQ(LOWORD(g_log.messages.back().second), TB_THUMBTRACK);
    EXPECT_FALSE(pfxWinMoveTrackbar(dlg, 3, 1, false));  // not a trackbar

    EnableWindow(GetDlgItem(dlg, 1), FALSE);
    EXPECT_FALSE(pfxWinClickButton(dlg, 1));  // disabled controls take no clicks
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1), BST_CHECKED);
}

TEST_F(WinWindows, TimersFireWhenDueAndDieWithTheWindow) {
    HWND dlg = CreateDialogParamW(kModule, MAKEINTRESOURCE(kDialog), nullptr, recordingProc, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(pfxWinTimers(dlg), std::vector<UINT_PTR>{1});
    // 1000 + 250 = 1250, so 1249 is one tick early.
    EXPECT_EQ(pfxWinRunTimers(1249), 0);
    EXPECT_EQ(pfxWinRunTimers(1250), 1);
    // The next due time is 1500.
    EXPECT_EQ(pfxWinRunTimers(1400), 0);
    // Late by several periods: one message, then one period later.
    EXPECT_EQ(pfxWinRunTimers(5000), 1);
    EXPECT_EQ(pfxWinRunTimers(5249), 0);
    EXPECT_EQ(pfxWinRunTimers(5250), 1);
    EXPECT_EQ(count(WM_TIMER), 3);

    int before = pfxWinWindowCount();
    EXPECT_TRUE(DestroyWindow(dlg));
    EXPECT_EQ(count(WM_DESTROY), 1);
    // Destroying the dialog removes its four child controls with it.
    EXPECT_EQ(pfxWinWindowCount(), before - 5);  // the dialog and its four controls
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_TRUE(pfxWinTimers(dlg).empty());
    EXPECT_EQ(pfxWinRunTimers(99999), 0);
    // A stale handle is no window: every call on it fails without touching memory.
    EXPECT_FALSE(DestroyWindow(dlg));
    EXPECT_FALSE(SetDlgItemTextW(dlg, 3, L"x"));
    EXPECT_EQ(SendMessageW(dlg, WM_TIMER, 1, 0), 0);
    // Failing calls on the stale handle set ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

namespace {
// Counted across the test, so g_created includes the creation that WM_CREATE refused.
int g_created = 0, g_destroyed = 0;
LRESULT CALLBACK classProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_CREATE) {
        ++g_created;
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
        // Returning -1 from WM_CREATE makes CreateWindowExW fail.
        return cs->lpCreateParams ? -1 : 0;  // a create parameter asks to fail
    }
    if (msg == WM_DESTROY) ++g_destroyed;
    // WM_USER + 1 posts WM_USER + 2, which destroys the window, so one dispatch pass runs a chain
    // of two messages.
    if (msg == WM_USER + 1) PostMessageW(h, WM_USER + 2, 0, 0);
    if (msg == WM_USER + 2) DestroyWindow(h);
    return DefWindowProcW(h, msg, w, l);
}
}  // namespace

TEST_F(WinWindows, RegisteredClassesPostedMessagesAndSelfDestruction) {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = classProc;
    wc.lpszClassName = L"PfxTestClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Registering the same class name again returns 0.
    EXPECT_EQ(RegisterClassExW(&wc), 0);  // registered already
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    int dummy = 1;
    // The non-null create parameter makes WM_CREATE fail; that attempt still counts in g_created,
    // which is why it reaches 2 below.
    EXPECT_EQ(CreateWindowExW(0, L"PfxTestClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &dummy),
              nullptr);
    EXPECT_EQ(g_destroyed, 1);  // a failed WM_CREATE destroys the window again
    HWND h = CreateWindowExW(0, L"pfxtestclass", L"Title", WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(h, nullptr);  // class names are not case-sensitive
    EXPECT_EQ(g_created, 2);
    // "Title" is 5 characters.
    EXPECT_EQ(GetWindowTextLengthW(h), 5);
    EXPECT_TRUE(PostMessageW(h, WM_USER + 1, 0, 0));
    EXPECT_TRUE(IsWindow(h));              // posted, not yet delivered
    EXPECT_EQ(pfxWinDispatchPosted(), 2);  // the second message was posted while dispatching
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_TRUE(UnregisterClassW(L"PfxTestClass", nullptr));
}
