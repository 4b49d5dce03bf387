// Typing into edit boxes, key presses, the move log and text counts of the window stand-in; the
// host SDK stand-in's scripts and keyboard shortcuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/maxscript.h"
#include "platform/win/window.h"

namespace {

struct Seen {
    std::vector<std::pair<UINT, WPARAM>> parent;  // WM_COMMAND codes (high word) and ids
    // Every message that reaches the edit box through the spy, in arrival order.
    std::vector<UINT> editMessages;
};
Seen g_seen;
// The edit box's own window procedure, saved when editSpy replaces it so the spy can pass each
// message on and the box still works.
WNDPROC g_editOriginal = nullptr;

// Logs the notification code and control id of each WM_COMMAND, then leaves the rest to default
// handling.
LRESULT CALLBACK parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_COMMAND) g_seen.parent.push_back({HIWORD(w), LOWORD(w)});
    return DefWindowProcW(h, msg, w, l);
}

LRESULT CALLBACK editSpy(HWND h, UINT msg, WPARAM w, LPARAM l) {
    g_seen.editMessages.push_back(msg);
    return CallWindowProcW(g_editOriginal, h, msg, w, l);
}

class WinEditInput : public ::testing::Test {
protected:
    // The edit box is created with id 7 and the text "12" and then subclassed; the parent log is
    // cleared afterwards so each test sees only its own notifications.
    void SetUp() override {
        g_seen = Seen{};
        WNDCLASSEXW wc;
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = L"PfxEditInputTestParent";
        RegisterClassExW(&wc);
        parent_ = CreateWindowExW(0, L"PfxEditInputTestParent", L"p", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                  nullptr, nullptr, nullptr, nullptr);
        // For a child window the HMENU argument carries its control id, which comes back in the
        // low word of WM_COMMAND.
        edit_ = CreateWindowExW(0, WC_EDITW, L"12", WS_CHILD | WS_VISIBLE, 10, 10, 60, 17, parent_,
                                reinterpret_cast<HMENU>(intptr_t(7)), nullptr, nullptr);
        // SetWindowLongPtrW returns the previous procedure, which editSpy forwards to.
        g_editOriginal = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&editSpy)));
        g_seen.parent.clear();
    }
    void TearDown() override {
        DestroyWindow(parent_);
        UnregisterClassW(L"PfxEditInputTestParent", nullptr);
        // Also resets the host UI state, so script records and accelerator counts do not carry
        // over between tests.
        pfxMaxResetUiState();
    }
    std::wstring text() const {
        wchar_t buf[64] = {};
        // Reads at most 63 characters plus the terminator.
        GetWindowTextW(edit_, buf, 64);
        return buf;
    }
    HWND parent_ = nullptr, edit_ = nullptr;
};

TEST_F(WinEditInput, TypingReplacesTheTextAndMarksItModified) {
    EXPECT_EQ(SendMessageW(edit_, EM_GETMODIFY, 0, 0), FALSE);
    ASSERT_TRUE(pfxWinTypeText(edit_, L"3.5"));
    // Typing selects the whole old text "12" first, so nothing of it remains.
    EXPECT_EQ(text(), L"3.5") << "the whole old text was selected and replaced";
    EXPECT_EQ(GetFocus(), edit_);
    EXPECT_EQ(SendMessageW(edit_, EM_GETMODIFY, 0, 0), TRUE);
    ASSERT_FALSE(g_seen.parent.empty());
    // Typing focuses the box first, so EN_SETFOCUS comes before the EN_CHANGE that ends the log.
    EXPECT_EQ(g_seen.parent.front(), (std::pair<UINT, WPARAM>{EN_SETFOCUS, 7}));
    EXPECT_EQ(g_seen.parent.back(), (std::pair<UINT, WPARAM>{EN_CHANGE, 7}));
    // Backspace removes the last character, leaving "3.".
    ASSERT_TRUE(pfxWinPressKey(edit_, VK_BACK));
    EXPECT_EQ(text(), L"3.");
    SendMessageW(edit_, WM_CHAR, L'7', 1);
    EXPECT_EQ(text(), L"3.7");
    SetWindowTextW(edit_, L"9");
    EXPECT_EQ(SendMessageW(edit_, EM_GETMODIFY, 0, 0), FALSE) << "a program's text is not the user's";
    SendMessageW(edit_, EM_SETMODIFY, TRUE, 0);
    EXPECT_EQ(SendMessageW(edit_, EM_GETMODIFY, 0, 0), TRUE);
    // A null window and a disabled one both refuse typed text.
    EXPECT_FALSE(pfxWinTypeText(nullptr, L"1"));
    EnableWindow(edit_, FALSE);
    EXPECT_FALSE(pfxWinTypeText(edit_, L"1"));
}

TEST_F(WinEditInput, KeyPressesSendKeyDownCharacterAndKeyUp) {
    struct Case {
        UINT vk;
        std::vector<UINT> messages;
    } cases[] = {
        {VK_RETURN, {WM_KEYDOWN, WM_CHAR, WM_KEYUP}},
        {VK_TAB, {WM_KEYDOWN, WM_CHAR, WM_KEYUP}},
        {VK_ESCAPE, {WM_KEYDOWN, WM_CHAR, WM_KEYUP}},
        {0x25 /* left arrow */, {WM_KEYDOWN, WM_KEYUP}},
    };
    // Return, Tab and Escape put a WM_CHAR between key down and key up; the left arrow sends none.
    for (const Case& c : cases) {
        g_seen.editMessages.clear();
        ASSERT_TRUE(pfxWinPressKey(edit_, c.vk));
        EXPECT_EQ(g_seen.editMessages, c.messages) << c.vk;
        EXPECT_EQ(text(), L"12") << "control characters do not enter a single-line box";
    }
    EXPECT_FALSE(pfxWinPressKey(nullptr, VK_RETURN));
}

TEST_F(WinEditInput, MoveLogAndTextCounts) {
    EXPECT_EQ(pfxWinMoveCount(edit_), 0);
    // Placing the box at its own position still counts as a move, while the size-only change below
    // does not.
    SetWindowPos(edit_, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // placed where it is
    EXPECT_EQ(pfxWinMoveCount(edit_), 1);
    SetWindowPos(edit_, nullptr, 0, 0, 80, 20, SWP_NOMOVE | SWP_NOZORDER);  // sized only
    EXPECT_EQ(pfxWinMoveCount(edit_), 1);
    // A deferred batch counts as a move once it is ended.
    HDWP batch = BeginDeferWindowPos(1);
    batch = DeferWindowPos(batch, edit_, nullptr, 5, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EndDeferWindowPos(batch);
    EXPECT_EQ(pfxWinMoveCount(edit_), 2);
    // The count is taken as a base because creating the box with its text may already count.
    int texts = pfxWinSetTextCount(edit_);
    SetWindowTextW(edit_, L"a");
    // SetDlgItemTextW with id 7 reaches the same edit box and is counted as well.
    SetDlgItemTextW(parent_, 7, L"b");
    EXPECT_EQ(pfxWinSetTextCount(edit_), texts + 2);
    // A null window reports zero for both counts.
    EXPECT_EQ(pfxWinMoveCount(nullptr), 0);
    EXPECT_EQ(pfxWinSetTextCount(nullptr), 0);
}

TEST(MaxUiStandIn, ScriptsAreRecordedAndHandedToTheRunner) {
    pfxMaxResetUiState();
    // With no runner set a script still succeeds and is recorded.
    EXPECT_TRUE(ExecuteMAXScriptScript(L"a"));
    std::vector<std::wstring> seen;
    setMaxScriptRunner([&](const std::wstring& s) {
        seen.push_back(s);
        return s != L"fails";
    });
    EXPECT_TRUE(ExecuteMAXScriptScript(L"b"));
    EXPECT_FALSE(ExecuteMAXScriptScript(L"fails"));
    // A null script fails and is not recorded, so the list holds three entries.
    EXPECT_FALSE(ExecuteMAXScriptScript(nullptr));
    EXPECT_EQ(maxScriptRecords(), (std::vector<std::wstring>{L"a", L"b", L"fails"}));
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"b", L"fails"}));
    setMaxScriptRunner(nullptr);
    EXPECT_TRUE(ExecuteMAXScriptScript(L"c"));
    clearMaxScriptRecords();
    EXPECT_TRUE(maxScriptRecords().empty());

    EXPECT_TRUE(pfxMaxAcceleratorsEnabled());
    DisableAccelerators();
    EXPECT_FALSE(pfxMaxAcceleratorsEnabled());
    EnableAccelerators();
    EXPECT_TRUE(pfxMaxAcceleratorsEnabled());
    // Each call is counted once, and the reset below clears the counts.
    EXPECT_EQ(pfxMaxAcceleratorDisables(), 1);
    EXPECT_EQ(pfxMaxAcceleratorEnables(), 1);
    pfxMaxResetUiState();
    EXPECT_EQ(pfxMaxAcceleratorDisables(), 0);
}

}  // namespace
