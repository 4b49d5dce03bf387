// The ranges derived at compile time from the control table and the stated rows, and the clamp
// generated from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "fluid/settings/panel_control_table.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/settings/settings_fields.h"

namespace {

// A slider end as the panel prints it: seven significant digits, read back.
double printedEnd(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return std::strtod(text, nullptr);
}

bool stated(const char* name) {
    for (const SettingRange& r : setting_ranges::kStated)
        if (std::string_view(r.name) == name) return true;
    return false;
}

TEST(SettingRanges, SliderRangesAreTheTrackbarEndsAtSevenDigits) {
    int checked = 0;
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind != ControlKind::Slider || !row.setting || stated(row.setting)) continue;
        double a = 0, b = 0;
        if (row.fieldType == SettingFieldType::Float32) {
            a = printedEnd(double(row.scale) * row.minPos + double(row.offset));
            b = printedEnd(double(row.scale) * row.maxPos + double(row.offset));
        } else {
            const double m = row.scale > 1.0f ? double(row.scale) : 1.0;
            a = std::fmin(std::fmax(row.minPos * m, -2.1e9), 2.1e9);
            b = std::fmin(std::fmax(row.maxPos * m, -2.1e9), 2.1e9);
        }
        const SettingRange* r = findSettingRange(row.setting);
        ASSERT_NE(r, nullptr) << row.setting;
        EXPECT_EQ(r->min, std::fmin(a, b)) << row.setting;
        EXPECT_EQ(r->max, std::fmax(a, b)) << row.setting;
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST(SettingRanges, RoundedEndMatchesPrintingForAwkwardValues) {
    const double values[] = {0.05 * 1,         double(0.01f) * 5,    double(0.001f) * 777,
                             double(0.1f) * 3, -double(0.01f) * 123, 1234567.5,
                             2.5e-7,           98765432.0,           3e-12};
    for (double v : values) EXPECT_EQ(setting_ranges::roundedEnd(v), printedEnd(v)) << v;
}

TEST(SettingRanges, ClampToRangeHoldsAValueToItsControlsRange) {
    // A float slider, an int slider, a slider with an offset, a negative scale, a stated row.
    EXPECT_EQ(clampToRange<ctl::SceneScale>(0.01f), 0.05f);
    EXPECT_EQ(clampToRange<ctl::SceneScale>(6.f), 5.f);
    EXPECT_EQ(clampToRange<ctl::SceneScale>(1.25f), 1.25f);
    EXPECT_EQ(clampToRange<ctl::SceneScale>(std::numeric_limits<float>::quiet_NaN()),
              0.05f);  // NaN: the lower end
    EXPECT_EQ(clampToRange<ctl::ViscIters>(0), 1);
    EXPECT_EQ(clampToRange<ctl::ViscIters>(500), 80);
    EXPECT_EQ(clampToRange<ctl::WindX>(-900.f), -500.f);
    EXPECT_EQ(clampToRange<ctl::WindX>(900.f), 500.f);
    EXPECT_EQ(clampToRange<ctl::Gravity>(1.f), 0.f);
    EXPECT_EQ(clampToRange<ctl::Gravity>(-4000.f), -3000.f);
    EXPECT_EQ(clampToRange<ctl::Resolution>(8), 16);  // the stated row wins over the slider's 32
    static_assert(kControlRange<ctl::Resolution>.max == 1024);
    // One end only: the other side is left as it is.
    EXPECT_EQ(clampToRangeMin<ctl::WeibullM>(0.1f), 0.5f);
    EXPECT_EQ(clampToRangeMin<ctl::WeibullM>(std::numeric_limits<float>::quiet_NaN()), 0.5f);
    EXPECT_EQ(clampToRangeMin<ctl::WeibullM>(100.f), 100.f);
    EXPECT_EQ(clampToRangeMax<ctl::RippleOctaves>(12), 8);
    EXPECT_EQ(clampToRangeMax<ctl::RippleOctaves>(-3), -3);
}

}  // namespace
