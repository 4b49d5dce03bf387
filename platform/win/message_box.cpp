/*
 * Simulates modal message boxes without showing anything: each call picks an answer from a
 * responder callback, then from a queue of pushed answers, then from the default button, and
 * records the box with that answer. The records, queue and responder are shared state, so tests
 * set answers up before the code under test runs and read the records afterwards.
 */
#include "platform/win/message_box.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace {
// One mutex guards the records, the queued answers and the responder.
std::mutex g_boxMutex;
std::vector<MessageBoxRecord> g_records;
std::deque<int> g_answers;
MessageBoxResponder g_responder;
}  // namespace

std::vector<int> messageBoxButtons(UINT type) {
    // The low four bits pick the button set; any other value gets a lone OK.
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

int messageBoxDefaultAnswer(UINT type) {
    std::vector<int> buttons = messageBoxButtons(type);
    // Bits 8 to 11 index the buttons, e.g. YES/NO with index 1 gives IDNO; an index past the end
    // falls back to the first button.
    size_t which = (type & 0xF00) >> 8;
    return which < buttons.size() ? buttons[which] : buttons[0];
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    MessageBoxRecord rec;
    rec.owner = owner;
    rec.caption = caption ? caption : L"Error";
    rec.text = text ? text : L"";
    rec.type = type;
    MessageBoxResponder responder;
    {
        std::lock_guard<std::mutex> lock(g_boxMutex);
        responder = g_responder;
    }
    // The responder runs outside the lock: it may itself look at the records.
    int answer = responder ? responder(rec) : 0;
    std::lock_guard<std::mutex> lock(g_boxMutex);
    // A queued answer is used only when there is no responder or it returned 0.
    if (answer == 0 && !g_answers.empty()) {
        answer = g_answers.front();
        g_answers.pop_front();
    }
    std::vector<int> buttons = messageBoxButtons(type);
    // An answer that is not one of the buttons, including 0, becomes the default answer.
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end())
        answer = messageBoxDefaultAnswer(type);
    rec.answer = answer;
    g_records.push_back(rec);
    return answer;
}

void setMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_responder = std::move(responder);
}

void pushMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_answers.push_back(answer);
}

std::vector<MessageBoxRecord> messageBoxRecords() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    return g_records;
}

void clearMessageBoxes() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_records.clear();
    g_answers.clear();
    // Clearing also removes the responder, so later boxes fall back to queued answers or the
    // default.
    g_responder = nullptr;
}
