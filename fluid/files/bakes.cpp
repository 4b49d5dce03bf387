#include "fluid/files/bakes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "fluid/engine/event_log.h"
#include "fluid/engine/failure_events.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/evaluation_steps.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/prt_export.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/frame_evaluation.h"
#include "platform/max/interface.h"
#include "platform/win/files.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

namespace {

constexpr const wchar_t* kLayerNames[3] = {L"foam", L"spray", L"bubbles"};

enum class TimeBake { Sequence, Offline, Layers };

// The frames of the last time-driven bake that the simulation did not stand at.
std::vector<int32_t>& heldFrames() {
    static std::vector<int32_t> frames;
    return frames;
}

// The frames of the last time-driven bake that got no file (no particles to write, or the write
// failed).
std::vector<int32_t>& missingFrames() {
    static std::vector<int32_t> frames;
    return frames;
}

// "2, 3", at most 24 listed, then ", ... (N in all)".
std::wstring framesText(const std::vector<int32_t>& frames) {
    constexpr size_t kListed = 24;
    std::wstring text;
    for (size_t i = 0; i < frames.size() && i < kListed; ++i)
        text += formatWideString(i == 0 ? L"%d" : L", %d", int(frames[i]));
    if (frames.size() > kListed) text += formatWideString(L", ... (%d in all)", int(frames.size()));
    return text;
}

bool fileExists(const std::wstring& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(widePath(path.c_str()), ec);
}

// Whether every file name of frame f can be formed.
bool namesFit(TimeBake bake, const std::wstring& stem, int32_t f, bool pel, bool prt) {
    if (bake == TimeBake::Layers) {
        for (const wchar_t* layer : kLayerNames)
            if (layerFramePath(stem, layer, f).empty()) return false;
        return true;
    }
    if (pel && sequenceFramePath(stem, f, L"pel").empty()) return false;
    if (prt && sequenceFramePath(stem, f, L"prt").empty()) return false;
    return true;
}

// Whether frame f lies at a representable host time.
bool timeFits(int32_t f, int ticksPerFrame) {
    const int64_t t = int64_t(f) * int64_t(ticksPerFrame);
    return t >= INT32_MIN && t <= INT32_MAX;
}

// Sets the settings a time-driven bake needs and puts the saved values back when it ends.
class BakeSettingsScope {
public:
    explicit BakeSettingsScope(bool offline)
        : s_(settingsBlock()),
          liveRun_(s_.liveRun),
          timeline_(s_.simWithTimeline),
          offline_(offline),
          offlineRunning_(s_.offlineRunning) {
        s_.liveRun = 0;
        s_.simWithTimeline = 1;
        if (offline_) s_.offlineRunning = 1;
    }
    ~BakeSettingsScope() {
        s_.liveRun = liveRun_;
        s_.simWithTimeline = timeline_;
        if (offline_) s_.offlineRunning = offlineRunning_;
    }
    BakeSettingsScope(const BakeSettingsScope&) = delete;
    BakeSettingsScope& operator=(const BakeSettingsScope&) = delete;

private:
    FluidSettings& s_;
    uint8_t liveRun_;
    uint8_t timeline_;
    bool offline_;
    uint8_t offlineRunning_;
};

// Whether the user stopped the bake running now (Esc), which is no failure.
bool& stoppedByUser() {
    static bool stopped = false;
    return stopped;
}

// True (and the flag cleared) when the user asked to stop.
bool cancelled(Interface* ip) {
    if (!ip->GetCancel()) return false;
    ip->SetCancel(FALSE);
    stoppedByUser() = true;
    return true;
}

// Moves the host's time to frame f and lets the fluid objects evaluate there, even when the time
// does not change. An evaluation that left a requested reset pending without a step is followed
// at once by one that fills and takes the frame's step, as the first evaluation of a fresh scene
// does.
void evaluateAt(Interface* ip, int32_t f, int ticksPerFrame) {
    notifyFluidObjects();
    ip->SetTime(TimeValue(int64_t(f) * ticksPerFrame), TRUE);
    if (!settingsBlock().resetRequest) return;
    for (const PellimarFluidObject* o : liveFluidObjects)
        if (o->lastEvaluationSteps() > 0) return;
    notifyFluidObjectsAndRedraw();
}

// Whether the simulation can go on from where it stands to a bake whose first frame is `first`:
// nothing pending resets it, and every fluid object either has not started (its clock at 0) or
// stands, step for step, at a frame before `first` of the run it last started, with that frame's
// own state: a run started at the timeline's start, or by a reset or a FILL FROM OBJECT the scene
// asked for, not one a rewind started later (frameLagAt). Otherwise (a preview past the first
// frame, a scrub back into the middle, a capped jump, a LIVE RUN step, a reset by a changed
// setting) the bake simulates again from the timeline's start.
bool canGoOn(int32_t first) {
    const FluidSettings& s = settingsBlock();
    if (s.fillFromObjectRequest) return false;
    for (const PellimarFluidObject* o : liveFluidObjects) {
        if (o->lastSteppedFrame < 0) {
            if (o->simTime != 0.f) return false;
            continue;
        }
        if (s.resetRequest || o->lastSteppedFrame >= first || o->freshStartFrame < 0 ||
            o->stepsSinceStart != int64_t(o->lastSteppedFrame) - o->freshStartFrame + 1 ||
            frameLagAt(*o, o->lastSteppedFrame) != 0)
            return false;
    }
    return true;
}

struct RewindListener {
    int (*call)(int32_t frame, void* user) = nullptr;
    void* user = nullptr;
};

RewindListener& rewindListener() {
    static RewindListener listener;
    return listener;
}

// Brings the simulation to the frame before `first`, showing progress: from where it stands when
// it may go on (canGoOn), else from the timeline's start after a rewind (rewindToStart: every
// object's clock to 0, a fresh fill at the start frame, and a run that a FILL FROM OBJECT started
// fills from the objects again at its frame; the rewind listener hears the start frame first).
// The frames stepped through are tracked too. False when the user stopped it.
bool catchUp(Interface* ip, TimeBake bake, int32_t first, int ticksPerFrame,
             SimulationFrameTracker& tracker) {
    const int32_t start =
        int32_t(std::min<int64_t>(first, ip->GetAnimRange().Start() / std::max(1, ticksPerFrame)));
    int64_t from = start;
    if (canGoOn(first)) {
        for (const PellimarFluidObject* o : liveFluidObjects)
            from = std::max<int64_t>(from, o->lastSteppedFrame + 1);
    } else {
        // What the scene changed at the frames now simulated again is put back first (it may
        // undo a request), then every object rewinds. A host that does the scene's changes
        // again at their frames makes its fills from objects too.
        const RewindListener& l = rewindListener();
        const bool replayed = l.call && l.call(start, l.user) != 0;
        for (PellimarFluidObject* o : liveFluidObjects) rewindToStart(*o, !replayed);
        settingsBlock().resetRequest = 1;
    }
    const int64_t frames = int64_t(first) - from;
    for (int64_t k = 0; k < frames; ++k) {
        const int32_t f = int32_t(from + k);
        const int pct = int(100 * k / frames);
        const std::wstring text =
            bake == TimeBake::Offline
                ? formatWideString(L"OFFLINE SIM: simulating up to frame %d: frame %d  (%d%%)   Esc = stop",
                                   int(first), int(f), pct)
                : formatWideString(
                      L"PellimarFluid: simulating up to frame %d: frame %d  (%d%%)  -  Esc = stop",
                      int(first), int(f), pct);
        ip->ProgressUpdate(pct, TRUE, text.c_str());
        if (cancelled(ip)) return false;
        const EvaluationSnapshot before = takeEvaluationSnapshot();
        evaluateAt(ip, f, ticksPerFrame);
        tracker.standsAt(before, takeEvaluationSnapshot(), f);
        if (cancelled(ip)) return false;
    }
    return true;
}

// A bake that writes nothing says why: a failure event naming the bake and its file (0 returned).
int32_t bakeFailed(const char* what, const std::wstring& path, const std::wstring& why) {
    reportFailure(what, path, why);
    return 0;
}

const char* timeBakeName(TimeBake bake) {
    return bake == TimeBake::Sequence  ? "sequence bake"
           : bake == TimeBake::Offline ? "offline simulation"
                                       : "layer bake";
}

// The frame loop of the three time-driven bakes. writeFrame(f) writes frame f and returns what it
// adds to the count.
int32_t runTimeBake(TimeBake bake, const std::wstring& path, int32_t first, int32_t last, bool pel, bool prt,
                    const std::function<int32_t(const std::wstring& stem, int32_t f)>& writeFrame) {
    Interface* ip = GetCOREInterface();
    heldFrames().clear();
    missingFrames().clear();
    stoppedByUser() = false;
    const char* what = timeBakeName(bake);
    if (!ip) return 0;
    if (last < first)
        return bakeFailed(what, path,
                          formatWideString(L"the frames %d to %d are no range", int(first), int(last)));
    const std::wstring stem = sequenceStem(path);
    if (stem.empty()) return bakeFailed(what, path, L"the path names no file");
    const int ticksPerFrame = GetTicksPerFrame();
    // The widest names and the extreme times are those of the range's ends.
    if (!namesFit(bake, stem, first, pel, prt) || !namesFit(bake, stem, last, pel, prt))
        return bakeFailed(what, path,
                          L"the frame files' names would be too long - pick a shorter folder or name");
    if (!timeFits(first, ticksPerFrame) || !timeFits(last, ticksPerFrame))
        return bakeFailed(what, path, L"the frames lie outside the scene's time");
    if (bake != TimeBake::Layers) {
        const int32_t kind = pel && prt ? kBakeBoth : (prt ? kBakePrt : kBakeCacheFrames);
        if (!confirmOverwrite(stem, first, last, kind)) return 0;
    }

    BakeSettingsScope scope(bake == TimeBake::Offline);
    if (ip->IsAnimPlaying()) ip->EndAnimPlayback();
    const wchar_t* title = bake == TimeBake::Sequence  ? L"PellimarFluid: baking sequence"
                           : bake == TimeBake::Offline ? L"PellimarFluid: OFFLINE SIM"
                                                       : L"PellimarFluid: baking layer sequence";
    ip->ProgressStart(title, TRUE, nullptr, nullptr);

    const long long frames = (long long)last - first + 1;
    int32_t count = 0;
    SimulationFrameTracker tracker;
    // Each file holds its own frame: the simulation first reaches the frame before the range.
    const bool ready = catchUp(ip, bake, first, ticksPerFrame, tracker);
    for (long long k = 0; ready && k < frames; ++k) {
        const int32_t f = int32_t(first + k);
        int pct = int(100 * k / frames);
        const std::wstring before =
            bake == TimeBake::Offline
                ? formatWideString(L"OFFLINE SIM: frame %lld / %lld  (%d%%)   Esc = stop", k + 1, frames, pct)
                : formatWideString(L"PellimarFluid: frame %lld of %lld  (%d%%)  -  Esc = stop", k + 1, frames,
                                   pct);
        ip->ProgressUpdate(pct, TRUE, before.c_str());
        if (cancelled(ip)) break;

        const EvaluationSnapshot beforeTime = takeEvaluationSnapshot();
        evaluateAt(ip, f, ticksPerFrame);
        if (cancelled(ip)) break;
        // A frame the evaluation did not simulate to (a memory or thermal hold) still gets its
        // file, with the state the scene shows, and is named at the end: a missing number would
        // play back as the frame before it, silently.
        if (!tracker.standsAt(beforeTime, takeEvaluationSnapshot(), f)) heldFrames().push_back(f);
        const int32_t written = writeFrame(stem, f);
        // A frame without particles has nothing to write: no file, and named at the end.
        if (written == 0) missingFrames().push_back(f);
        count += written;

        pct = int(100 * (k + 1) / frames);
        std::wstring after;
        if (bake == TimeBake::Sequence) {
            after = formatWideString(L"PellimarFluid: frame %lld of %lld  (%d%%)  -  %d written", k + 1,
                                     frames, pct, int(count));
        } else if (bake == TimeBake::Offline) {
            after = formatWideString(L"OFFLINE SIM: frame %lld / %lld  (%d%%)   %d particles   Esc = stop",
                                     k + 1, frames, pct, int(settingsBlock().particleCount));
        } else {
            after = formatWideString(L"PellimarFluid: frame %lld of %lld  (%d%%)  -  %d layer files written",
                                     k + 1, frames, pct, int(count));
        }
        ip->ProgressUpdate(pct, TRUE, after.c_str());
        if (cancelled(ip)) break;
    }
    ip->ProgressEnd();
    if (!heldFrames().empty())
        logEvent(EventLevel::Warn, "bake",
                 "%s: %d of %lld frames were not simulated to their own frame (held) and hold the state the "
                 "scene showed: %s",
                 wideToUtf8(pathFileName(stem)).c_str(), int(heldFrames().size()), frames,
                 wideToUtf8(lastBakeHeldText()).c_str());
    // A frame without its file fails the bake (a user's stop is no failure): a renderer would play
    // the frame before it in its place.
    if (!missingFrames().empty() && !stoppedByUser())
        bakeFailed(
            what, path,
            count == 0
                ? L"no frame file could be written (no particles to write, or the folder cannot "
                  L"be written): frames " +
                      lastBakeMissingText()
                : formatWideString(L"%d of %lld frames have no file (no particles to write, or the "
                                   L"write failed): %ls",
                                   int(missingFrames().size()), frames, lastBakeMissingText().c_str()));
    return count;
}

}  // namespace

void setBakeRewindListener(int (*listener)(int32_t frame, void* user), void* user) {
    rewindListener() = RewindListener{listener, user};
}

const std::vector<int32_t>& lastBakeHeldFrames() {
    return heldFrames();
}

std::wstring lastBakeHeldText() {
    return framesText(heldFrames());
}

const std::vector<int32_t>& lastBakeMissingFrames() {
    return missingFrames();
}

std::wstring lastBakeMissingText() {
    return framesText(missingFrames());
}

bool confirmOverwrite(const std::wstring& stem, int32_t first, int32_t last, int32_t kind) {
    if (last < first) return true;
    const bool pel = kind == kBakeCacheFrames || kind == kBakeBoth;
    const bool prt = kind == kBakePrt || kind == kBakeBoth;
    int32_t existing = 0;
    for (int64_t f = first; f <= last; ++f) {
        if ((pel && fileExists(sequenceFramePath(stem, int32_t(f), L"pel"))) ||
            (prt && fileExists(sequenceFramePath(stem, int32_t(f), L"prt")))) {
            ++existing;
        }
    }
    if (existing == 0) return true;
    const std::wstring text = formatWideString(
        L"%d file(s) from a previous bake already exist in this range.\n\n%ls_%04d ... %ls_%04d\n\n"
        L"Baking now OVERWRITES them. This cannot be undone.\n\nContinue?",
        int(existing), stem.c_str(), int(first), stem.c_str(), int(last));
    Interface* ip = GetCOREInterface();
    const int answer =
        MessageBoxW(ip ? ip->GetMAXHWnd() : nullptr, text.c_str(), L"PellimarFX - overwrite existing bake?",
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    return answer == IDYES;
}

int32_t bakeSequence(const std::wstring& path, int32_t first, int32_t last, bool asCacheFrames) {
    return runTimeBake(TimeBake::Sequence, path, first, last, asCacheFrames, !asCacheFrames,
                       [asCacheFrames](const std::wstring& stem, int32_t f) -> int32_t {
                           if (asCacheFrames)
                               return writeCacheFrame(sequenceFramePath(stem, f, L"pel")) ? 1 : 0;
                           return exportFluidPrt(sequenceFramePath(stem, f, L"prt")) ? 1 : 0;
                       });
}

int32_t runOfflineSim(const std::wstring& path, int32_t first, int32_t last, int32_t kind) {
    if (kind != kBakeCacheFrames && kind != kBakePrt && kind != kBakeBoth) return 0;
    const bool pel = kind != kBakePrt;
    const bool prt = kind != kBakeCacheFrames;
    return runTimeBake(TimeBake::Offline, path, first, last, pel, prt,
                       [pel, prt](const std::wstring& stem, int32_t f) -> int32_t {
                           bool ok = true;
                           if (pel) ok = writeCacheFrame(sequenceFramePath(stem, f, L"pel")) && ok;
                           if (prt) ok = exportFluidPrt(sequenceFramePath(stem, f, L"prt")) && ok;
                           return ok ? 1 : 0;
                       });
}

int32_t bakeLayerSequence(const std::wstring& path, int32_t first, int32_t last) {
    return runTimeBake(TimeBake::Layers, path, first, last, false, false,
                       [](const std::wstring& stem, int32_t f) -> int32_t {
                           int32_t written = 0;
                           for (int32_t c = 0; c < 3; ++c)
                               if (exportWhitewaterPrt(layerFramePath(stem, kLayerNames[c], f), c)) ++written;
                           return written;
                       });
}

int32_t bakeWhitewaterIntoCache(const std::wstring& stem, int32_t first, int32_t last) {
    Interface* ip = GetCOREInterface();
    const FilesEngine& engine = filesEngine();
    const char* what = "whitewater bake";
    heldFrames().clear();
    missingFrames().clear();
    stoppedByUser() = false;
    if (!ip) return 0;
    if (stem.empty()) return bakeFailed(what, stem, L"no cache sequence is picked");
    if (last < first)
        return bakeFailed(what, stem,
                          formatWideString(L"the frames %d to %d are no range", int(first), int(last)));
    if (!engine.isSolverReady()) {
        // At the scene's first frame nothing has set the solver up yet: say so, not nothing.
        const wchar_t* stop = L"bake STOPPED: the solver is not set up yet - play a frame, then bake";
        copyToUtf16Buffer(stop, settingsBlock().cacheText, std::size(settingsBlock().cacheText));
        return bakeFailed(what, stem, stop + 14);
    }
    if (sequenceFramePath(stem, first, L"pel").empty() || sequenceFramePath(stem, last, L"pel").empty())
        return bakeFailed(what, stem, L"the frame files' names would be too long");

    const std::wstring question = formatWideString(
        L"This rewrites frames %d to %d of\n\n%ls_####.pel\n\nThe fluid in them is preserved. Any whitewater "
        L"already "
        L"in them is REPLACED.\n\nContinue?",
        int(first), int(last), stem.c_str());
    if (MessageBoxW(ip->GetMAXHWnd(), question.c_str(), L"PellimarFX - bake whitewater into the cache?",
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
        return 0;
    }
    if (ip->IsAnimPlaying()) ip->EndAnimPlayback();
    ip->ProgressStart(L"PellimarFluid: baking whitewater", TRUE, nullptr, nullptr);
    int fps = GetFrameRate();
    if (fps < 1) fps = 30;
    FluidSettings& settings = settingsBlock();

    // The bake starts afresh, as a run of the scene does (an emitter's empty start, else the
    // fill's particles per voxel), whatever was played before: no whitewater or step history of
    // the preview carries into the first frame. The live simulation's particles give way to the
    // cache's, so it starts again from the timeline's start at its next evaluation.
    engine.startAfresh(settings.emitterOnly ? 0 : settings.particlesPerVoxel);
    for (PellimarFluidObject* o : liveFluidObjects) {
        rewindToStart(*o, true);
        o->runStartCause = L"the whitewater bake reset the simulation; ";
    }
    logEvent(EventLevel::Warn, "bake",
             "whitewater bake of %s: the live simulation was reset (the bake replaced its particles); it "
             "simulates again from the timeline's start",
             wideToUtf8(pathFileName(stem)).c_str());

    const long long frames = (long long)last - first + 1;
    int32_t count = 0;
    bool said = false;  // a failure already said why the bake stopped
    // The frames left as they were: no file, a file that cannot be read, a failed step or write.
    std::vector<int32_t> absent, unreadable, failed;
    for (long long k = 0; k < frames; ++k) {
        const int32_t f = int32_t(first + k);
        const int pct = int(100 * k / frames);
        const std::wstring text =
            formatWideString(L"WHITEWATER BAKE: frame %lld of %lld  (%d%%)   Esc = stop", k + 1, frames, pct);
        ip->ProgressUpdate(pct, TRUE, text.c_str());
        if (cancelled(ip)) break;

        const std::wstring path = sequenceFramePath(stem, f, L"pel");
        CacheFrameFile frame;
        if (!loadCacheFrame(path, frame)) {  // missing, empty or unreadable: nothing to rewrite
            (fileExists(path) ? unreadable : absent).push_back(f);
            missingFrames().push_back(f);
            continue;
        }

        const GridP& fileGrid = frame.header.grid;
        SolverConfig config{};
        if (engine.getSolverConfig(&config) && fileGrid.cellSize > 0.000001f &&
            (fileGrid.nx != config.grid.nx || fileGrid.ny != config.grid.ny ||
             fileGrid.nz != config.grid.nz)) {
            const std::wstring stop = formatWideString(
                L"bake STOPPED: %ls was written for %dx%dx%d and this domain is %dx%dx%d",
                pathFileName(path).c_str(), int(fileGrid.nx), int(fileGrid.ny), int(fileGrid.nz),
                int(config.grid.nx), int(config.grid.ny), int(config.grid.nz));
            copyToUtf16Buffer(stop, settings.cacheText, std::size(settings.cacheText));
            bakeFailed(what, path, stop.substr(14));
            said = true;
            break;
        }

        bool rewritten = false;
        if (engine.uploadParticles(frame.fluidPositions.data(), frame.fluidVelocities.data(),
                                   frame.header.fluidCount)) {
            StepParams params;
            std::memset(&params, 0, sizeof params);
            engine.fillGridOnlyStepParams(params, settings, fps, float(f) / float(fps));
            params.frameSeed = (uint32_t(f) + 17u) * 0x9E3779B1u;
            // A failed step leaves no new whitewater to store: the frame keeps its old file.
            rewritten = engine.stepFrame(params) && rewriteCacheFrameWhitewater(path, frame);
        }
        if (rewritten) {
            ++count;
        } else {
            failed.push_back(f);
            missingFrames().push_back(f);
        }
        if (cancelled(ip)) break;
    }
    ip->ProgressEnd();
    if (stoppedByUser() || said) return count;
    // A frame of the range left as it was fails the bake, as a sequence bake's missing frame does:
    // its whitewater would play as another bake's, or none. Each is named with why.
    if (!missingFrames().empty()) {
        std::wstring which;
        const std::pair<const wchar_t*, const std::vector<int32_t>*> kinds[] = {
            {L"no file", &absent},
            {L"cannot be read", &unreadable},
            {L"the step or the write failed", &failed}};
        for (const auto& [why, list] : kinds)
            if (!list->empty())
                which += (which.empty() ? L"" : L"; ") + std::wstring(why) + L": " + framesText(*list);
        bakeFailed(what, stem,
                   count == 0 ? L"no cache frame of the range could be read and rewritten (" + which + L")"
                              : formatWideString(L"%d of %lld frames were not rewritten (%ls)",
                                                 int(missingFrames().size()), frames, which.c_str()));
    }
    return count;
}
