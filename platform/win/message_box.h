// Stand-in for MessageBoxW. There is nobody to click here: the answer comes from a responder
// that the host program or a test installs, else from a queue of answers, else from the box's
// default button (what pressing Enter would choose). Every box is recorded with its owner,
// caption, text, type and answer, so a test can read exactly what a user would have seen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

// Buttons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons.
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = 0x40;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
// Modality and placement words (recorded, no effect).
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::wstring caption;
    std::wstring text;
    UINT type = 0;
    int answer = 0;
};

// Shows (records) a box and returns the answer. A null caption reads as "Error", as on Windows.
// An answer that is not one of the box's buttons is replaced by the default button's.
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// A responder sees the box (answer still 0) and returns an answer, or 0 to leave the box to the
// queue and the default button.
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void setMessageBoxResponder(MessageBoxResponder responder);
// Queues answers used in order by the next boxes that no responder answered.
void pushMessageBoxAnswer(int answer);
// Every box shown since the last clear, oldest first.
std::vector<MessageBoxRecord> messageBoxRecords();
// Forgets the records, the queued answers and the responder.
void clearMessageBoxes();

// The buttons of a box type, in order, and its default answer.
std::vector<int> messageBoxButtons(UINT type);
int messageBoxDefaultAnswer(UINT type);
