#include "fluid/panel/panel_status.h"

#include <algorithm>

#include "fluid/engine/device_probe.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_state.h"
#include "fluid/panel/panel_status_texts.h"
#include "fluid/panel/panel_values.h"
#include "platform/win/sysinfo.h"
#include "platform/win/window.h"

namespace {

constexpr int kMaxListedDevices = 8;
constexpr int kListIds[] = {ctl::SourceSubstance, ctl::FoamPresetList, ctl::MaterialLibraryList,
                            ctl::ChannelList};

const std::vector<CudaDeviceInfo>& panelDeviceList() {
    PanelState& st = panelState();
    uint64_t now = GetTickCount64();
    if (!st.devicesRead || now - st.devicesReadAtMs >= kDeviceListRefreshMs) {
        CudaDeviceInfo list[kMaxListedDevices] = {};
        int n = std::clamp(listCudaDevices(list, kMaxListedDevices), 0, kMaxListedDevices);
        st.devices.assign(list, list + n);
        st.devicesRead = true;
        st.devicesReadAtMs = now;
    }
    return st.devices;
}

// True when the timer's text for the label differs from the one it composed last tick (and
// remembers the new one).
bool timerTextChanged(int id, const std::wstring& text) {
    auto& texts = panelState().timerTexts;
    for (auto& [label, last] : texts) {
        if (label != id) continue;
        if (last == text) return false;
        last = text;
        return true;
    }
    texts.emplace_back(id, text);
    return true;
}

}  // namespace

void updateStatusTexts() {
    FluidSettings& s = settingsBlock();
    PanelEngineReadings e = readPanelEngine(s, panelDeviceList());
    // The thermal hold reads this; a card that stops answering reads as "not read", never as its
    // last (perhaps hot) temperature.
    s.gpuTempC = e.telemetry && e.vramTotalGB > 0 && e.tempC >= 1 ? e.tempC : 0;
    for (const StatusLine& line : composeStatusTexts(s, e)) {
        if (!line.oneShot && !timerTextChanged(line.id, line.text)) continue;
        setStatusText(line.id, line.text);
    }
    // One-shot notices are shown once.
    s.noticeText[0] = 0;
    s.fillShapeEmpty = 0;
}

void refreshAllControls(HWND panel) {
    FluidSettings& s = settingsBlock();
    // A channel's own colour window takes over while the shared window is still at its factory values.
    if (s.rampChannel >= 1 && s.rampChannel <= 4 && s.rampMin == 0.0f && s.rampMax == 300.0f) {
        s.rampMin = s.channelRampMin[s.rampChannel];
        s.rampMax = s.channelRampMax[s.rampChannel];
    }
    for (const ControlRow& r : panelControlTable()) {
        if (r.kind == ControlKind::Slider) {
            HWND track = GetDlgItem(panel, r.id);
            if (!track) continue;
            SendMessageW(track, TBM_SETPOS, TRUE, trackbarPosOf(r));
            refreshSliderText(panel, r);
        } else if (r.kind == ControlKind::Checkbox) {
            HWND box = GetDlgItem(panel, r.id);
            if (box) SendMessageW(box, BM_SETCHECK, checkSlotOf(r.id).get() ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    // The lists too, so that a list and a slider bound to one setting (2449 and 2255) agree after
    // a preset or a load.
    for (int id : kListIds)
        if (HWND list = GetDlgItem(panel, id))
            SendMessageW(list, CB_SETCURSEL, WPARAM(comboSelectionOf(id)), 0);
}
