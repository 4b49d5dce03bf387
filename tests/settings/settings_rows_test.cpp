// The settings rows: lookup by offset, what the row-driven defaults leave alone, and the checked
// factory-value writer the rows expand into.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/settings/settings_rows.h"
#include "settings/settings_test_helper.h"

using namespace settings_test;

TEST(SettingRows, FindSettingFieldAtReturnsEachFieldByItsFirstByte) {
    for (const SettingField& f : settingFieldTable()) EXPECT_EQ(findSettingFieldAt(f.offset), &f) << f.name;
    ASSERT_NE(findSettingFieldAt(0), nullptr);
    EXPECT_STREQ(findSettingFieldAt(0)->name, "domX");
    ASSERT_NE(findSettingFieldAt(5384), nullptr);
    EXPECT_STREQ(findSettingFieldAt(5384)->name, "crushLost");
    EXPECT_EQ(findSettingFieldAt(1), nullptr) << "inside domX";
    EXPECT_EQ(findSettingFieldAt(45), nullptr) << "padding after rk2";
    EXPECT_EQ(findSettingFieldAt(74), nullptr) << "inside holdText";
    EXPECT_EQ(findSettingFieldAt(1152), nullptr) << "reserved block";
    EXPECT_EQ(findSettingFieldAt(3108), nullptr) << "second element of channelRampMin";
    EXPECT_EQ(findSettingFieldAt(5388), nullptr) << "past the end";
    EXPECT_EQ(findSettingFieldAt(0xFFFFFFFFu), nullptr);
}

TEST(SettingRows, DefaultsWriteFieldsOnlyAndTextsUpToTheirTerminator) {
    // Over a record full of 0x5A the defaults must leave every padding byte, every text unit after
    // the terminator and the four kept measurements as they were, zero the reserved blocks, and
    // write exactly the expected value everywhere else. The layout comes from the test's own
    // expectation, not from the rows.
    FluidSettings s;
    std::memset(static_cast<void*>(&s), 0x5A, sizeof s);
    writeFactoryDefaults(s);
    const std::vector<uint8_t> got = recordBytes(s);
    const std::vector<uint8_t> factory = expectedFactoryBytes();

    std::vector<uint8_t> expected(5388, 0x5A);  // padding: untouched
    for (uint32_t i = 1152; i < 1160; ++i) expected[i] = 0;
    for (uint32_t i = 4936; i < 4940; ++i) expected[i] = 0;
    for (const ExpectedField& f : expectedFields()) {
        if (!f.defaults) continue;  // kept: untouched
        if (f.type == U16) {
            expected[f.offset] = expected[f.offset + 1] = 0;  // empty text: first unit only
            continue;
        }
        const uint32_t bytes = f.count * elementSize(f.type);
        for (uint32_t i = 0; i < bytes; ++i) expected[f.offset + i] = factory[f.offset + i];
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i;
            break;
        }
    }
}

// The compile-time check every row's factory value passes through.
namespace {
using settings_rows::factoryFits;
using settings_rows::kKeptAcrossDefaults;
using FT = SettingFieldType;
static_assert(factoryFits<FT::Float32, 1>(0.35f));
static_assert(!factoryFits<FT::Float32, 1>(0.35), "a double literal would not be the stored float");
static_assert(!factoryFits<FT::Float32, 1>(1), "an int literal in a float row");
static_assert(factoryFits<FT::Int32, 1>(-1));
static_assert(!factoryFits<FT::Int32, 1>(1.0f));
static_assert(factoryFits<FT::Bool8, 1>(1) && factoryFits<FT::Bool8, 1>(0));
static_assert(!factoryFits<FT::Bool8, 1>(2), "a switch's factory value is 0 or 1");
static_assert(factoryFits<FT::Float32, 3>(1.0f, 2.0f, 3.0f));
static_assert(!factoryFits<FT::Float32, 3>(1.0f, 2.0f), "too few values for the array");
static_assert(!factoryFits<FT::Float32, 3>(1.0f, 2.0f, 3.0f, 4.0f), "too many values for the array");
static_assert(factoryFits<FT::Utf16, 4>(u"") && factoryFits<FT::Utf16, 4>(u"abc"));
static_assert(!factoryFits<FT::Utf16, 4>(u"abcd"), "no room for the terminator");
static_assert(!factoryFits<FT::Utf16, 4>("abc"), "a text row takes a UTF-16 literal");
static_assert(factoryFits<FT::Int32, 1>(kKeptAcrossDefaults) &&
              factoryFits<FT::Utf16, 8>(kKeptAcrossDefaults));
}  // namespace

TEST(SettingRows, WriteFactoryWritesEachKindOfRow) {
    float scalar = 7.0f;
    settings_rows::writeFactory(scalar, 0.35f);
    EXPECT_EQ(scalar, 0.35f);

    int32_t array[3] = {9, 9, 9};
    settings_rows::writeFactory(array, 1, -2, 3);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], -2);
    EXPECT_EQ(array[2], 3);

    uint8_t sw = 2;
    settings_rows::writeFactory(sw, 1);
    EXPECT_EQ(sw, 1);

    char16_t text[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    settings_rows::writeFactory(text, u"ab");
    EXPECT_EQ(text[0], u'a');
    EXPECT_EQ(text[1], u'b');
    EXPECT_EQ(text[2], u'\0');
    EXPECT_EQ(text[3], u'x') << "units after the terminator keep what they held";
    settings_rows::writeFactory(text, u"");
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(text[1], u'b');

    float kept = 12.5f;
    settings_rows::writeFactory(kept, kKeptAcrossDefaults);
    EXPECT_EQ(kept, 12.5f);
}
