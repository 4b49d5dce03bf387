#include "fluid/panel/panel_commands.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/files/audio_input.h"
#include "fluid/files/bakes.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/prt_export.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/diagnostics_link.h"
#include "fluid/object/fluid_class.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"
#include "fluid/object/node_lists.h"
#include "fluid/object/panel_link.h"
#include "fluid/panel/material_scripts.h"
#include "fluid/panel/panel_control_table.h"
#include "fluid/panel/panel_presets.h"
#include "fluid/panel/panel_presets_link.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_tooltips.h"
#include "fluid/panel/panel_window.h"
#include "fluid/panel/slider_tracks.h"
#include "platform/max/inode.h"
#include "platform/max/interface.h"
#include "platform/max/maxscript.h"
#include "platform/win/message_box.h"
#include "platform/win/shell.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {

// The end of a bake's status: the frames written with a state the simulation was not stepped to.
std::wstring heldNote() {
    const size_t held = lastBakeHeldFrames().size();
    if (held == 0) return L"";
    return formatWideString(L"  |  %d HELD (not simulated, state shown): %ls", int(held),
                            lastBakeHeldText().c_str());
}

constexpr const wchar_t* kTitleFluid = L"PellimarFluid";
constexpr const wchar_t* kTitleFX = L"PellimarFX";
constexpr int kExportLabel = 2127;
constexpr int kAudioLabel = 2119;
constexpr int kPathChars = 260;

void notify() {
    notifyFluidObjectsAndRedraw();
}

void setLabel(HWND panel, int id, const std::wstring& text) {
    SetDlgItemTextW(panel, id, text.c_str());
}

void tick(HWND panel, int id, bool on) {
    CheckDlgButton(panel, id, on ? BST_CHECKED : BST_UNCHECKED);
}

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

// A file dialog; the chosen path, empty when cancelled. `filter` holds NUL-separated pairs.
std::wstring askPath(HWND panel, bool save, const std::wstring& filter, const wchar_t* defaultName) {
    wchar_t file[kPathChars] = {};
    if (defaultName) wcsncpy(file, defaultName, kPathChars - 1);
    OPENFILENAMEW ofn;
    ofn.hwndOwner = panel;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = kPathChars;
    ofn.Flags = save ? (OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY)
                     : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
    BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    return ok ? std::wstring(file) : std::wstring();
}

std::wstring filterOf(std::initializer_list<const wchar_t*> parts) {
    std::wstring f;
    for (const wchar_t* p : parts) {
        f += p;
        f += L'\0';
    }
    f += L'\0';
    return f;
}

const std::wstring kPrtFilter = filterOf({L"Krakatoa PRT (*.prt)", L"*.prt"});
const std::wstring kPelFilter = filterOf({L"PellimarFluid Cache (*.pel)", L"*.pel"});

// ---- Selection and node lists ------------------------------------------------------------------

std::vector<INode*> selectedNodes() {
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
        if (h == 0 || std::find(list.begin(), list.end(), h) != list.end()) continue;
        list.push_back(h);
        if (added) added->push_back(h);
        any = true;
    }
    return any;
}

void clearEmitters() {
    if (!emitterNodes.empty() || !emitterRecords.empty()) bumpListVersion(emitterListVersion);
    emitterNodes.clear();
    emitterRecords.clear();
}

void clearFloaters() {
    if (floaterNodes.empty() && floatingBodies.empty()) return;
    removeFloatersFromColliders();
    floaterNodes.clear();
    floatingBodies.clear();
    bumpListVersion(floaterListVersion);
}

void clearColliders() {
    if (!colliderNodes.empty()) bumpListVersion(colliderListVersion);
    colliderNodes.clear();
}

void zeroContainerMotion(bool forgetStart) {
    resetDomainMotion();
    if (forgetStart)
        for (PellimarFluidObject* o : liveFluidObjects) o->containerStartStored = false;
}

// ---- Checkboxes ---------------------------------------------------------------------------------

bool isStoreOnly(int id) {
    static const int kIds[] = {2018, 2063, 2064, 2120, 2176, 2177, 2220, 2222, 2233, 2234, 2273, 2274, 2275,
                               2276, 2277, 2278, 2280, 2316, 2317, 2318, 2319, 2320, 2321, 2322, 2324, 2344,
                               2345, 2371, 2377, 2385, 2390, 2399, 2443, 2447};
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

bool isResetCheckbox(int id) {
    return id == 2146 || id == 2165 || id == 2192 || id == 2205 || id == 2347 || id == 2413;
}

// Switches a setting on and remembers whether it was off.
template <typename Flag>
void switchOn(HWND panel, int id, bool on, Flag& wasOff, const CheckSlot& slot) {
    wasOff = on ? 0 : 1;
    slot.set(true);
    tick(panel, id, true);
}

void onResim(HWND panel, bool ticked) {
    FluidSettings& s = settingsBlock();
    CheckSlot ww = checkSlotOf(2060), ww2 = checkSlotOf(2037), play = checkSlotOf(2236);
    if (ticked) {
        s.resimAutoSet = 1;
        switchOn(panel, 2060, s.wwEnable != 0, s.wwWasOff, ww);
        switchOn(panel, 2037, s.ww2Preview != 0, s.ww2WasOff, ww2);
        switchOn(panel, 2236, s.playFromCache != 0, s.playCacheWasOff, play);
        if (!s.liveRun) {
            s.autoLiveRun = 1;
            s.liveRunWasOff = 1;
            s.liveRun = 1;
            tick(panel, 2064, true);
        }
    } else if (s.resimAutoSet) {
        if (s.wwWasOff) ww.set(false), tick(panel, 2060, false);
        if (s.ww2WasOff) ww2.set(false), tick(panel, 2037, false);
        if (s.playCacheWasOff) play.set(false), tick(panel, 2236, false);
        // LIVE RUN goes off again whenever this switch turned it on.
        if (s.autoLiveRun && s.liveRunWasOff) {
            s.liveRun = 0;
            tick(panel, 2064, false);
        }
        s.autoLiveRun = 0;
        s.liveRunWasOff = 0;
        s.resimAutoSet = 0;
        s.wwWasOff = s.ww2WasOff = s.playCacheWasOff = 0;
    }
    notify();
}

void onPlayFromCache(HWND panel, bool ticked) {
    FluidSettings& s = settingsBlock();
    s.playFromCache = ticked ? 1 : 0;
    if (ticked) {
        s.autoLiveRun = 1;
        s.liveRunWasOff = s.liveRun ? 0 : 1;
        s.liveRun = 1;
        tick(panel, 2064, true);
    } else if (s.autoLiveRun) {
        if (s.liveRunWasOff) {
            s.liveRun = 0;
            tick(panel, 2064, false);
        }
        s.autoLiveRun = 0;
        s.liveRunWasOff = 0;
    }
    notify();
}

bool handleCheckbox(HWND panel, int id, HWND control) {
    CheckSlot slot = checkSlotOf(id);
    if (!slot) return false;
    bool on = isTicked(panel, id, control);
    FluidSettings& s = settingsBlock();
    if (isStoreOnly(id)) {
        slot.set(on);
        return true;
    }
    if (isResetCheckbox(id)) {
        slot.set(on);
        s.resetRequest = 1;
        notify();
        return true;
    }
    switch (id) {
        case 2238:
            slot.set(on);
            if (!on) s.ramCacheClearRequest = 1;
            s.resetRequest = 1;
            break;
        case 2269:
            slot.set(on);
            zeroContainerMotion(false);
            if (!on) s.resetRequest = 1;
            break;
        case 2396:
            slot.set(on);
            s.snowpackRequest = 1;
            break;
        case 2404:
            slot.set(on);
            s.snowpackRequest = 1;
            s.resetRequest = 1;
            break;
        case 2062:
            slot.set(on);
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
            break;
        case 2241:
            slot.set(on);
            if (autoLinkFlag() && s.thermalOn && s.viscosity > 200.f && !s.colorByTemp) {
                s.colorByTemp = 1;
                s.colorBySpeed = 0;
                s.meshColorMode = 1;
                refreshAllControls(panel);
            }
            break;
        case 2248:
            slot.set(on);
            s.displayChannel = -1;
            if (on && !s.thermalOn) {
                s.thermalOn = 1;
                tick(panel, 2241, true);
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
            break;
        case 2212:
            slot.set(on);
            setupTooltips(panel);
            break;
        case 2214:
            slot.set(on);
            if (!on) s.vramHold = 0;
            break;
        case 2252:
            slot.set(on);
            applyCollisionEnabled(panel);
            break;
        case 2465:
            slot.set(on);
            if (on && s.meshInViewport) {
                s.meshInViewport = 0;
                tick(panel, 2019, false);
            }
            break;
        case 2217:
            onResim(panel, on);
            return true;
        case 2236:
            onPlayFromCache(panel, on);
            return true;
        default:
            return false;  // the default: store and notify
    }
    notify();
    return true;
}

// ---- Colour window ------------------------------------------------------------------------------

void setRampFromData(HWND panel) {
    FluidSettings& s = settingsBlock();
    if (!(s.measuredMax > s.measuredMin)) {
        warnBox(panel,
                L"Nothing to measure on this frame.\n\nThe window is fitted to the speeds the viewport is currently "
                L"showing, so there have to be particles on screen. Play a frame with fluid moving in it and press "
                L"this again.",
                kTitleFX);
        return;
    }
    float lo = s.measuredMin;
    float top = s.measuredP95 > s.measuredMin ? s.measuredP95 : s.measuredMax;
    float hi = top;
    if (s.measuredMin > 0.8f * top) {
        lo = 0.f;
        hi = s.measuredMax > 0.001f ? s.measuredMax : 1.f;
    }
    hi = std::max(hi, lo + 0.001f);
    s.rampManual = 1;
    s.rampMin = lo;
    s.rampMax = hi;
    refreshAllControls(panel);
    notify();
    infoBox(panel,
            formatWideString(L"Colour window set from this frame.\n\n    measured   %.2f .. %.2f  (95%%: %.2f)\n    window now "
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
        if (ch != s.rampChannel) {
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
    if (ch < 0 || ch > 4 || !s.channelMeasured[ch] || !(s.channelDataMax[ch] > s.channelDataMin[ch])) return;
    s.rampManual = 1;
    s.rampMin = s.channelDataMin[ch];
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
    return tpf < 1 ? 30 : 4800 / tpf;
}

void setAnimationRangeToAudio() {
    const AudioEnvelopeState& a = getAudioState();
    if (a.audioEnvelope.size() < 2) return;
    std::wstring script = formatWideString(L"try ( animationRange = interval 0f %df ) catch ()", int(a.audioEnvelope.size()) - 1);
    ExecuteMAXScriptScript(script.c_str());
}

void syncTimelineToAudio(HWND panel) {
    setAnimationRangeToAudio();
    const AudioEnvelopeState& a = getAudioState();
    if (a.audioEnvelope.empty())
        setLabel(panel, kAudioLabel, L"audio: nothing loaded to sync to");
    else
        setLabel(panel, kAudioLabel,
                 formatWideString(L"audio: timeline set to 0..%d  (%.2fs)", int(a.audioEnvelope.size()) - 1,
                     double(a.audioDuration)));
}

// Puts the WAV on the host's audio track; false when the path was refused or the script did not run.
bool setHostAudioTrack(const std::wstring& path) {
    std::wstring literal;
    if (!scriptPathLiteral(path, &literal)) return false;
    std::wstring script =
        L"( local ps = prosound\n  if ps != undefined do (\n    try ( local nt = ps.numTracks()\n          if nt > 0 "
        L"do for i = nt to 1 by -1 do\n            ( try (ps.delete i) catch () ) ) catch ()\n    try ( ps.append " +
        literal + L" ) catch ()\n    try ( ps.setActive 1 true ) catch ()\n  ) )";
    return ExecuteMAXScriptScript(script.c_str()) != FALSE;
}

void loadMusic(HWND panel, bool wav) {
    std::wstring path = askPath(panel, false,
                                wav ? filterOf({L"WAV audio (*.wav)", L"*.wav", L"All", L"*.*"})
                                    : filterOf({L"DSP CSV (*.csv)", L"*.csv", L"All", L"*.*"}),
                                nullptr);
    if (path.empty()) return;
    int fps = hostFps();
    bool ok = wav ? loadWav(path, fps) : loadDspCsv(path, fps);
    const AudioEnvelopeState& a = getAudioState();
    if (!ok) {
        // A failed read changes nothing but says why.
        setLabel(panel, kAudioLabel, a.audioStatus);
        return;
    }
    bool trackSet = wav && setHostAudioTrack(path);
    setAnimationRangeToAudio();
    int frames = int(a.audioEnvelope.size());
    if (wav) {
        setLabel(panel, kAudioLabel,
                 formatWideString(L"audio: %d frames | %.2fs @ %d fps (%ls)%ls", frames, double(a.audioDuration), fps,
                     a.audioStatus.c_str(), trackSet ? L" | ProSound set" : L""));
    } else if (a.audioWavLoaded && a.audioRate > 0.f) {
        setLabel(panel, kAudioLabel,
                 formatWideString(L"audio: CSV %d frames | %.2fs | source was %d fps -> conformed to %d fps  [IN SYNC]", frames,
                     double(a.audioDuration), int(std::lround(a.audioRate)), fps));
    } else {
        setLabel(panel, kAudioLabel,
                 formatWideString(L"audio: CSV %d frames | NO WAV LOADED - rows taken as-is. Load the WAV too and re-load the "
                     L"CSV to guarantee sync.",
                     frames));
    }
}

// ---- Exports, bakes and the cache ---------------------------------------------------------------

void exportResult(HWND panel, bool ok, const wchar_t* failText) {
    setLabel(panel, kExportLabel, ok ? L"export: OK" : failText);
}

void exportLayers(HWND panel) {
    std::wstring path = askPath(panel, true, kPrtFilter, L"PellimarFluid.prt");
    if (path.empty()) return;
    std::wstring stem = sequenceStem(path);
    static const wchar_t* kLayers[3] = {L"foam", L"spray", L"bubbles"};
    std::wstring names[3];
    for (int i = 0; i < 3; ++i) {
        names[i] = stem + L"_" + kLayers[i] + L".prt";
        if (names[i].size() > kSequencePathMaxChars) {
            setLabel(panel, kExportLabel, L"export: path too long - pick a shorter folder or name");
            return;
        }
    }
    int written = 0;
    for (int i = 0; i < 3; ++i) written += exportWhitewaterPrt(names[i], i) ? 1 : 0;
    setLabel(panel, kExportLabel, formatWideString(L"export: %d of 3 layers written", written));
}

void exportObj(HWND panel, int id) {
    FluidSettings& s = settingsBlock();
    if (!s.surfaceMesh) {
        setLabel(panel, kExportLabel, L"export: turn BUILD SURFACE MESH on first");
        return;
    }
    if (id == 2295 && !s.meshFoamLayer) {
        setLabel(panel, kExportLabel, L"export: turn FOAM SHELL on first");
        return;
    }
    std::wstring path = askPath(panel, true, filterOf({L"Wavefront OBJ (*.obj)", L"*.obj", L"All", L"*.*"}),
                                id == 2294 ? L"PF_DomainMesh.obj" : L"PF_FoamMesh.obj");
    if (path.empty()) return;
    if (!copyToUtf16Buffer(path, s.objExportPath, std::size(s.objExportPath))) {
        s.objExportPath[0] = 0;
        setLabel(panel, kExportLabel, L"export: path too long - pick a shorter folder or name");
        return;
    }
    s.objExportRequest = id == 2294 ? 1 : 2;
    setLabel(panel, kExportLabel, L"export: writing...");
    notify();
}

void singleAssetExport(HWND panel, int id) {
    static const wchar_t* kNames[5] = {L"PF_Splash.prt", L"PF_Foam.prt", L"PF_Domain.prt", L"PF_FoamSplash.prt",
                                       L"PF_SandBed.prt"};
    std::wstring path = askPath(panel, true, kPrtFilter, kNames[id - 2296]);
    if (path.empty()) return;
    bool ok = false;
    switch (id) {
        case 2296: ok = exportWhitewaterPrt(path, 1); break;
        case 2297: ok = exportWhitewaterPrt(path, 0); break;
        case 2298: ok = exportFluidPrt(path); break;
        case 2299: ok = exportFoamSprayPrt(path); break;
        default: ok = exportSandPrt(path); break;
    }
    exportResult(panel, ok, L"export: FAILED (no particles of that class?)");
}

void loadPelSequence(HWND panel) {
    std::wstring path = askPath(panel, false, kPelFilter, nullptr);
    if (path.empty()) return;
    FluidSettings& s = settingsBlock();
    std::wstring stem = cacheSequenceStem(path);
    // The stem must leave room for "_####.pel": a cut stem would play some other sequence.
    if (stem.empty() || stem.size() + 9 > kSequencePathMaxChars) {
        setLabel(panel, 2237, L"cache: path too long - move the sequence to a shorter folder");
        return;
    }
    copyToUtf16Buffer(stem, s.cacheStem, std::size(s.cacheStem));
    s.playFromCache = 1;
    tick(panel, 2236, true);
    setLabel(panel, 2237, formatWideString(L"cache: %ls_####.pel", pathFileName(stem).c_str()));
    notify();
}

void bakeWhitewater(HWND panel) {
    FluidSettings& s = settingsBlock();
    std::wstring stem = utf16BufferToWide(s.cacheStem, std::size(s.cacheStem));
    if (stem.empty()) {
        setLabel(panel, 2218, L"bake: no cache picked - press LOAD .PEL SEQUENCE");
    } else if (!s.wwEnable) {
        setLabel(panel, 2218, L"bake: ENABLE WHITEWATER is off - nothing to make");
    } else {
        int n = bakeWhitewaterIntoCache(stem, s.seqFrom, s.seqTo);
        std::wstring cacheText = utf16BufferToWide(s.cacheText, std::size(s.cacheText));
        if (n < 1)
            setLabel(panel, 2218,
                     cacheText.empty() ? L"bake: nothing written - check the frame range and the cache path"
                                       : cacheText);
        else
            setLabel(panel, 2218,
                     formatWideString(L"bake: whitewater written into %d frame(s). Scrub the timeline to see it.", n));
    }
    notify();
}

bool handleFileCommand(HWND panel, int id) {
    FluidSettings& s = settingsBlock();
    switch (id) {
        case 2117:
        case 2118:
            loadMusic(panel, id == 2118);
            return true;
        case 2500:
            syncTimelineToAudio(panel);
            return true;
        case 2125:
        case 2126: {
            bool prt = id == 2125;
            std::wstring path =
                askPath(panel, true, prt ? kPrtFilter : kPelFilter, prt ? L"PellimarFluid.prt" : L"PellimarFluid.pel");
            if (path.empty()) return true;
            bool ok = prt ? exportFluidPrt(path) : writeCacheFrame(path);
            setLabel(panel, kExportLabel, ok ? formatWideString(L"export: OK - %d particles", getParticleCount())
                                             : std::wstring(L"export: FAILED"));
            return true;
        }
        case 2128:
            exportLayers(panel);
            return true;
        case 2129: {
            std::wstring path = askPath(panel, true, kPrtFilter, L"PellimarFluid.prt");
            if (path.empty()) return true;
            setLabel(panel, kExportLabel, L"export: running (layers)...");
            int n = bakeLayerSequence(path, s.seqFrom, s.seqTo);
            setLabel(panel, kExportLabel, formatWideString(L"export: %d layer files written", n));
            return true;
        }
        case 2144:
        case 2145: {
            bool pel = id == 2145;
            std::wstring path =
                askPath(panel, true, pel ? kPelFilter : kPrtFilter, pel ? L"FluidSeq.pel" : L"FluidSeq.prt");
            if (path.empty()) return true;
            setLabel(panel, kExportLabel, L"export: running...");
            int n = bakeSequence(path, s.seqFrom, s.seqTo, pel);
            setLabel(panel, kExportLabel, formatWideString(L"export: %d frames written", n) + heldNote());
            return true;
        }
        case 2294:
        case 2295:
            exportObj(panel, id);
            return true;
        case 2296:
        case 2297:
        case 2298:
        case 2299:
        case 2300:
            singleAssetExport(panel, id);
            return true;
        case 2310: {
            std::wstring path = askPath(panel, true,
                                        filterOf({L"Offline sequence stem (*.pel;*.prt)", L"*.pel;*.prt"}),
                                        L"PF_Offline.pel");
            if (path.empty()) return true;
            int n = runOfflineSim(path, s.seqFrom, s.seqTo, s.offlineFormat);
            setLabel(panel, kExportLabel,
                     (n > 0 ? formatWideString(L"offline sim: %d frames baked", n)
                            : std::wstring(L"offline sim: nothing written")) +
                         heldNote());
            return true;
        }
        case 2235:
            loadPelSequence(panel);
            return true;
        case 2219:
            bakeWhitewater(panel);
            return true;
        default:
            return false;
    }
}

// ---- Scripts, reports, about --------------------------------------------------------------------

void buildSubstanceMaterial(HWND panel) {
    std::wstring path = tempScriptPath(kSubstanceScriptName);
    std::wstring literal;
    if (path.empty() || !scriptPathLiteral(path, &literal) || !writeSubstanceMaterialScript(path)) {
        warnBox(panel, L"Could not write the material script to the temp folder.", kTitleFX);
        return;
    }
    runScriptFile(path);
    infoBox(panel,
            L"A 17-slot Multi/Sub-Object material was built and assigned.\n\nSlot 1 is the domain. Slot n+1 is "
            L"material row n - so the first substance you pour lands in slot 2. Slot 17 is the foam shell.\n\n"
            L"Change the colours however you like; only the SLOT NUMBERS matter.",
            kTitleFX);
}

void buildShaderPreset(int kind) {
    std::wstring path = tempScriptPath(kShaderScriptName);
    if (!path.empty() && writeShaderPresetScript(path, kind, settingsBlock().shaderRenderer)) runScriptFile(path);
}

void buildLibraryMaterial() {
    FluidSettings& s = settingsBlock();
    int i = (s.matLibIndex >= 0 && s.matLibIndex <= 51) ? s.matLibIndex : 0;
    LibraryMaterialLook look;
    if (!libraryMaterialLook(i, &look)) return;
    std::wstring path = tempScriptPath(kMatLibScriptName);
    if (!path.empty() && writeMaterialLibraryScript(path, look.name, s.shaderRenderer, look.ior, look.red,
                                                    look.green, look.blue, look.absorption, look.glossiness,
                                                    look.glow))
        runScriptFile(path);
}

bool handleScriptOrReport(HWND panel, int id) {
    switch (id) {
        case 2416:
            buildSubstanceMaterial(panel);
            return true;
        case 2138:
        case 2139:
        case 2140:
        case 2141:
            buildShaderPreset(id - 2138);
            return true;
        case 2431:
            buildLibraryMaterial();
            return true;
        case 2257:
            if (writeDiagnosticLog(nullptr))
                infoBox(panel, L"Diagnostic log written next to the scene.", kTitleFluid);
            else
                warnBox(panel, L"Could not write the log file.", kTitleFluid);
            return true;
        case 2422: {
            wchar_t path[kPathChars] = {};
            if (writeSupportReport(path))
                infoBox(panel, formatWideString(L"Support report written.\n\n%ls", path), kTitleFX);
            else
                warnBox(panel, L"Could not write the support report.", kTitleFX);
            return true;
        }
        case 2133:
            openAboutWindow();
            return true;
        case 2130:
            ShellExecuteW(panel, L"open", kPanelWebSiteAddress, nullptr, nullptr, 1);
            return true;
        default:
            return false;
    }
}

// ---- Buttons ------------------------------------------------------------------------------------

void applyEmitterShapeAndTemp(HWND panel) {
    int shape = emitterDefaultShape;
    if (const ControlRow* r = sliderRowOf(2078)) {
        int pos = int(SendDlgItemMessageW(panel, 2078, TBM_GETPOS, 0, 0));
        shape = int(std::floor(double(pos) * r->scale + r->offset + 0.5));
    }
    float temperature = 1.0f;
    if (sliderRowOf(2079)) temperature = float(SendDlgItemMessageW(panel, 2079, TBM_GETPOS, 0, 0)) * 0.01f;
    emitterDefaultShape = shape;
    emitterDefaultTemperature = temperature;
    for (EmitterRecord& r : emitterRecords) {
        r.shape = shape;
        r.temperature = temperature;
    }
    bumpListVersion(emitterListVersion);
}

bool handleButton(HWND panel, int id) {
    FluidSettings& s = settingsBlock();
    switch (id) {
        case 2065:
            s.resetRequest = 1;
            s.ramCacheClearRequest = 1;
            break;
        case 2286:
            applyFactoryDefaults();
            zeroContainerMotion(true);
            clearColliders();
            clearFloaters();
            clearEmitters();
            if (!fillShapeNodes.empty()) fillShapeNodes.clear();
            fillShapeLabel[0] = 0;
            settingsBlock().resetRequest = 1;
            refreshAllControls(panel);
            break;
        case 2287:
            pickFillShape();
            setLabel(panel, 2290,
                     fillShapeCount() > 0
                         ? formatWideString(L"fill shape: %ls",
                               utf16BufferToWide(fillShapeLabel, std::size(fillShapeLabel)).c_str())
                         : std::wstring(L"fill shape: none (box fill)"));
            return true;
        case 2288:
            if (fillShapeCount() > 0) {
                s.fillFromObjectRequest = 1;
                break;
            }
            setLabel(panel, 2290, L"fill shape: pick an object first");
            return true;
        case 2211: {
            s.dotCloud = 1;
            s.meshInViewport = 1;
            s.flatMode = 0;
            int frames = s.quickFrames < 2 ? 10000 : s.quickFrames;
            std::wstring script = formatWideString(
                L"try ( local tgt = (if selection.count > 0 then (selection as array) else objects); for o in tgt do "
                L"(   try(o.showVertexColors = true) catch();   try(o.vertexColorsShaded = true) catch() ); "
                L"animationRange = interval 0f %df ) catch()",
                frames);
            ExecuteMAXScriptScript(script.c_str());
            rebuildPanel(panel);
            break;
        }
        case 2073: {
            int n = getParticleCount();
            s.dotCloud = 1;
            s.displayMax = s.cloudCeiling = std::max(n, 1000);
            refreshAllControls(panel);
            break;
        }
        case 2090:
            s.explodeRequest = 1;
            break;
        case 2070:
            if (addSelectedTo(colliderNodes, nullptr)) bumpListVersion(colliderListVersion);
            setLabel(panel, 2072, formatWideString(L"colliders: %d", colliderCount()));
            break;
        case 2071:
            clearColliders();
            setLabel(panel, 2072, formatWideString(L"colliders: %d", colliderCount()));
            break;
        case 2074: {
            std::vector<int32_t> added;
            if (addSelectedTo(emitterNodes, &added)) {
                for (int32_t h : added)
                    emitterRecords.push_back({h, emitterDefaultShape, emitterDefaultTemperature, 0});
                bumpListVersion(emitterListVersion);
            }
            setLabel(panel, 2076, formatWideString(L"emitters: %d", emitterCount()));
            break;
        }
        case 2075:
            clearEmitters();
            setLabel(panel, 2076, formatWideString(L"emitters: %d", emitterCount()));
            break;
        case 2080:
            applyEmitterShapeAndTemp(panel);
            break;
        case 2081: {
            std::vector<INode*> sel = selectedNodes();
            int32_t link = sel.empty() ? 0 : int32_t(sel.front()->GetHandle());
            for (EmitterRecord& r : emitterRecords) r.linkNode = link;
            bumpListVersion(emitterListVersion);
            infoBox(panel,
                    link ? L"Emitters linked - they will move with the selected object's velocity."
                         : L"No object selected - link cleared.",
                    kTitleFluid);
            break;
        }
        case 2258:
            addFloaters();
            setLabel(panel, 2260, formatWideString(L"floaters: %d", floaterCount()));
            break;
        case 2259:
            clearFloaters();
            setLabel(panel, 2260, formatWideString(L"floaters: %d", floaterCount()));
            break;
        case 2281:
            zeroContainerMotion(false);
            s.resetRequest = 1;
            break;
        case 2398:
            s.snowpackRequest = 1;
            break;
        case 2408: {
            int sub = (s.sourceSubstance >= 0 && s.sourceSubstance <= 14) ? s.sourceSubstance : 0;
            std::vector<INode*> sel = selectedNodes();
            for (INode* n : sel) {
                int32_t h = int32_t(n->GetHandle());
                auto it = std::find_if(materialSources.begin(), materialSources.end(),
                                       [h](const MaterialSource& m) { return m.node == h; });
                if (it != materialSources.end())
                    it->substance = sub;
                else
                    materialSources.push_back({h, sub});
            }
            if (!sel.empty()) bumpListVersion(materialSourceVersion);
            s.resetRequest = 1;
            break;
        }
        case 2409:
            if (!materialSources.empty()) bumpListVersion(materialSourceVersion);
            materialSources.clear();
            s.resetRequest = 1;
            break;
        case 2323:
            s.bisectNoWarmStart = s.bisectNoAirScrub = s.bisectNoRestCalm = s.bisectNoSettleRamp = 1;
            s.bisectLegacyViscosity = s.bisectNoVolumeCorrection = s.bisectNoSeparation = 0;
            refreshAllControls(panel);
            break;
        case 2454:
            s.rankColour = 0;
            s.channelRamp = 0;
            s.rampManual = 1;
            s.rampMin = 0.f;
            s.rampJitter = 0.f;
            s.rampBias = 1.f;
            s.rampMax = std::max(s.sceneScale, 0.01f) * 250.f;
            refreshAllControls(panel);
            break;
        case 2448:
            setRampFromData(panel);
            return true;
        case 2451:
            fitThisChannel(panel);
            return true;
        default:
            return handleFileCommand(panel, id) || handleScriptOrReport(panel, id);
    }
    notify();
    return true;
}

bool handleList(HWND panel, int id, HWND control) {
    int sel = int(SendMessageW(control, CB_GETCURSEL, 0, 0));
    if (sel < 0) return true;
    FluidSettings& s = settingsBlock();
    if (id == 2449) {
        if (sel <= 5) selectChannel(panel, sel);
        return true;
    }
    if (id == 2410) {
        if (sel > 14) return true;
        s.sourceSubstance = sel;
        if (!materialSources.empty()) {
            for (MaterialSource& m : materialSources) m.substance = sel;
            bumpListVersion(materialSourceVersion);
            s.resetRequest = 1;
        }
        notify();
        return true;
    }
    return false;
}

}  // namespace

std::wstring cacheSequenceStem(const std::wstring& path) {
    std::wstring stem = sequenceStem(path);
    size_t n = stem.size();
    if (n >= 5 && stem[n - 5] == L'_' &&
        std::all_of(stem.end() - 4, stem.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        stem.resize(n - 5);
    return stem;
}

void applyCollisionEnabled(HWND panel) {
    static const int kIds[] = {2070, 2071, 2092, 2093, 2098, 2116, 2253};
    bool on = settingsBlock().collisionOn != 0;
    for (int id : kIds)
        if (HWND c = GetDlgItem(panel, id)) EnableWindow(c, on ? TRUE : FALSE);
}

bool handlePanelCommand(HWND panel, int id, WORD code, HWND control) {
    // The slider-track and preset commands have their own handlers (slider_tracks, panel_presets).
    if (handleSliderTrackCommand(panel, id, code, control) || handlePresetCommand(panel, id, code, control))
        return true;
    if (id == 2410 || id == 2449) return handleList(panel, id, control);
    if (code != BN_CLICKED) return false;
    const ControlRow* row = findControlRow(id);
    if (row && row->kind == ControlKind::Checkbox) return handleCheckbox(panel, id, control);
    return handleButton(panel, id);
}
