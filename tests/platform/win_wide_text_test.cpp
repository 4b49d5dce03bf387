// Text conversions at the platform boundary and the bounded wide formatter.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/wide_text.h"

TEST(WideText, RoundTripsThroughUtf8AndUtf16) {
    const std::wstring samples[] = {L"", L"plain", L"caf\u00e9 \u6c34", L"emoji \U0001F30A end"};
    for (const std::wstring& s : samples) {
        EXPECT_EQ(utf8ToWide(wideToUtf8(s)), s);
        EXPECT_EQ(utf16ToWide(wideToUtf16(s)), s);
    }
    EXPECT_EQ(wideToUtf16(L"\U0001F30A").size(), 2u);  // a surrogate pair
    EXPECT_EQ(wideToUtf8(L"\u00e9"), "\xc3\xa9");
}

TEST(WideText, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"a\xff"
         "b",
         L"a\uFFFDb"},                    // invalid lead byte
        {"\xc3", L"\uFFFD"},              // cut short at the end
        {"\xc3(", L"\uFFFD("},            // continuation missing
        {"\xc0\xaf", L"\uFFFD"},          // overlong encoding of '/'
        {"\xed\xa0\x80", L"\uFFFD"},      // an encoded surrogate
        {"\xf4\x90\x80\x80", L"\uFFFD"},  // above U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(utf8ToWide(c.bytes), c.expected) << c.bytes.size();
    std::u16string lone = {u'x', char16_t(0xD800), u'y'};
    EXPECT_EQ(utf16ToWide(lone), L"x\uFFFDy");
    EXPECT_EQ(wideToUtf8(std::wstring(1, wchar_t(0xDC00))), "\xef\xbf\xbd");
}

TEST(WideText, BoundedUtf16CopyCutsAtWholeCharacters) {
    char16_t buf[4];
    EXPECT_TRUE(copyToUtf16Buffer(L"abc", buf, 4));
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_FALSE(copyToUtf16Buffer(L"abcdef", buf, 4));
    EXPECT_EQ(std::u16string(buf), u"abc");
    // The pair would need units 2 and 3 but only unit 2 is free: it is dropped whole.
    EXPECT_FALSE(copyToUtf16Buffer(L"ab\U0001F30A", buf, 4));
    EXPECT_EQ(std::u16string(buf), u"ab");
    EXPECT_FALSE(copyToUtf16Buffer(L"x", nullptr, 4));
    EXPECT_FALSE(copyToUtf16Buffer(L"x", buf, 0));
    // A buffer without a terminator is read only up to its capacity.
    char16_t raw[3] = {u'p', u'q', u'r'};
    EXPECT_EQ(utf16BufferToWide(raw, 3), L"pqr");
}

TEST(WideText, FormatWideReportsCutText) {
    wchar_t buf[8];
    EXPECT_EQ(formatWide(buf, 8, L"%d-%ls", 42, L"ok"), 5);
    EXPECT_EQ(std::wstring(buf), L"42-ok");
    EXPECT_EQ(formatWide(buf, 8, L"%ls", L"far too long"), -1);
    EXPECT_EQ(std::wstring(buf), L"far too");  // cut, still terminated
    EXPECT_EQ(formatWide(buf, 8, L"%s", "narrow"), 6);
    EXPECT_EQ(std::wstring(buf), L"narrow");
    EXPECT_EQ(formatWideString(L"%ls  (+%d more)", L"Box001", 2), L"Box001  (+2 more)");
}
