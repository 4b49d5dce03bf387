// Message boxes: answers from a responder, a queue or the default button, and the records.
#include <gtest/gtest.h>

#include "platform/win/message_box.h"

namespace {
struct MessageBoxes : ::testing::Test {
    void SetUp() override { clearMessageBoxes(); }
    void TearDown() override { clearMessageBoxes(); }
};
}  // namespace

TEST_F(MessageBoxes, DefaultButtonAnswersWhenNobodyElseDoes) {
    struct Case {
        UINT type;
        int expected;
    } cases[] = {{MB_OK, IDOK},
                 {MB_YESNO | MB_ICONWARNING, IDYES},
                 {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, IDNO},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_OKCANCEL | MB_DEFBUTTON3, IDOK}};  // no third button: the first
    for (const Case& c : cases) EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", c.type), c.expected) << c.type;
}

TEST_F(MessageBoxes, ResponderThenQueueThenDefault) {
    setMessageBoxResponder([](const MessageBoxRecord& b) { return b.caption == L"PellimarFX" ? IDNO : 0; });
    pushMessageBoxAnswer(IDYES);
    pushMessageBoxAnswer(IDRETRY);  // not a button of the next box: the default answers instead
    EXPECT_EQ(MessageBoxW(nullptr, L"a", L"PellimarFX", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"b", L"other", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, L"c", L"other", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"d", nullptr, MB_OK), IDOK);
    auto records = messageBoxRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, L"a");
    EXPECT_EQ(records[0].answer, IDNO);
    EXPECT_EQ(records[2].type, UINT(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(records[3].caption, L"Error");  // Windows' caption for a null one
}
