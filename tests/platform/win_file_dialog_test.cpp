// The file dialog stand-in: answers from the responder, then the queue, else a cancel; the
// recorded fields; the default extension; the overwrite question; a missing file to open; a
// path longer than the caller's buffer.
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/file_dialog.h"
#include "platform/win/message_box.h"

namespace {

class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        clearFileDialogs();
        clearMessageBoxes();
        // A folder per process and per test keeps parallel runs apart; there.txt is the existing
        // file for the overwrite and must-exist cases.
        dir_ = std::filesystem::temp_directory_path() /
               ("pfx_file_dialog_" + std::to_string(::getpid()) + "_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "there.txt") << "x";
    }
    void TearDown() override {
        clearFileDialogs();
        clearMessageBoxes();
        std::filesystem::remove_all(dir_);
    }
    // Shows a dialog with a filter, default name "a.txt" and extension "txt".
    BOOL show(bool save, DWORD flags, DWORD capacity = MAX_PATH) {
        // The buffer always holds MAX_PATH characters; nMaxFile tells the dialog how many it may
        // use, so a smaller capacity tests refusal without overrunning anything.
        buffer_.assign(MAX_PATH, 0);
        std::wcscpy(buffer_.data(), L"a.txt");
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        // Pairs of display text and pattern, each NUL-terminated, with an extra NUL at the end;
        // the records split it into two pairs.
        ofn.lpstrFilter = L"Text (*.txt)\0*.txt\0All\0*.*\0";
        ofn.lpstrFile = buffer_.data();
        ofn.nMaxFile = capacity;
        ofn.lpstrDefExt = L"txt";
        ofn.Flags = flags;
        return save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    }
    std::wstring at(const char* name) const { return (dir_ / name).wstring(); }
    std::filesystem::path dir_;
    std::vector<wchar_t> buffer_;
};

TEST_F(FileDialog, AnswersComeFromResponderThenQueueElseCancel) {
    // No responder and an empty queue: the dialog counts as cancelled and returns FALSE.
    EXPECT_FALSE(show(true, 0));  // nobody answers
    pushFileDialogAnswer(at("queued.txt"));
    EXPECT_TRUE(show(true, 0));
    EXPECT_EQ(std::wstring(buffer_.data()), at("queued.txt"));
    // The responder answers only save dialogs; std::nullopt passes the question on to the queue.
    setFileDialogResponder([this](const FileDialogRecord& r) -> std::optional<std::wstring> {
        if (r.save) return at("answered");
        return std::nullopt;
    });
    // The responder answers the next save dialog, so this queued answer waits for the open dialog
    // after it.
    pushFileDialogAnswer(at("there.txt"));
    EXPECT_TRUE(show(true, 0));
    // "answered" has no extension, so lpstrDefExt adds ".txt".
    EXPECT_EQ(std::wstring(buffer_.data()), at("answered.txt"));  // the default extension is added
    EXPECT_TRUE(show(false, 0));                                  // the responder passes: the queue answers
    EXPECT_EQ(std::wstring(buffer_.data()), at("there.txt"));

    std::vector<FileDialogRecord> r = fileDialogRecords();
    // Every dialog is recorded, the cancelled first one included.
    ASSERT_EQ(r.size(), 4u);
    // A cancelled dialog records an empty answer; the titles are the defaults for save and open.
    EXPECT_EQ(r[0].answer, L"");
    EXPECT_EQ(r[0].title, L"Save As");
    EXPECT_EQ(r[3].title, L"Open");
    ASSERT_EQ(r[1].filters.size(), 2u);
    EXPECT_EQ(r[1].filters[0].first, L"Text (*.txt)");
    EXPECT_EQ(r[1].filters[1].second, L"*.*");
    EXPECT_EQ(r[1].defaultName, L"a.txt");
    EXPECT_EQ(r[1].defaultExtension, L"txt");
}

TEST_F(FileDialog, QuestionsAndRefusals) {
    struct Case {
        const char* what;
        bool save;
        DWORD flags;
        const char* file;
        int boxAnswer;  // 0: none queued
        bool accepted;
        size_t boxes;
        DWORD capacity;
    } cases[] = {
        {"overwrite, default No", true, OFN_OVERWRITEPROMPT, "there.txt", 0, false, 1, MAX_PATH},
        {"overwrite, Yes", true, OFN_OVERWRITEPROMPT, "there.txt", IDYES, true, 1, MAX_PATH},
        {"new file, no question", true, OFN_OVERWRITEPROMPT, "new.txt", 0, true, 0, MAX_PATH},
        {"overwrite without the flag", true, 0, "there.txt", 0, true, 0, MAX_PATH},
        {"missing file to open", false, OFN_FILEMUSTEXIST, "missing.txt", 0, false, 1, MAX_PATH},
        {"existing file to open", false, OFN_FILEMUSTEXIST, "there.txt", 0, true, 0, MAX_PATH},
        {"path longer than the buffer", false, 0, "there.txt", 0, false, 0, 8},
    };
    for (const Case& c : cases) {
        clearMessageBoxes();
        if (c.boxAnswer) pushMessageBoxAnswer(c.boxAnswer);
        pushFileDialogAnswer(at(c.file));
        EXPECT_EQ(show(c.save, c.flags, c.capacity) != FALSE, c.accepted) << c.what;
        EXPECT_EQ(messageBoxRecords().size(), c.boxes) << c.what;
        // A refused answer is recorded as empty, an accepted one as the path.
        EXPECT_EQ(fileDialogRecords().back().answer.empty(), !c.accepted) << c.what;
    }
}

}  // namespace
