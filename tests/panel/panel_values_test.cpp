// What a slider shows: the edit-box text in each value format and the trackbar position.
#include <cmath>

#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_values.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// Builds a slider row for the formatting cases. Only the format, scale and offset vary; the range
// defaults to 0..200. The id 9999 and caption "test" never reach the text, and the trailing
// nullptr fills the row's last field.
ControlRow row(ValueFormat format, float scale, float offset = 0.0f, int minPos = 0, int maxPos = 200) {
    return ControlRow{ControlKind::Slider, 9999, L"test", minPos, maxPos, scale, format, offset, nullptr};
}

TEST(PanelValues, FormatsAsTable) {
    struct Case {
        ControlRow r;
        // Slider position as a double, so fractional positions can test rounding. The shown value
        // is positions times scale plus offset. For example, 500 positions with offset -500 show
        // "0", and 1234 positions at scale 100 show "123400". Casting float constants to double
        // makes the division match a float setting divided by a float scale.
        double positions;
        const wchar_t* text;
    } cases[] = {
        {row(ValueFormat::PlainFine, 0.01f), double(0.94f) / double(0.01f), L"0.94"},
        {row(ValueFormat::Negated, -1.0f), double(-981.0f) / -1.0, L"-981"},
        {row(ValueFormat::Thousands, 1000.0f), 4000000.0 / 1000.0, L"4000k"},
        {row(ValueFormat::Percent, 0.01f), double(0.3f) / double(0.01f), L"30%"},
        {row(ValueFormat::Plain, 1.0f, -500.0f), 500.0, L"0"},  // Wind X at rest
        {row(ValueFormat::Plain, 1.0f, -500.0f), 0.0, L"-500"},
        {row(ValueFormat::PlainCoarse, 0.1f), 25.0, L"2.5"},
        {row(ValueFormat::Plain, 100.0f), 1234.0, L"123400"},
        {row(ValueFormat::Negated, -1.0f), 0.5, L"-1"},  // halves round away from zero
        {row(ValueFormat::Negated, -1.0f), -0.5, L"1"},
        {row(ValueFormat::Percent, 0.01f), 29.5, L"30%"},
        {row(ValueFormat::Thousands, 1000.0f), -2.5, L"-3k"},
    };
    // Streaming the format number names the failing case.
    for (const Case& c : cases) EXPECT_EQ(formatSliderText(c.r, c.positions), c.text) << int(c.r.format);
}

// The tests below use the helper fixture's settingsBlock, open and item.
class PanelValuesWindow : public PanelTest {};

// Position is setting divided by scale, and halves round away from zero. oceanLevel -12.345 is
// -1234.5 positions, which becomes -1235. Slider 2078 is left at its default and reads 0.
TEST_F(PanelValuesWindow, TrackbarPositionsFromSettings) {
    FluidSettings& s = settingsBlock();
    s.flipRatio = 0.94f;
    s.gravity = -981.0f;
    s.maxParticles = 4000000;
    s.fillHeight = 0.3f;
    s.oceanLevel = -12.345f;  // -1234.5 positions
    struct Case {
        int id, pos;
    } cases[] = {{2007, 94}, {2006, 981}, {2004, 4000}, {2005, 30}, {2182, -1235}, {2078, 0}};
    for (const Case& c : cases) EXPECT_EQ(trackbarPosOf(*sliderRowOf(c.id)), c.pos) << c.id;
    // Integer settings divide with truncation instead of rounding: 4000999 / 1000 = 4000.999,
    // which becomes 4000.
    s.maxParticles = 4000999;  // int slots divide, truncating
    EXPECT_EQ(trackbarPosOf(*sliderRowOf(2004)), 4000);
}

// Trackbar controls sit at the row id and their edit boxes at id + 20000. The edit box shows the
// raw setting ("300", "-2000"), while the trackbar is held to its range end (20000 and -100000).
TEST_F(PanelValuesWindow, EditBoxesShowTheSettingAndTrackbarsStopAtTheirEnds) {
    FluidSettings& s = settingsBlock();
    s.flipRatio = 0.94f;
    s.gravity = -981.0f;
    s.maxParticles = 4000000;
    s.fillHeight = 0.3f;
    s.rampMax = 300.0f;       // beyond the slider's last position (200)
    s.oceanLevel = -2000.0f;  // beyond its first
    HWND p = open();
    ASSERT_NE(p, nullptr);
    struct Case {
        int id;
        const wchar_t* text;
        int pos;
    } cases[] = {{2007, L"0.94", 94},   {2006, L"-981", 981},      {2004, L"4000k", 4000}, {2005, L"30%", 30},
                 {2445, L"300", 20000}, {2182, L"-2000", -100000}, {2084, L"0", 500},      {2078, L"0", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(item(c.id + 20000)), c.text) << c.id;
        EXPECT_EQ(SendMessageW(item(c.id), TBM_GETPOS, 0, 0), c.pos) << c.id;
    }
    // Displaying an out-of-range value must not clamp the setting itself.
    EXPECT_EQ(s.rampMax, 300.0f) << "showing a value never changes it";
}

// While its edit box has focus, a refresh leaves the typed text alone. After focus moves to the
// panel, the same refresh writes both the text ("0.25") and the trackbar (0.25 / 0.01 = 25).
TEST_F(PanelValuesWindow, RefreshLeavesAFocusedEditBoxAlone) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    SetFocus(item(2007 + 20000));
    SetWindowTextW(item(2007 + 20000), L"0.5");  // the user is typing
    settingsBlock().flipRatio = 0.25f;
    refreshSliderText(p, *sliderRowOf(2007));
    EXPECT_EQ(textOf(item(2007 + 20000)), L"0.5");
    SetFocus(p);
    refreshSliderText(p, *sliderRowOf(2007));
    EXPECT_EQ(textOf(item(2007 + 20000)), L"0.25");
    EXPECT_EQ(SendMessageW(item(2007), TBM_GETPOS, 0, 0), 25);
}

}  // namespace
