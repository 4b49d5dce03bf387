/*
 * Routes the panel's command notifications to their handlers and carries them out.
 * handlePanelCommand offers each command first to the slider-track and preset handlers, then to
 * the two combo lists, and then looks up button clicks in kCommands; checkboxes reach the same
 * table through their check slot. Handlers change the shared settingsBlock() and scenePicks, raise
 * request flags such as resetRequest that a later evaluation acts on, and bump a list's version
 * whenever its contents change. A handler that returns Then::Notify has the fluid objects notified
 * by runHandler; a handler that returns Then::Done does any notifying itself or none at all.
 */
#include "fluid/colliders/domain_motion.h"
#include "fluid/panel/panel_commands.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/failure_events.h"
#include "fluid/files/audio_input.h"
#include "fluid/files/bakes.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/prt_export.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/diagnostics_link.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/panel_link.h"
#include "fluid/panel/material_scripts.h"
#include "fluid/panel/panel_presets.h"
#include "fluid/panel/panel_presets_link.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_tooltips.h"
#include "fluid/panel/panel_window.h"
#include "fluid/panel/slider_track_commands.h"
#include "fluid/scene/fluid_class.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"
#include "platform/max/inode.h"
#include "platform/max/interface.h"
#include "platform/max/maxscript.h"
#include "platform/win/message_box.h"
#include "platform/win/shell.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {

// The end of a bake's status: the frames written with a state the simulation was not stepped to,
// and the frames that got no file.
std::wstring heldNote() {
    std::wstring note;
    // Each part is added only when its list is non-empty, so a bake with no held or missing frames
    // returns an empty string and leaves the caller's label unchanged.
    if (const size_t held = lastBakeHeldFrames().size())
        note += formatWideString(L"  |  %d HELD (not simulated, state shown): %ls", int(held),
                                 lastBakeHeldText().c_str());
    if (const size_t missing = lastBakeMissingFrames().size())
        note += formatWideString(L"  |  %d NO FILE (no particles or not written): %ls", int(missing),
                                 lastBakeMissingText().c_str());
    return note;
}

// These are the message-box titles used throughout the file.
constexpr const wchar_t* kTitleFluid = L"PellimarFluid";
constexpr const wchar_t* kTitleFX = L"PellimarFX";
// This is the buffer size for file dialogs and the support-report path, matching the classic
// Windows path limit.
constexpr int kPathChars = 260;

// Every handler that returns Then::Notify ends up here via runHandler, along with the handlers
// that notify directly.
void notify() {
    notifyFluidObjectsAndRedraw();
}

void setLabel(HWND panel, int id, const std::wstring& text) {
    SetDlgItemTextW(panel, id, text.c_str());
}

void tick(HWND panel, int id, bool on) {
    CheckDlgButton(panel, id, on ? BST_CHECKED : BST_UNCHECKED);
}

// The control handle that comes with the command is read first. A null handle falls back to
// looking the checkbox up by its id in the panel.
bool isTicked(HWND panel, int id, HWND control) {
    if (control) return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return IsDlgButtonChecked(panel, id) == BST_CHECKED;
}

void infoBox(HWND panel, const std::wstring& text, const wchar_t* title) {
    MessageBoxW(panel, text.c_str(), title, MB_OK | MB_ICONINFORMATION);
}

void warnBox(HWND panel, const std::wstring& text, const wchar_t* title) {
    MessageBoxW(panel, text.c_str(), title, MB_OK | MB_ICONWARNING);
}

// A warning that something asked for could not be done: the box, and a failure event.
void failBox(HWND panel, const char* what, const std::wstring& file, const std::wstring& text,
             const wchar_t* title) {
    // The failure event is recorded before the modal box appears, so it exists even while the box
    // is waiting for the user.
    reportFailure(what, file, text);
    warnBox(panel, text, title);
}

// A file dialog; the chosen path, empty when cancelled. `filter` holds NUL-separated pairs.
std::wstring askPath(HWND panel, bool save, const std::wstring& filter, const wchar_t* defaultName) {
    wchar_t file[kPathChars] = {};
    // Copying at most kPathChars-1 characters leaves the buffer's last zero from the initializer
    // untouched, so a long default name still ends in NUL.
    if (defaultName) wcsncpy(file, defaultName, kPathChars - 1);
    OPENFILENAMEW ofn;
    ofn.hwndOwner = panel;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = kPathChars;
    // A save dialog asks before overwriting an existing file. An open dialog only accepts a file
    // that already exists.
    ofn.Flags = save ? (OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY)
                     : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
    BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    // A cancelled or failed dialog gives an empty string, which every caller treats as "do
    // nothing".
    return ok ? std::wstring(file) : std::wstring();
}

// Each part is followed by a NUL, and one more NUL ends the list: {"A", "*.a"} becomes
// "A\0*.a\0\0". std::wstring keeps the embedded NULs, and c_str() points at all of them.
std::wstring filterOf(std::initializer_list<const wchar_t*> parts) {
    std::wstring f;
    for (const wchar_t* p : parts) {
        f += p;
        f += L'\0';
    }
    f += L'\0';
    return f;
}

// The filters are built once at static initialisation and reused by every PRT and cache dialog.
const std::wstring kPrtFilter = filterOf({L"Krakatoa PRT (*.prt)", L"*.prt"});
const std::wstring kPelFilter = filterOf({L"PellimarFluid Cache (*.pel)", L"*.pel"});

// ---- Selection and node lists ------------------------------------------------------------------

std::vector<INode*> selectedNodes() {
    // Without an interface the list is empty. Null selection entries are skipped, so every
    // returned node can be dereferenced.
    std::vector<INode*> out;
    Interface* ip = GetCOREInterface();
    if (!ip) return out;
    for (int i = 0; i < ip->GetSelNodeCount(); ++i)
        if (INode* n = ip->GetSelNode(i)) out.push_back(n);
    return out;
}

// Adds the selected nodes that are not fluid objects and not listed yet; true when any was added.
bool addSelectedTo(std::vector<int32_t>& list, std::vector<int32_t>* added) {
    bool any = false;
    for (INode* n : selectedNodes()) {
        if (isFluidNode(n)) continue;
        int32_t h = int32_t(n->GetHandle());
        // A handle of 0 is never listed, and a handle already in the list is skipped. Pressing Add
        // twice therefore never adds a node twice.
        if (h == 0 || std::find(list.begin(), list.end(), h) != list.end()) continue;
        list.push_back(h);
        if (added) added->push_back(h);
        any = true;
    }
    return any;
}

void clearEmitters() {
    // The version is bumped only when something was listed, so clearing an already empty list does
    // not signal a change.
    if (!scenePicks.emitterNodes.empty() || !scenePicks.emitterRecords.empty())
        bumpListVersion(scenePicks.emitterListVersion);
    scenePicks.emitterNodes.clear();
    scenePicks.emitterRecords.clear();
}

void clearFloaters() {
    // removeFloatersFromColliders runs while the floater lists are still filled. The lists are
    // cleared afterwards and the version is bumped last.
    if (scenePicks.floaterNodes.empty() && scenePicks.floatingBodies.empty()) return;
    removeFloatersFromColliders();
    scenePicks.floaterNodes.clear();
    scenePicks.floatingBodies.clear();
    bumpListVersion(scenePicks.floaterListVersion);
}

void clearColliders() {
    if (!scenePicks.colliderNodes.empty()) bumpListVersion(scenePicks.colliderListVersion);
    scenePicks.colliderNodes.clear();
}

void zeroContainerMotion(bool forgetStart) {
    resetDomainMotion();
    // Only factoryReset passes true, which also makes each live fluid object forget its stored
    // container start.
    if (forgetStart)
        for (PellimarFluidObject* o : liveFluidObjects) o->domain.containerStartStored = false;
}

// ---- Handlers -----------------------------------------------------------------------------------

// What follows a handler: the fluid objects are notified, or nothing more happens.
enum class Then { Notify, Done };

// A command's handler: the panel, the control and, for a checkbox, its new state.
using Handler = Then (*)(HWND panel, ctl::Id id, bool on);

// ---- Checkboxes ---------------------------------------------------------------------------------

void store(ctl::Id id, bool on) {
    // The value is written through the checkbox's slot, so the field that id maps to changes.
    checkSlotOf(id).set(on);
}

// A switch read when it is needed: only its field changes.
Then storeOnly(HWND, ctl::Id id, bool on) {
    store(id, on);
    return Then::Done;
}

// A switch that changes what the simulation is made of: the next evaluation starts over.
Then storeAndReset(HWND, ctl::Id id, bool on) {
    // resetRequest makes the next evaluation start the simulation over, so the new switch applies
    // from the first frame.
    store(id, on);
    settingsBlock().resetRequest = 1;
    return Then::Notify;
}

// Switches a setting on and remembers whether it was off.
template <typename Flag>
void switchOn(HWND panel, ctl::Id id, bool on, Flag& wasOff, const CheckSlot& slot) {
    // `on` holds the switch's value before it is forced on, so wasOff records 1 only when it was
    // off. For example, wwEnable 0 gives wwWasOff 1, and unticking the resim switch turns it off
    // again.
    wasOff = on ? 0 : 1;
    slot.set(true);
    tick(panel, id, true);
}

Then onResim(HWND panel, ctl::Id, bool ticked) {
    FluidSettings& s = settingsBlock();
    CheckSlot ww = checkSlotOf(ctl::WwEnable), ww2 = checkSlotOf(ctl::Ww2Preview),
              play = checkSlotOf(ctl::PlayFromCache);
    // Ticking forces whitewater, its preview, cache playback and LIVE RUN on, and records which of
    // them were off. Unticking undoes only what this switch turned on.
    if (ticked) {
        s.resimAutoSet = 1;
        switchOn(panel, ctl::WwEnable, s.wwEnable != 0, s.wwWasOff, ww);
        switchOn(panel, ctl::Ww2Preview, s.ww2Preview != 0, s.ww2WasOff, ww2);
        switchOn(panel, ctl::PlayFromCache, s.playFromCache != 0, s.playCacheWasOff, play);
        // LIVE RUN is touched only when it is off, so liveRunWasOff is set only in that case.
        if (!s.liveRun) {
            s.autoLiveRun = 1;
            s.liveRunWasOff = 1;
            s.liveRun = 1;
            tick(panel, ctl::LiveRun, true);
        }
    } else if (s.resimAutoSet) {
        if (s.wwWasOff) ww.set(false), tick(panel, ctl::WwEnable, false);
        if (s.ww2WasOff) ww2.set(false), tick(panel, ctl::Ww2Preview, false);
        if (s.playCacheWasOff) play.set(false), tick(panel, ctl::PlayFromCache, false);
        // LIVE RUN goes off again whenever this switch turned it on.
        if (s.autoLiveRun && s.liveRunWasOff) {
            s.liveRun = 0;
            tick(panel, ctl::LiveRun, false);
        }
        // The memory flags are cleared after the restore, so a second untick finds resimAutoSet at
        // 0 and does nothing.
        s.autoLiveRun = 0;
        s.liveRunWasOff = 0;
        s.resimAutoSet = 0;
        s.wwWasOff = s.ww2WasOff = s.playCacheWasOff = 0;
    }
    notify();
    return Then::Done;
}

Then onPlayFromCache(HWND panel, ctl::Id, bool ticked) {
    FluidSettings& s = settingsBlock();
    s.playFromCache = ticked ? 1 : 0;
    if (ticked) {
        s.autoLiveRun = 1;
        // This records whether LIVE RUN was off before it is forced on, so unticking can put it
        // back.
        s.liveRunWasOff = s.liveRun ? 0 : 1;
        s.liveRun = 1;
        tick(panel, ctl::LiveRun, true);
    } else if (s.autoLiveRun) {
        if (s.liveRunWasOff) {
            s.liveRun = 0;
            tick(panel, ctl::LiveRun, false);
        }
        s.autoLiveRun = 0;
        s.liveRunWasOff = 0;
    }
    notify();
    return Then::Done;
}

Then onRamCache(HWND, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    // Only turning the RAM cache off asks for it to be cleared. Either direction restarts the
    // simulation.
    if (!on) s.ramCacheClearRequest = 1;
    s.resetRequest = 1;
    return Then::Notify;
}

Then onContainerMotion(HWND, ctl::Id id, bool on) {
    store(id, on);
    // The container's motion is zeroed in both directions, but the start position is kept (false).
    // A restart is requested only when the switch is turned off.
    zeroContainerMotion(false);
    if (!on) settingsBlock().resetRequest = 1;
    return Then::Notify;
}

Then storeAndRelaySnowpack(HWND, ctl::Id id, bool on) {
    store(id, on);
    // snowpackRequest asks for the snowpack to be laid again without restarting the simulation.
    // storeAndRebuildSnowpack below raises both flags.
    settingsBlock().snowpackRequest = 1;
    return Then::Notify;
}

Then storeAndRebuildSnowpack(HWND, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    s.snowpackRequest = 1;
    s.resetRequest = 1;
    return Then::Notify;
}

Then onColourBySpeed(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    // displayChannel -1 puts the colour back under the checkboxes' control instead of a debug
    // channel.
    s.displayChannel = -1;
    if (autoLinkFlag()) {
        if (on) {
            s.colorByTemp = 0;
            s.meshColorMode = 2;
        } else if (s.meshColorMode == 2) {
            s.meshColorMode = 0;
        }
    }
    refreshAllControls(panel);
    return Then::Notify;
}

Then onThermal(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    // The switch to temperature colour happens only for a viscous fluid with heat on. Viscosity
    // 500 with thermal ticked gives mesh colour mode 1, while viscosity 50 leaves the colours
    // alone.
    if (autoLinkFlag() && s.thermalOn && s.viscosity > 200.f && !s.colorByTemp) {
        s.colorByTemp = 1;
        s.colorBySpeed = 0;
        s.meshColorMode = 1;
        refreshAllControls(panel);
    }
    return Then::Notify;
}

Then onColourByTemperature(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    s.displayChannel = -1;
    // Temperature colour needs the thermal switch, so it is turned on and its box ticked.
    if (on && !s.thermalOn) {
        s.thermalOn = 1;
        tick(panel, ctl::ThermalOn, true);
    }
    if (autoLinkFlag()) {
        if (on) {
            s.colorBySpeed = 0;
            s.meshColorMode = 1;
        } else if (s.meshColorMode == 1) {
            s.meshColorMode = 0;
        }
        refreshAllControls(panel);
    }
    return Then::Notify;
}

Then onShowTips(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    setupTooltips(panel);
    return Then::Notify;
}

Then onVramGuard(HWND, ctl::Id id, bool on) {
    store(id, on);
    // Turning the guard off also drops any hold it had placed.
    if (!on) settingsBlock().vramHold = 0;
    return Then::Notify;
}

Then onCollision(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    applyCollisionEnabled(panel);
    return Then::Notify;
}

Then onDotCloud(HWND panel, ctl::Id id, bool on) {
    store(id, on);
    FluidSettings& s = settingsBlock();
    // This keeps the dot cloud and the viewport mesh from both being on after this switch is
    // ticked. Turning the dot cloud off changes nothing else.
    if (on && s.meshInViewport) {
        s.meshInViewport = 0;
        tick(panel, ctl::MeshInViewport, false);
    }
    return Then::Notify;
}

// ---- Colour window ------------------------------------------------------------------------------

void setRampFromData(HWND panel) {
    FluidSettings& s = settingsBlock();
    // The negated comparison also catches NaN measurements, and equal min and max count as nothing
    // to fit.
    if (!(s.measuredMax > s.measuredMin)) {
        warnBox(panel,
                L"Nothing to measure on this frame.\n\nThe window is fitted to the speeds the viewport is "
                L"currently "
                L"showing, so there have to be particles on screen. Play a frame with fluid moving in it and "
                L"press "
                L"this again.",
                kTitleFX);
        return;
    }
    float lo = s.measuredMin;
    // The 95th percentile becomes the top whenever it lies above the minimum. Otherwise the
    // maximum is used.
    float top = s.measuredP95 > s.measuredMin ? s.measuredP95 : s.measuredMax;
    float hi = top;
    // A window that would be very narrow is widened to start at zero. For example, min 9, max 12
    // and p95 10 give top 10; since 9 > 8, the window becomes 0..12.
    if (s.measuredMin > 0.8f * top) {
        lo = 0.f;
        hi = s.measuredMax > 0.001f ? s.measuredMax : 1.f;
    }
    // This keeps the window at least 0.001 wide, so a ramp never divides by a zero span.
    hi = std::max(hi, lo + 0.001f);
    s.rampManual = 1;
    s.rampMin = lo;
    s.rampMax = hi;
    refreshAllControls(panel);
    notify();
    infoBox(panel,
            formatWideString(
                L"Colour window set from this frame.\n\n    measured   %.2f .. %.2f  (95%%: %.2f)\n    "
                L"window now "
                L"%.2f .. %.2f\n\nThe top is the 95th percentile, not the maximum: one fast droplet must not "
                L"stretch the window and flatten everything else.",
                double(s.measuredMin), double(s.measuredMax), double(s.measuredP95), double(lo), double(hi)),
            kTitleFX);
}

void selectChannel(HWND panel, int row) {
    FluidSettings& s = settingsBlock();
    int ch = row - 1;  // row 0 follows the colour checkboxes, rows 1..5 are channels 0..4
    if (ch < 0) {
        s.displayChannel = -1;
    } else {
        s.debugChannel = ch;
        s.displayChannel = ch;
        // The old channel's window is saved before the new one is loaded, so each of the five
        // channels keeps its own. With rampChannel 2 and row 4 chosen, slot 2 is saved and slot 3
        // is loaded.
        if (ch != s.rampChannel) {
            // A rampChannel outside 0..4 (for example -1) saves nothing.
            if (s.rampChannel >= 0 && s.rampChannel <= 4) {
                s.channelRampMin[s.rampChannel] = s.rampMin;
                s.channelRampMax[s.rampChannel] = s.rampMax;
            }
            s.rampChannel = ch;
            s.rampMin = s.channelRampMin[ch];
            s.rampMax = s.channelRampMax[ch];
        }
    }
    refreshAllControls(panel);
    notify();
}

void fitThisChannel(HWND panel) {
    FluidSettings& s = settingsBlock();
    int ch = s.rampChannel;
    // The function returns without a message when the channel is out of range, not yet measured,
    // or shows no spread.
    if (ch < 0 || ch > 4 || !s.channelMeasured[ch] || !(s.channelDataMax[ch] > s.channelDataMin[ch])) return;
    s.rampManual = 1;
    s.rampMin = s.channelDataMin[ch];
    // The top is measuredP95 when it lies above this channel's minimum, and otherwise the
    // channel's maximum. The 0.001 floor follows.
    s.rampMax = s.measuredP95 > s.channelDataMin[ch] ? s.measuredP95 : s.channelDataMax[ch];
    s.rampMax = std::max(s.rampMax, s.rampMin + 0.001f);
    s.channelRampMin[ch] = s.rampMin;
    s.channelRampMax[ch] = s.rampMax;
    refreshAllControls(panel);
    notify();
}

// ---- Audio --------------------------------------------------------------------------------------

int hostFps() {
    int tpf = settingsBlock().ticksPerFrame;
    // The host counts 4800 ticks per second, so 160 ticks per frame gives 30 fps. An unset value
    // below 1 also falls back to 30.
    return tpf < 1 ? 30 : 4800 / tpf;
}

void setAnimationRangeToAudio() {
    const AudioEnvelopeState& a = getAudioState();
    // The envelope holds one value per frame. 301 values give the range 0f..300f, and fewer than 2
    // would make an empty range, so nothing is set.
    if (a.audioEnvelope.size() < 2) return;
    std::wstring script = formatWideString(L"try ( animationRange = interval 0f %df ) catch ()",
                                           int(a.audioEnvelope.size()) - 1);
    ExecuteMAXScriptScript(script.c_str());
}

void syncTimelineToAudio(HWND panel) {
    setAnimationRangeToAudio();
    const AudioEnvelopeState& a = getAudioState();
    if (a.audioEnvelope.empty())
        setLabel(panel, ctl::AudioLabel, L"audio: nothing loaded to sync to");
    else
        setLabel(panel, ctl::AudioLabel,
                 formatWideString(L"audio: timeline set to 0..%d  (%.2fs)", int(a.audioEnvelope.size()) - 1,
                                  double(a.audioDuration)));
}

// Puts the WAV on the host's audio track; false when the path was refused or the script did not run.
bool setHostAudioTrack(const std::wstring& path) {
    std::wstring literal;
    if (!scriptPathLiteral(path, &literal)) return false;
    // Existing tracks are deleted from the last to the first, so deleting never shifts an index
    // still to be visited. Each step has its own try, and a missing sound object skips everything.
    std::wstring script =
        L"( local ps = prosound\n  if ps != undefined do (\n    try ( local nt = ps.numTracks()\n          "
        L"if nt > 0 "
        L"do for i = nt to 1 by -1 do\n            ( try (ps.delete i) catch () ) ) catch ()\n    try ( "
        L"ps.append " +
        literal + L" ) catch ()\n    try ( ps.setActive 1 true ) catch ()\n  ) )";
    return ExecuteMAXScriptScript(script.c_str()) != FALSE;
}

void loadMusic(HWND panel, bool wav) {
    std::wstring path = askPath(panel, false,
                                wav ? filterOf({L"WAV audio (*.wav)", L"*.wav", L"All", L"*.*"})
                                    : filterOf({L"DSP CSV (*.csv)", L"*.csv", L"All", L"*.*"}),
                                nullptr);
    if (path.empty()) return;
    // The loaders resample to the host's frame rate, so the envelope gets one value per timeline
    // frame.
    int fps = hostFps();
    bool ok = wav ? loadWav(path, fps) : loadDspCsv(path, fps);
    const AudioEnvelopeState& a = getAudioState();
    if (!ok) {
        // A failed read changes nothing but says why.
        setLabel(panel, ctl::AudioLabel, a.audioStatus);
        return;
    }
    // Only a WAV goes onto the host's audio track. A CSV never touches it.
    bool trackSet = wav && setHostAudioTrack(path);
    setAnimationRangeToAudio();
    int frames = int(a.audioEnvelope.size());
    if (wav) {
        setLabel(
            panel, ctl::AudioLabel,
            formatWideString(L"audio: %d frames | %.2fs @ %d fps (%ls)%ls", frames, double(a.audioDuration),
                             fps, a.audioStatus.c_str(), trackSet ? L" | ProSound set" : L""));
    } else if (a.audioWavLoaded && a.audioRate > 0.f) {
        setLabel(panel, ctl::AudioLabel,
                 formatWideString(
                     L"audio: CSV %d frames | %.2fs | source was %d fps -> conformed to %d fps  [IN SYNC]",
                     frames, double(a.audioDuration), int(std::lround(a.audioRate)), fps));
    } else {
        setLabel(
            panel, ctl::AudioLabel,
            formatWideString(
                L"audio: CSV %d frames | NO WAV LOADED - rows taken as-is. Load the WAV too and re-load the "
                L"CSV to guarantee sync.",
                frames));
    }
}

// ---- Exports, bakes and the cache ---------------------------------------------------------------

// An export's label; a failed export is also recorded as a failure event naming its file.
void exportResult(HWND panel, bool ok, const wchar_t* failText, const char* what, const std::wstring& path) {
    setLabel(panel, ctl::ExportLabel, ok ? L"export: OK" : failText);
    // The failure text is the label without its "export: " prefix: "export: FAILED (...)" is
    // recorded as "FAILED (...)".
    if (!ok) reportFailure(what, path, std::wstring(failText).substr(std::wstring(L"export: ").size()));
}

void exportLayers(HWND panel) {
    std::wstring path = askPath(panel, true, kPrtFilter, L"PellimarFluid.prt");
    if (path.empty()) return;
    std::wstring stem = sequenceStem(path);
    static const wchar_t* kLayers[3] = {L"foam", L"spray", L"bubbles"};
    std::wstring names[3];
    // Every name is checked before any file is written, so a path that is too long never leaves a
    // partial set of layers.
    for (int i = 0; i < 3; ++i) {
        names[i] = stem + L"_" + kLayers[i] + L".prt";
        if (names[i].size() > kSequencePathMaxChars) {
            setLabel(panel, ctl::ExportLabel, L"export: path too long - pick a shorter folder or name");
            return;
        }
    }
    int written = 0;
    // i indexes kLayers and is also the class number passed to the writer. Each layer is tried
    // even when an earlier one failed.
    for (int i = 0; i < 3; ++i) written += exportWhitewaterPrt(names[i], i) ? 1 : 0;
    setLabel(panel, ctl::ExportLabel, formatWideString(L"export: %d of 3 layers written", written));
    // A failure event is recorded only when no layer was written. A partial result shows only in
    // the label's count.
    if (written == 0)
        reportFailure("layer export", path,
                      L"no layer file written (no whitewater, or the folder cannot be written)");
}

void exportObj(HWND panel, ctl::Id id) {
    FluidSettings& s = settingsBlock();
    // The mesh is written later by the evaluation. This only checks that the needed mesh is being
    // built, stores the path and raises objExportRequest.
    if (!s.surfaceMesh) {
        setLabel(panel, ctl::ExportLabel, L"export: turn BUILD SURFACE MESH on first");
        return;
    }
    if (id == ctl::ExportFoamMesh && !s.meshFoamLayer) {
        setLabel(panel, ctl::ExportLabel, L"export: turn FOAM SHELL on first");
        return;
    }
    std::wstring path = askPath(panel, true, filterOf({L"Wavefront OBJ (*.obj)", L"*.obj", L"All", L"*.*"}),
                                id == ctl::ExportDomainMesh ? L"PF_DomainMesh.obj" : L"PF_FoamMesh.obj");
    if (path.empty()) return;
    // A path that does not fit is cleared rather than left cut short, so the evaluation never
    // writes to a truncated name.
    if (!copyToUtf16Buffer(path, s.objExportPath, std::size(s.objExportPath))) {
        s.objExportPath[0] = 0;
        setLabel(panel, ctl::ExportLabel, L"export: path too long - pick a shorter folder or name");
        return;
    }
    // 1 asks for the domain mesh and 2 for the foam mesh.
    s.objExportRequest = id == ctl::ExportDomainMesh ? 1 : 2;
    setLabel(panel, ctl::ExportLabel, L"export: writing...");
    notify();
}

// The single-class exports: each button's default file name and its writer.
struct AssetExport {
    ctl::Id id;
    const wchar_t* defaultName;
    bool (*write)(const std::wstring& path);
};

// The lambdas capture nothing, so they convert to plain function pointers, which lets this table
// be constexpr.
constexpr AssetExport kAssetExports[] = {
    {ctl::ExportSplashPrt, L"PF_Splash.prt", [](const std::wstring& p) { return exportWhitewaterPrt(p, 1); }},
    {ctl::ExportFoamPrt, L"PF_Foam.prt", [](const std::wstring& p) { return exportWhitewaterPrt(p, 0); }},
    {ctl::ExportVelocityDomain, L"PF_Domain.prt", [](const std::wstring& p) { return exportFluidPrt(p); }},
    {ctl::ExportVelocityFoamSplash, L"PF_FoamSplash.prt",
     [](const std::wstring& p) { return exportFoamSprayPrt(p); }},
    {ctl::ExportSandBed, L"PF_SandBed.prt", [](const std::wstring& p) { return exportSandPrt(p); }},
};

Then singleAssetExport(HWND panel, ctl::Id id, bool) {
    const AssetExport* e = std::find_if(std::begin(kAssetExports), std::end(kAssetExports),
                                        [id](const AssetExport& a) { return a.id == id; });
    // An id missing from the table does nothing. Every row in kCommands that points here has an
    // entry.
    if (e == std::end(kAssetExports)) return Then::Done;
    std::wstring path = askPath(panel, true, kPrtFilter, e->defaultName);
    if (path.empty()) return Then::Done;
    exportResult(panel, e->write(path), L"export: FAILED (no particles of that class?)", "PRT export", path);
    return Then::Done;
}

void loadPelSequence(HWND panel) {
    std::wstring path = askPath(panel, false, kPelFilter, nullptr);
    if (path.empty()) return;
    FluidSettings& s = settingsBlock();
    std::wstring stem = cacheSequenceStem(path);
    // The stem must leave room for "_####.pel": a cut stem would play some other sequence.
    if (stem.empty() || stem.size() + 9 > kSequencePathMaxChars) {
        setLabel(panel, ctl::CacheLabel, L"cache: path too long - move the sequence to a shorter folder");
        return;
    }
    // The return value is not checked here because the stem's length was checked above.
    copyToUtf16Buffer(stem, s.cacheStem, std::size(s.cacheStem));
    s.playFromCache = 1;
    tick(panel, ctl::PlayFromCache, true);
    setLabel(panel, ctl::CacheLabel, formatWideString(L"cache: %ls_####.pel", pathFileName(stem).c_str()));
    notify();
}

void bakeWhitewater(HWND panel) {
    FluidSettings& s = settingsBlock();
    // The stem is the one loadPelSequence stored. An empty buffer means no sequence has been
    // picked.
    std::wstring stem = utf16BufferToWide(s.cacheStem, std::size(s.cacheStem));
    if (stem.empty()) {
        setLabel(panel, ctl::ResimLabel, L"bake: no cache picked - press LOAD .PEL SEQUENCE");
    } else if (!s.wwEnable) {
        setLabel(panel, ctl::ResimLabel, L"bake: ENABLE WHITEWATER is off - nothing to make");
    } else {
        int n = bakeWhitewaterIntoCache(stem, s.seqFrom, s.seqTo);
        std::wstring cacheText = utf16BufferToWide(s.cacheText, std::size(s.cacheText));
        // When nothing was written, the cache's own status text is preferred if it holds one, and
        // a generic hint is shown otherwise.
        if (n < 1)
            setLabel(panel, ctl::ResimLabel,
                     cacheText.empty() ? L"bake: nothing written - check the frame range and the cache path"
                                       : cacheText);
        else
            setLabel(panel, ctl::ResimLabel,
                     formatWideString(
                         L"bake: whitewater written into %d frame(s). Scrub the timeline to see it.", n));
    }
    notify();
}

Then exportFrame(HWND panel, ctl::Id id, bool) {
    // One handler serves both buttons: ExportPrt writes a PRT file and ExportPel writes a single
    // cache frame.
    bool prt = id == ctl::ExportPrt;
    std::wstring path = askPath(panel, true, prt ? kPrtFilter : kPelFilter,
                                prt ? L"PellimarFluid.prt" : L"PellimarFluid.pel");
    if (path.empty()) return Then::Done;
    bool ok = prt ? exportFluidPrt(path) : writeCacheFrame(path);
    setLabel(panel, ctl::ExportLabel,
             ok ? formatWideString(L"export: OK - %d particles", getParticleCount())
                : std::wstring(L"export: FAILED"));
    if (!ok)
        reportFailure(prt ? "PRT export" : "cache frame export", path,
                      L"nothing written (no particles, or the file cannot be written)");
    return Then::Done;
}

Then exportLayersSequence(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    std::wstring path = askPath(panel, true, kPrtFilter, L"PellimarFluid.prt");
    if (path.empty()) return Then::Done;
    setLabel(panel, ctl::ExportLabel, L"export: running (layers)...");
    int n = bakeLayerSequence(path, s.seqFrom, s.seqTo);
    setLabel(panel, ctl::ExportLabel, formatWideString(L"export: %d layer files written", n) + heldNote());
    return Then::Done;
}

Then exportSequence(HWND panel, ctl::Id id, bool) {
    FluidSettings& s = settingsBlock();
    bool pel = id == ctl::ExportPelSequence;
    std::wstring path =
        askPath(panel, true, pel ? kPelFilter : kPrtFilter, pel ? L"FluidSeq.pel" : L"FluidSeq.prt");
    if (path.empty()) return Then::Done;
    setLabel(panel, ctl::ExportLabel, L"export: running...");
    // `pel` picks the cache format for the sequence, and both formats share the frame range
    // seqFrom..seqTo.
    int n = bakeSequence(path, s.seqFrom, s.seqTo, pel);
    setLabel(panel, ctl::ExportLabel, formatWideString(L"export: %d frames written", n) + heldNote());
    return Then::Done;
}

Then runOfflineSimCommand(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    std::wstring path = askPath(
        panel, true, filterOf({L"Offline sequence stem (*.pel;*.prt)", L"*.pel;*.prt"}), L"PF_Offline.pel");
    if (path.empty()) return Then::Done;
    // The format comes from offlineFormat. The dialog's extension only supplies the stem.
    int n = runOfflineSim(path, s.seqFrom, s.seqTo, s.offlineFormat);
    setLabel(panel, ctl::ExportLabel,
             (n > 0 ? formatWideString(L"offline sim: %d frames baked", n)
                    : std::wstring(L"offline sim: nothing written")) +
                 heldNote());
    return Then::Done;
}

// ---- Scripts, reports, about --------------------------------------------------------------------

void buildSubstanceMaterial(HWND panel) {
    std::wstring path = tempScriptPath(kSubstanceScriptName);
    std::wstring literal;
    // The path is checked with scriptPathLiteral before writing, so a file that could never be run
    // is never written. All three failures show the same box.
    if (path.empty() || !scriptPathLiteral(path, &literal) || !writeSubstanceMaterialScript(path)) {
        failBox(panel, "substance material", path, L"Could not write the material script to the temp folder.",
                kTitleFX);
        return;
    }
    // runScriptFile's result is not checked. The info box appears once the file was written.
    runScriptFile(path);
    infoBox(
        panel,
        L"A 17-slot Multi/Sub-Object material was built and assigned.\n\nSlot 1 is the domain. Slot n+1 is "
        L"material row n - so the first substance you pour lands in slot 2. Slot 17 is the foam shell.\n\n"
        L"Change the colours however you like; only the SLOT NUMBERS matter.",
        kTitleFX);
}

void buildShaderPreset(int kind) {
    // Any failure here is silent: no file, no run and no message.
    std::wstring path = tempScriptPath(kShaderScriptName);
    if (!path.empty() && writeShaderPresetScript(path, kind, settingsBlock().shaderRenderer))
        runScriptFile(path);
}

void buildLibraryMaterial() {
    FluidSettings& s = settingsBlock();
    // An index outside 0..51 falls back to row 0, and a row with no look returns before any file
    // is written.
    int i = (s.matLibIndex >= 0 && s.matLibIndex <= 51) ? s.matLibIndex : 0;
    LibraryMaterialLook look;
    if (!libraryMaterialLook(i, &look)) return;
    std::wstring path = tempScriptPath(kMatLibScriptName);
    if (!path.empty() &&
        writeMaterialLibraryScript(path, look.name, s.shaderRenderer, look.ior, look.red, look.green,
                                   look.blue, look.absorption, look.glossiness, look.glow))
        runScriptFile(path);
}

Then writeDiagnosticLogCommand(HWND panel, ctl::Id, bool) {
    // Passing nullptr lets the writer choose where the log goes; the success box says it sits next
    // to the scene.
    if (writeDiagnosticLog(nullptr))
        infoBox(panel, L"Diagnostic log written next to the scene.", kTitleFluid);
    else
        failBox(panel, "diagnostic log", L"", L"Could not write the log file.", kTitleFluid);
    return Then::Done;
}

Then saveSupportReport(HWND panel, ctl::Id, bool) {
    wchar_t path[kPathChars] = {};
    // On success the writer fills `path`, and the same buffer is passed to the failure event.
    if (writeSupportReport(path))
        infoBox(panel, formatWideString(L"Support report written.\n\n%ls", path), kTitleFX);
    else
        failBox(panel, "support report", path, L"Could not write the support report.", kTitleFX);
    return Then::Done;
}

// ---- Buttons ------------------------------------------------------------------------------------

void applyEmitterShapeAndTemp(HWND panel) {
    int shape = scenePicks.emitterDefaultShape;
    if (const ControlRow* r = sliderRowOf(ctl::EmitterShape)) {
        int pos = int(SendDlgItemMessageW(panel, ctl::EmitterShape, TBM_GETPOS, 0, 0));
        // The slider position is mapped through its row's scale and offset and rounded to the
        // nearest whole number: position 3 with scale 1 and offset 0 gives 3. floor(x + 0.5)
        // rounds halves up.
        shape = int(std::floor(double(pos) * r->scale + r->offset + 0.5));
    }
    float temperature = 1.0f;
    if (sliderRowOf(ctl::EmitterTemperature))
        temperature = float(SendDlgItemMessageW(panel, ctl::EmitterTemperature, TBM_GETPOS, 0, 0)) * 0.01f;
    scenePicks.emitterDefaultShape = shape;
    scenePicks.emitterDefaultTemperature = temperature;
    // The values become the defaults for emitters added later and are also written into every
    // emitter already listed.
    for (EmitterRecord& r : scenePicks.emitterRecords) {
        r.shape = shape;
        r.temperature = temperature;
    }
    bumpListVersion(scenePicks.emitterListVersion);
}

Then fillAndReset(HWND, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    // The simulation restarts and the RAM cache is cleared as well.
    s.resetRequest = 1;
    s.ramCacheClearRequest = 1;
    return Then::Notify;
}

Then factoryReset(HWND panel, ctl::Id, bool) {
    // Defaults come first, then every scene pick is cleared, and the reset is requested last.
    // refreshAllControls then shows the new values.
    applyFactoryDefaults();
    zeroContainerMotion(true);
    clearColliders();
    clearFloaters();
    clearEmitters();
    if (!scenePicks.fillShapeNodes.empty()) scenePicks.fillShapeNodes.clear();
    scenePicks.fillShapeLabel[0] = 0;
    settingsBlock().resetRequest = 1;
    refreshAllControls(panel);
    return Then::Notify;
}

Then setFillShape(HWND panel, ctl::Id, bool) {
    // The label shows the picked shape's stored name, or the box fill when nothing was picked.
    pickFillShape();
    setLabel(
        panel, ctl::FillShapeLabel,
        fillShapeCount() > 0
            ? formatWideString(
                  L"fill shape: %ls",
                  utf16BufferToWide(scenePicks.fillShapeLabel, std::size(scenePicks.fillShapeLabel)).c_str())
            : std::wstring(L"fill shape: none (box fill)"));
    return Then::Done;
}

Then fillFromObject(HWND panel, ctl::Id, bool) {
    // Without a fill shape, nothing is requested and the label asks for one.
    if (fillShapeCount() > 0) {
        settingsBlock().fillFromObjectRequest = 1;
        return Then::Notify;
    }
    setLabel(panel, ctl::FillShapeLabel, L"fill shape: pick an object first");
    return Then::Done;
}

Then quickStart(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    s.dotCloud = 1;
    s.meshInViewport = 1;
    s.flatMode = 0;
    // quickFrames below 2 counts as unset, so the timeline runs to 10000 frames.
    int frames = s.quickFrames < 2 ? 10000 : s.quickFrames;
    // Every selected object, or every scene object when none is selected, shows shaded vertex
    // colours. The outer try keeps a failure from reaching the user.
    std::wstring script = formatWideString(
        L"try ( local tgt = (if selection.count > 0 then (selection as array) else objects); for o in tgt do "
        L"(   try(o.showVertexColors = true) catch();   try(o.vertexColorsShaded = true) catch() ); "
        L"animationRange = interval 0f %df ) catch()",
        frames);
    ExecuteMAXScriptScript(script.c_str());
    // The panel is rebuilt rather than refreshed after the display switches change.
    rebuildPanel(panel);
    return Then::Notify;
}

Then showEveryParticle(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    int n = getParticleCount();
    s.dotCloud = 1;
    // Both limits become the live particle count, but never less than 1000: 250 particles give
    // 1000, and 50000 give 50000.
    s.displayMax = s.cloudCeiling = std::max(n, 1000);
    refreshAllControls(panel);
    return Then::Notify;
}

Then explode(HWND, ctl::Id, bool) {
    settingsBlock().explodeRequest = 1;
    return Then::Notify;
}

Then addColliders(HWND panel, ctl::Id, bool) {
    // The version is bumped only when a node was actually added. The label is refreshed either
    // way.
    if (addSelectedTo(scenePicks.colliderNodes, nullptr)) bumpListVersion(scenePicks.colliderListVersion);
    setLabel(panel, ctl::CollidersLabel, formatWideString(L"colliders: %d", colliderCount()));
    return Then::Notify;
}

Then removeColliders(HWND panel, ctl::Id, bool) {
    clearColliders();
    setLabel(panel, ctl::CollidersLabel, formatWideString(L"colliders: %d", colliderCount()));
    return Then::Notify;
}

Then addEmitters(HWND panel, ctl::Id, bool) {
    std::vector<int32_t> added;
    if (addSelectedTo(scenePicks.emitterNodes, &added)) {
        // Only the newly added handles get records, each with the current default shape and
        // temperature and with no link (0).
        for (int32_t h : added)
            scenePicks.emitterRecords.push_back(
                {h, scenePicks.emitterDefaultShape, scenePicks.emitterDefaultTemperature, 0});
        bumpListVersion(scenePicks.emitterListVersion);
    }
    setLabel(panel, ctl::EmittersLabel, formatWideString(L"emitters: %d", emitterCount()));
    return Then::Notify;
}

Then removeEmitters(HWND panel, ctl::Id, bool) {
    clearEmitters();
    setLabel(panel, ctl::EmittersLabel, formatWideString(L"emitters: %d", emitterCount()));
    return Then::Notify;
}

Then applyShapeAndTemp(HWND panel, ctl::Id, bool) {
    applyEmitterShapeAndTemp(panel);
    return Then::Notify;
}

Then linkEmitters(HWND panel, ctl::Id, bool) {
    std::vector<INode*> sel = selectedNodes();
    // The first selected node becomes the link. An empty selection stores 0, which clears every
    // emitter's link.
    int32_t link = sel.empty() ? 0 : int32_t(sel.front()->GetHandle());
    for (EmitterRecord& r : scenePicks.emitterRecords) r.linkNode = link;
    bumpListVersion(scenePicks.emitterListVersion);
    infoBox(panel,
            link ? L"Emitters linked - they will move with the selected object's velocity."
                 : L"No object selected - link cleared.",
            kTitleFluid);
    return Then::Notify;
}

Then addFloatersCommand(HWND panel, ctl::Id, bool) {
    addFloaters();
    setLabel(panel, ctl::FloatersLabel, formatWideString(L"floaters: %d", floaterCount()));
    return Then::Notify;
}

Then removeFloaters(HWND panel, ctl::Id, bool) {
    clearFloaters();
    setLabel(panel, ctl::FloatersLabel, formatWideString(L"floaters: %d", floaterCount()));
    return Then::Notify;
}

Then stopContainerMotion(HWND, ctl::Id, bool) {
    zeroContainerMotion(false);
    settingsBlock().resetRequest = 1;
    return Then::Notify;
}

Then buildSnowpack(HWND, ctl::Id, bool) {
    settingsBlock().snowpackRequest = 1;
    return Then::Notify;
}

Then addMaterialSources(HWND, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    // A substance outside 0..14 falls back to 0. A node already listed is given the new substance
    // instead of a second entry.
    int sub = (s.sourceSubstance >= 0 && s.sourceSubstance <= 14) ? s.sourceSubstance : 0;
    std::vector<INode*> sel = selectedNodes();
    for (INode* n : sel) {
        int32_t h = int32_t(n->GetHandle());
        auto it = std::find_if(scenePicks.materialSources.begin(), scenePicks.materialSources.end(),
                               [h](const MaterialSource& m) { return m.node == h; });
        if (it != scenePicks.materialSources.end())
            it->substance = sub;
        else
            scenePicks.materialSources.push_back({h, sub});
    }
    // The version changes only when something was selected, but the reset is requested in every
    // case.
    if (!sel.empty()) bumpListVersion(scenePicks.materialSourceVersion);
    s.resetRequest = 1;
    return Then::Notify;
}

Then clearMaterialSources(HWND, ctl::Id, bool) {
    if (!scenePicks.materialSources.empty()) bumpListVersion(scenePicks.materialSourceVersion);
    scenePicks.materialSources.clear();
    settingsBlock().resetRequest = 1;
    return Then::Notify;
}

Then classicCore(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    // These four flags are set to 1 and the other three to 0, so the core returns to one fixed mix
    // of behaviours.
    s.bisectNoWarmStart = s.bisectNoAirScrub = s.bisectNoRestCalm = s.bisectNoSettleRamp = 1;
    s.bisectLegacyViscosity = s.bisectNoVolumeCorrection = s.bisectNoSeparation = 0;
    refreshAllControls(panel);
    return Then::Notify;
}

Then classicColour(HWND panel, ctl::Id, bool) {
    FluidSettings& s = settingsBlock();
    s.rankColour = 0;
    s.channelRamp = 0;
    s.rampManual = 1;
    s.rampMin = 0.f;
    s.rampJitter = 0.f;
    s.rampBias = 1.f;
    // The top scales with scene size, with a floor of 0.01: sceneScale 1 gives 250, and 0.002
    // gives 2.5.
    s.rampMax = std::max(s.sceneScale, 0.01f) * 250.f;
    refreshAllControls(panel);
    return Then::Notify;
}

// ---- The command table --------------------------------------------------------------------------

struct CommandRow {
    ctl::Id id;
    Handler handler;
};

// Every button and every checkbox with more to do than store its state and notify, one row each.
// A control not listed takes the default.
constexpr CommandRow kCommands[] = {
    // Checkboxes read when needed: only the field changes.
    {ctl::Rk2, storeOnly},
    {ctl::SimWithTimeline, storeOnly},
    {ctl::LiveRun, storeOnly},
    {ctl::AudioOn, storeOnly},
    {ctl::PresetKeepDomain, storeOnly},
    {ctl::OceanOn, storeOnly},
    {ctl::FoamBindSurfaceOnly, storeOnly},
    {ctl::WetMapShow, storeOnly},
    {ctl::AutoResetOnRewind, storeOnly},
    {ctl::StrictStep, storeOnly},
    {ctl::OpenNegX, storeOnly},
    {ctl::OpenPosX, storeOnly},
    {ctl::OpenNegY, storeOnly},
    {ctl::OpenPosY, storeOnly},
    {ctl::OpenNegZ, storeOnly},
    {ctl::OpenPosZ, storeOnly},
    {ctl::DynFloor, storeOnly},
    {ctl::BisectNoWarmStart, storeOnly},
    {ctl::BisectNoAirScrub, storeOnly},
    {ctl::BisectNoRestCalm, storeOnly},
    {ctl::BisectLegacyViscosity, storeOnly},
    {ctl::BisectNoSettleRamp, storeOnly},
    {ctl::BisectNoVolumeCorrection, storeOnly},
    {ctl::BisectNoSeparation, storeOnly},
    {ctl::FireOn, storeOnly},
    {ctl::Apic, storeOnly},
    {ctl::CarryDefGrad, storeOnly},
    {ctl::AvOn, storeOnly},
    {ctl::AvSlabRelease, storeOnly},
    {ctl::AvErosion, storeOnly},
    {ctl::AvPowder, storeOnly},
    {ctl::HandMotion, storeOnly},
    {ctl::RampManual, storeOnly},
    {ctl::AutoLink, storeOnly},
    // Checkboxes that change what the simulation is made of.
    {ctl::StableIds, storeAndReset},
    {ctl::WwPoolInRam, storeAndReset},
    {ctl::GridByCell, storeAndReset},
    {ctl::PoolGrow, storeAndReset},
    {ctl::SandBed, storeAndReset},
    {ctl::SourcePour, storeAndReset},
    // Checkboxes with their own steps.
    {ctl::RamCache, onRamCache},
    {ctl::DynDomain, onContainerMotion},
    {ctl::AvSnowOnTerrainOnly, storeAndRelaySnowpack},
    {ctl::AvDomainSnow, storeAndRebuildSnowpack},
    {ctl::ColorBySpeed, onColourBySpeed},
    {ctl::ThermalOn, onThermal},
    {ctl::ColorByTemp, onColourByTemperature},
    {ctl::ShowTips, onShowTips},
    {ctl::VramGuard, onVramGuard},
    {ctl::CollisionOn, onCollision},
    {ctl::DotCloud, onDotCloud},
    {ctl::ResimWW, onResim},
    {ctl::PlayFromCache, onPlayFromCache},
    // Buttons: simulation, picks and the colour window.
    {ctl::FillAndReset, fillAndReset},
    {ctl::FactoryReset, factoryReset},
    {ctl::SetFillShape, setFillShape},
    {ctl::FillFromObject, fillFromObject},
    {ctl::QuickStart, quickStart},
    {ctl::ShowEveryParticle, showEveryParticle},
    {ctl::Explode, explode},
    {ctl::AddColliders, addColliders},
    {ctl::ClearColliders, removeColliders},
    {ctl::AddSelectedEmitter, addEmitters},
    {ctl::ClearEmitters, removeEmitters},
    {ctl::ApplyShapeTempAll, applyShapeAndTemp},
    {ctl::LinkEmittersSelectedObject, linkEmitters},
    {ctl::AddSelectedFloater, addFloatersCommand},
    {ctl::ClearFloaters, removeFloaters},
    {ctl::StopContainerMotion, stopContainerMotion},
    {ctl::BuildSnowpack, buildSnowpack},
    {ctl::AddSelectedMaterialSource, addMaterialSources},
    {ctl::ClearMaterialSources, clearMaterialSources},
    {ctl::ClassicCore, classicCore},
    {ctl::ClassicColour, classicColour},
    {ctl::SetRampFromData,
     [](HWND panel, ctl::Id, bool) {
         setRampFromData(panel);
         return Then::Done;
     }},
    {ctl::FitThisChannel,
     [](HWND panel, ctl::Id, bool) {
         fitThisChannel(panel);
         return Then::Done;
     }},
    // Buttons: audio, exports, bakes and the cache.
    {ctl::LoadMusicCsv,
     [](HWND panel, ctl::Id, bool) {
         loadMusic(panel, false);
         return Then::Done;
     }},
    {ctl::LoadMusicWav,
     [](HWND panel, ctl::Id, bool) {
         loadMusic(panel, true);
         return Then::Done;
     }},
    {ctl::SyncTimelineToAudio,
     [](HWND panel, ctl::Id, bool) {
         syncTimelineToAudio(panel);
         return Then::Done;
     }},
    {ctl::ExportPrt, exportFrame},
    {ctl::ExportPel, exportFrame},
    {ctl::ExportLayersPrt,
     [](HWND panel, ctl::Id, bool) {
         exportLayers(panel);
         return Then::Done;
     }},
    {ctl::ExportLayersSequence, exportLayersSequence},
    {ctl::ExportPrtSequence, exportSequence},
    {ctl::ExportPelSequence, exportSequence},
    {ctl::ExportDomainMesh,
     [](HWND panel, ctl::Id id, bool) {
         exportObj(panel, id);
         return Then::Done;
     }},
    {ctl::ExportFoamMesh,
     [](HWND panel, ctl::Id id, bool) {
         exportObj(panel, id);
         return Then::Done;
     }},
    {ctl::ExportSplashPrt, singleAssetExport},
    {ctl::ExportFoamPrt, singleAssetExport},
    {ctl::ExportVelocityDomain, singleAssetExport},
    {ctl::ExportVelocityFoamSplash, singleAssetExport},
    {ctl::ExportSandBed, singleAssetExport},
    {ctl::RunOfflineSim, runOfflineSimCommand},
    {ctl::LoadPelSequence,
     [](HWND panel, ctl::Id, bool) {
         loadPelSequence(panel);
         return Then::Done;
     }},
    {ctl::BakeWhitewater,
     [](HWND panel, ctl::Id, bool) {
         bakeWhitewater(panel);
         return Then::Done;
     }},
    // Buttons: scripts, reports, about.
    {ctl::BuildSubstanceMaterial,
     [](HWND panel, ctl::Id, bool) {
         buildSubstanceMaterial(panel);
         return Then::Done;
     }},
    {ctl::BuildWaterMaterial,
     [](HWND, ctl::Id, bool) {
         buildShaderPreset(0);
         return Then::Done;
     }},
    {ctl::BuildHoneyMaterial,
     [](HWND, ctl::Id, bool) {
         buildShaderPreset(1);
         return Then::Done;
     }},
    {ctl::BuildLavaMaterial,
     [](HWND, ctl::Id, bool) {
         buildShaderPreset(2);
         return Then::Done;
     }},
    {ctl::BuildSnowMaterial,
     [](HWND, ctl::Id, bool) {
         buildShaderPreset(3);
         return Then::Done;
     }},
    {ctl::BuildLibraryMaterial,
     [](HWND, ctl::Id, bool) {
         buildLibraryMaterial();
         return Then::Done;
     }},
    {ctl::WriteDiagnosticLog, writeDiagnosticLogCommand},
    {ctl::SaveSupportReport, saveSupportReport},
    {ctl::AboutHelp,
     [](HWND, ctl::Id, bool) {
         openAboutWindow();
         return Then::Done;
     }},
    {ctl::WebSiteButton,
     [](HWND panel, ctl::Id, bool) {
         ShellExecuteW(panel, L"open", kPanelWebSiteAddress, nullptr, nullptr, 1);
         return Then::Done;
     }},
};

// The pairwise check runs at compile time. handlerOf returns the first match, so a duplicate row
// would otherwise be shadowed without any sign.
constexpr bool commandsAreUnique() {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        for (size_t j = i + 1; j < std::size(kCommands); ++j)
            if (kCommands[i].id == kCommands[j].id) return false;
    return true;
}
static_assert(commandsAreUnique(), "a control has one handler");

Handler handlerOf(int id) {
    for (const CommandRow& c : kCommands)
        if (c.id == id) return c.handler;
    return nullptr;
}

// Runs the handler of `id`; false when it has none (the default applies).
bool runHandler(HWND panel, int id, bool on) {
    Handler h = handlerOf(id);
    if (!h) return false;
    // The handler runs before notify, so the objects see every field it changed.
    if (h(panel, ctl::Id(id), on) == Then::Notify) notify();
    return true;
}

bool handleCheckbox(HWND panel, int id, HWND control) {
    // Only ids that have a check slot are treated as checkboxes. Any other id returns false and
    // takes the default.
    if (!checkSlotOf(id)) return false;
    return runHandler(panel, id, isTicked(panel, id, control));
}

bool handleButton(HWND panel, int id) {
    // Buttons pass `on` as false, and their handlers ignore it.
    return runHandler(panel, id, false);
}

bool handleList(HWND panel, int id, HWND control) {
    int sel = int(SendMessageW(control, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL returns -1 when nothing is selected. The command still counts as handled, so no
    // default runs.
    if (sel < 0) return true;
    FluidSettings& s = settingsBlock();
    if (id == ctl::ChannelList) {
        // Only rows 0 to 5 are valid, so a row beyond 5 is ignored.
        if (sel <= 5) selectChannel(panel, sel);
        return true;
    }
    if (id == ctl::SourceSubstance) {
        if (sel > 14) return true;
        s.sourceSubstance = sel;
        // Listed material sources are switched to the new substance, and the simulation restarts,
        // only when any are listed.
        if (!scenePicks.materialSources.empty()) {
            for (MaterialSource& m : scenePicks.materialSources) m.substance = sel;
            bumpListVersion(scenePicks.materialSourceVersion);
            s.resetRequest = 1;
        }
        notify();
        return true;
    }
    // Any other id is not one of the two lists, and the caller goes on.
    return false;
}

}  // namespace

std::wstring cacheSequenceStem(const std::wstring& path) {
    std::wstring stem = sequenceStem(path);
    size_t n = stem.size();
    // A trailing "_" and exactly four digits are removed: "Fluid_0012" becomes "Fluid". "Fluid_12"
    // or "Fluid0012" stay unchanged.
    if (n >= 5 && stem[n - 5] == L'_' &&
        std::all_of(stem.end() - 4, stem.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        stem.resize(n - 5);
    return stem;
}

void applyCollisionEnabled(HWND panel) {
    static const ctl::Id kIds[] = {ctl::AddColliders,   ctl::ClearColliders, ctl::ColFriction, ctl::ColBounce,
                                   ctl::SolidInteriors, ctl::ColOffset,      ctl::ColPurge};
    // Each collision control is enabled or disabled together with the switch. An id not on the
    // panel is skipped.
    bool on = settingsBlock().collisionOn != 0;
    for (ctl::Id id : kIds)
        if (HWND c = GetDlgItem(panel, id)) EnableWindow(c, on ? TRUE : FALSE);
}

bool handlePanelCommand(HWND panel, int id, WORD code, HWND control) {
    // The slider-track and preset commands have their own handlers (slider_tracks, panel_presets).
    if (handleSliderTrackCommand(panel, id, code, control) || handlePresetCommand(panel, id, code, control))
        return true;
    // The two lists are handled by id whatever the notification code is.
    if (id == ctl::SourceSubstance || id == ctl::ChannelList) return handleList(panel, id, control);
    // Notifications other than a click are not handled here.
    if (code != BN_CLICKED) return false;
    const ControlRow* row = findControlRow(id);
    // Checkbox rows read their new state. Everything else goes through handleButton, which returns
    // false for an id with no row in kCommands.
    if (row && row->kind == ControlKind::Checkbox) return handleCheckbox(panel, id, control);
    return handleButton(panel, id);
}
