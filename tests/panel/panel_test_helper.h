// Shared fixture of the panel tests: a fresh simulated machine, settings at their load state, no
// panel window, no collapsed sections and the default monitor.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/panel/panel_layout.h"
#include "fluid/panel/panel_window.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/gdi.h"
#include "platform/win/window.h"

namespace panel_test {

inline void resetPanelWorld() {
    closePanel();
    pfxSimReset();
    engineState().status = EngineStatus{};  // the device probe runs again
    resetSettingsProcessState();
    sectionCollapsed().fill(0);
    pfxWinSetWorkArea(RECT{0, 0, 1920, 1040});
    pfxWinFailDeferredMoves(false);
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { resetPanelWorld(); }
    void TearDown() override {
        resetPanelWorld();
        for (HWND h : pfxWinTopLevelWindows()) DestroyWindow(h);
    }
    static HWND open() {
        openPanel(nullptr, nullptr);
        return panelWindow();
    }
    static std::wstring textOf(HWND w) {
        wchar_t buf[1024] = {};
        GetWindowTextW(w, buf, 1024);
        return buf;
    }
    static HWND item(int id) { return GetDlgItem(panelWindow(), id); }
};

}  // namespace panel_test
