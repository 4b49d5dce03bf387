/*
 * Tests the bake entry points and the helpers they rely on. The helpers are sequence file naming
 * (stems, zero-padded frame paths, the length limit) and the frame tracker, which decides whether
 * a time change really left the simulation at a given frame. The bakes are the time-driven
 * sequence, offline and layer bakes, and the whitewater bake that rewrites existing cache frames.
 * The BakeTest fixture supplies a scripted scene, evaluation and engine; redraw, progress and step
 * hooks observe settings mid-bake or inject Esc and failures. Results are read back from the
 * written files, message-box records, progress texts, the event ring and failure events; a
 * question answers No unless a Yes was queued first.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bake_test_helper.h"
#include "local_app_data.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/failure_events.h"
#include "fluid/files/bakes.h"
#include "fluid/files/evaluation_steps.h"
#include "fluid/files/sequence_names.h"
#include "platform/win/wide_text.h"

using bake_test::BakeTest;
using files_test::readFile;
using files_test::writeFile;

namespace {

// Widens byte by byte, each char becoming one wchar_t; this suits the ASCII temporary paths used
// here and is not a UTF-8 decode.
std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// ---- file names -------------------------------------------------------------------------------

TEST(SequenceNames, StemCutsTheExtensionOfTheFileNameOnly) {
    // A dot cuts only inside the last path component, with either separator counting, so dotted
    // folders such as "my.project" or "a.b" stay whole. Only the last dot is cut, so
    // "water.v2.pel" keeps ".v2". A trailing dot leaves the bare name.
    struct Case {
        const wchar_t* path;
        const wchar_t* stem;
    } cases[] = {
        {L"C:\\bake\\water.pel", L"C:\\bake\\water"},
        {L"/tmp/bake/water.v2.pel", L"/tmp/bake/water.v2"},
        {L"C:\\my.project\\water", L"C:\\my.project\\water"},
        {L"/tmp/my.project/water", L"/tmp/my.project/water"},
        {L"D:\\a.b/c\\d", L"D:\\a.b/c\\d"},
        {L"water", L"water"},
        {L"water.", L"water"},
    };
    for (const Case& c : cases) EXPECT_EQ(sequenceStem(c.path), c.stem) << std::wstring(c.path);
    // The file name is whatever follows the last separator of either kind, so mixed separators are
    // handled.
    EXPECT_EQ(pathFileName(L"C:\\bake/sub\\water_0007.pel"), L"water_0007.pel");
    EXPECT_EQ(pathFileName(L"water.pel"), L"water.pel");
}

TEST(SequenceNames, FramesAreZeroPaddedAndOverLongNamesRefused) {
    // Frame numbers are padded to four characters with the sign counted, so -3 gives "-003", while
    // 12345 overflows the width and is kept whole. Layer paths put the layer name between the stem
    // and the frame.
    EXPECT_EQ(sequenceFramePath(L"/b/water", 7, L"pel"), L"/b/water_0007.pel");
    EXPECT_EQ(sequenceFramePath(L"/b/water", 12345, L"prt"), L"/b/water_12345.prt");
    EXPECT_EQ(sequenceFramePath(L"/b/water", -3, L"pel"), L"/b/water_-003.pel");
    EXPECT_EQ(layerFramePath(L"/b/water", L"bubbles", 42), L"/b/water_bubbles_0042.prt");
    // 250 + "_0001.pel" = 259 characters fit; one more does not, and nothing is cut.
    const std::wstring stem(250, L'a');
    // Frame 10000 needs five digits, which makes 260 characters. The layer case fails the same
    // way: 246 plus "_foam_0001.prt" (14 characters) is 260. An over-long name yields an empty
    // string rather than a shortened one.
    EXPECT_EQ(sequenceFramePath(stem, 1, L"pel").size(), kSequencePathMaxChars);
    EXPECT_EQ(sequenceFramePath(stem, 10000, L"pel"), L"");
    EXPECT_EQ(sequenceFramePath(stem + L"a", 1, L"pel"), L"");
    EXPECT_EQ(layerFramePath(std::wstring(246, L'a'), L"foam", 1), L"");
}

// ---- the frame tracker ------------------------------------------------------------------------

// One fluid object's last stepped frame and last evaluation steps (and where its run started, with
// the steps since), and the settings' reset count.
EvaluationSnapshot snap(int32_t lastStepped, int32_t steps, int32_t resets = 0, int32_t freshStart = -1,
                        int64_t stepsSinceStart = 0) {
    // Only the address of anObject is used, as the key that identifies the object; its value is
    // never read. Each entry holds, in order: the key, the last stepped frame, the steps of the
    // last evaluation, the fresh start frame and the steps since that start.
    static int anObject;
    EvaluationSnapshot s;
    s.objects.push_back({&anObject, lastStepped, steps, freshStart, stepsSinceStart});
    s.resetCount = resets;
    return s;
}

// standsAt compares the snapshots taken before and after a time change with the frame that was
// asked for. A hold with zero steps, or an unchanged step count from an object that was not
// evaluated, does not count. A jump of two frames in two steps does count. A jump from 2 to 10 in
// only 4 steps is rejected, and so is the next frame, until a rise in the reset count shows a new
// run.
TEST(SimulationFrameTracker, TrustsOnlyFramesTheSimulationReallyStandsAt) {
    struct Step {
        EvaluationSnapshot before, after;
        int32_t frame;
        bool stands;
    };
    // other is the key of a second fluid object, used only by the two-object case.
    static int other;
    // Where the reset count rises inside the time change, fresh start plus steps since must land
    // on the frame. Fresh start 4 with 2 steps reaches 5 and stands, whereas fresh start 3 with 2
    // steps reaches only 4. Steps since start going from 5 to 7 with no reset means two steps for
    // one frame, so it does not stand.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one step per frame", {{snap(0, 1), snap(1, 1), 1, true}, {snap(1, 1), snap(2, 1), 2, true}}},
        {"fresh start lands on the frame", {{snap(-1, 0), snap(10, 1), 10, true}}},
        {"hold: no step", {{snap(4, 1), snap(4, 0), 5, false}, {snap(4, 0), snap(5, 1), 5, true}}},
        {"scrub inside simulated frames", {{snap(9, 1), snap(9, 0), 5, false}}},
        {"stale steps count of an unevaluated object", {{snap(4, 1), snap(4, 1), 5, false}}},
        {"a caught-up jump of two frames is real", {{snap(3, 1), snap(5, 2), 5, true}}},
        {"a capped jump mislabels this and later frames",
         {{snap(2, 1), snap(10, 4), 10, false}, {snap(10, 4), snap(11, 1), 11, false}}},
        {"a reset during the time change starts afresh",
         {{snap(2, 1), snap(10, 4), 10, false},
          {snap(10, 4, 0), snap(11, 1, 1), 11, true},
          {snap(11, 1, 1), snap(12, 1, 1), 12, true}}},
        {"a rewind then a fresh start",
         {{snap(30, 1), snap(-1, 0), 1, false}, {snap(-1, 0), snap(2, 1), 2, true}}},
        // A host's own evaluations inside the time change (a panel input worked again) count.
        {"a fresh start inside the time change stepped the frame, the last evaluation nothing",
         {{snap(-1, 0, 0, 0, 13), snap(0, 0, 1, 0, 1), 0, true}}},
        {"a reset inside the time change a frame before, then the frame's step",
         {{snap(4, 1, 0, 0, 5), snap(5, 1, 1, 4, 2), 5, true}}},
        {"a reset inside the time change two frames before, then one step",
         {{snap(4, 1, 0, 0, 5), snap(5, 1, 1, 3, 2), 5, false}}},
        {"the same run stepped twice in the time change",
         {{snap(4, 1, 0, 0, 5), snap(5, 1, 0, 0, 7), 5, false}}},
        {"two objects stepping one simulation",
         {{[] {
               // The two-object snapshots are built in lambdas so each Step can still be written
               // as one aggregate. Once two objects step the same simulation, the tracker
               // distrusts that frame. It still distrusts frame 3 afterwards, even though that
               // snapshot shows a single object.
               EvaluationSnapshot s = snap(1, 1);
               s.objects.push_back({&other, 1, 1});
               return s;
           }(),
           [] {
               EvaluationSnapshot s = snap(2, 1);
               s.objects.push_back({&other, 2, 1});
               return s;
           }(),
           2, false},
          {snap(2, 1), snap(3, 1), 3, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh tracker, because the tracker carries state from one step to the
        // next; the capped jump depends on this when it mislabels the following frame.
        SimulationFrameTracker tracker;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(tracker.standsAt(s.before, s.after, s.frame), s.stands) << "step " << i;
        }
    }
}

// ---- the time-driven bakes --------------------------------------------------------------------

TEST_F(BakeTest, EmptyRangeDoesNothing) {
    // liveRun and simWithTimeline are set to values a bake would change, so the test proves an
    // empty range (first above last) returns before touching them. The same goes for time,
    // progress, questions and the log. confirmOverwrite treats an empty range as nothing to
    // overwrite and returns true without asking.
    FluidSettings& s = settingsBlock();
    s.liveRun = 1;
    s.simWithTimeline = 0;
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 10, 9, true), 0);
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 10, 9, false), 0);
    EXPECT_EQ(runOfflineSim(wpath("water.pel"), 10, 9, kBakeBoth), 0);
    EXPECT_EQ(bakeLayerSequence(wpath("water.pel"), 10, 9), 0);
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("water"), 10, 9), 0);
    EXPECT_TRUE(confirmOverwrite(wpath("water"), 10, 9, kBakeBoth));
    EXPECT_TRUE(scene.ProgressEvents().empty());
    EXPECT_TRUE(messageBoxRecords().empty());
    EXPECT_EQ(evaluation.evaluations, 0);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(s.liveRun, 1);
    EXPECT_EQ(s.simWithTimeline, 0);
}

TEST_F(BakeTest, NoHostInterfaceBakesNothing) {
    // Without the host interface, every bake returns 0 and logs nothing.
    SetCOREInterface(nullptr);
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 0);
    EXPECT_EQ(runOfflineSim(wpath("water.pel"), 1, 3, kBakeCacheFrames), 0);
    EXPECT_EQ(bakeLayerSequence(wpath("water.pel"), 1, 3), 0);
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("water"), 1, 3), 0);
    EXPECT_TRUE(entries().empty());
}

TEST_F(BakeTest, SequenceBakeWritesNumberedFramesBesideThePath) {
    FluidSettings& s = settingsBlock();
    s.liveRun = 1;
    s.simWithTimeline = 0;
    std::vector<std::pair<uint8_t, uint8_t>> during;
    // The hook records the two settings at each redraw, then evaluates as usual. This shows that
    // the bake switches live running off and timeline simulation on while it runs, and restores
    // both once it ends.
    scene.onRedraw = [&](TimeValue t) {
        during.push_back({s.liveRun, s.simWithTimeline});
        evaluation.evaluate(t);
    };
    ASSERT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 3);
    for (int f = 1; f <= 3; ++f) EXPECT_EQ(stepsIn("water_000" + std::to_string(f) + ".pel"), float(f));
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_TRUE(messageBoxRecords().empty());  // nothing to overwrite: no question
    for (const auto& d : during) EXPECT_EQ(d, std::make_pair(uint8_t(0), uint8_t(1)));
    EXPECT_EQ(s.liveRun, 1);
    EXPECT_EQ(s.simWithTimeline, 0);
    EXPECT_EQ(scene.GetTime(), 3 * GetTicksPerFrame());
    // There are two updates per frame: one before writing, which shows the frames done so far, and
    // one after, which shows the new total. The percentage is truncated, so 2 of 3 shows 66%. An
    // empty text closes the progress.
    const std::vector<std::wstring> expected = {
        L"PellimarFluid: baking sequence",
        L"PellimarFluid: frame 1 of 3  (0%)  -  Esc = stop",
        L"PellimarFluid: frame 1 of 3  (33%)  -  1 written",
        L"PellimarFluid: frame 2 of 3  (33%)  -  Esc = stop",
        L"PellimarFluid: frame 2 of 3  (66%)  -  2 written",
        L"PellimarFluid: frame 3 of 3  (66%)  -  Esc = stop",
        L"PellimarFluid: frame 3 of 3  (100%)  -  3 written",
        L"",
    };
    EXPECT_EQ(progressTexts(), expected);
    EXPECT_FALSE(scene.ProgressActive());

    // The PRT flavour names its files .prt.
    settingsBlock().simWithTimeline = 1;
    // Passing false selects PRT output, and the .prt extension comes from that flag, not from the
    // path. Here timeline simulation is already on when the bake starts.
    ASSERT_EQ(bakeSequence(wpath("spray.prt"), 4, 5, false), 2);
    EXPECT_TRUE(std::filesystem::exists(path("spray_0004.prt")));
    EXPECT_TRUE(std::filesystem::exists(path("spray_0005.prt")));
}

TEST_F(BakeTest, ExistingFramesAskFirstAndNoTouchesNothing) {
    // One file anywhere in 1..3 is enough to raise the question. The text shows the range as
    // stem_0001 ... stem_0003 without an extension. Declining writes nothing and evaluates
    // nothing, yet it still leaves one log entry.
    writeFile(path("water_0002.pel"), "earlier bake");
    pushMessageBoxAnswer(IDNO);
    settingsBlock().liveRun = 1;
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 0);
    const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"PellimarFX - overwrite existing bake?");
    const std::wstring stem = wpath("water");
    EXPECT_EQ(boxes[0].text, L"1 file(s) from a previous bake already exist in this range.\n\n" + stem +
                                 L"_0001 ... " + stem +
                                 L"_0003\n\nBaking now OVERWRITES them. This cannot be undone.\n\nContinue?");
    // MB_DEFBUTTON2 makes No the default button, so pressing Enter does not overwrite.
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(boxes[0].owner, scene.GetMAXHWnd());
    EXPECT_EQ(readFile(path("water_0002.pel")), "earlier bake");
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(evaluation.evaluations, 0);
    EXPECT_TRUE(scene.ProgressEvents().empty());
    EXPECT_EQ(settingsBlock().liveRun, 1);

    // Enter (the default button) is No as well; Yes overwrites.
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 0);
    pushMessageBoxAnswer(IDYES);
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 3);
    EXPECT_EQ(stepsIn("water_0002.pel"), 2.0f);
}

TEST_F(BakeTest, ConfirmOverwriteCountsEachFrameOnceForItsKind) {
    // Frames are counted, not files: for kBakeBoth, frame 3 counts once even though both its files
    // exist, which gives frames 1, 2 and 3. Cache frames give 1 and 3, and PRT gives 2 and 3. The
    // first nine characters are the count followed by " file(s)".
    writeFile(path("w_0001.pel"), "x");
    writeFile(path("w_0002.prt"), "x");
    writeFile(path("w_0003.pel"), "x");
    writeFile(path("w_0003.prt"), "x");
    writeFile(path("w_0009.pel"), "x");  // outside the range
    struct Case {
        int32_t kind;
        int count;
    } cases[] = {{kBakeCacheFrames, 2}, {kBakePrt, 2}, {kBakeBoth, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        clearMessageBoxes();
        pushMessageBoxAnswer(IDYES);
        EXPECT_TRUE(confirmOverwrite(wpath("w"), 1, 4, c.kind));
        ASSERT_EQ(messageBoxRecords().size(), 1u);
        EXPECT_EQ(messageBoxRecords()[0].text.substr(0, 9), std::to_wstring(c.count) + L" file(s)");
    }
    clearMessageBoxes();
    // Range 4..8 holds no file of any kind, so the call succeeds without asking. In 1..1 the
    // existing .pel triggers a question, and with no answer queued it returns false.
    EXPECT_TRUE(confirmOverwrite(wpath("w"), 4, 8, kBakeBoth));
    EXPECT_TRUE(messageBoxRecords().empty());
    EXPECT_FALSE(confirmOverwrite(wpath("w"), 1, 1, kBakeCacheFrames));  // default answer: No
}

TEST_F(BakeTest, EscDuringATimeChangeStopsBeforeThatFrameAndRestoresSettings) {
    FluidSettings& s = settingsBlock();
    s.liveRun = 1;
    s.simWithTimeline = 0;
    // Cancel is raised during frame 5's evaluation, so frame 5 is never written and the bake
    // returns the 4 frames before it. Afterwards the cancel flag is cleared, the progress is
    // closed and the settings are restored.
    scene.onRedraw = [&](TimeValue t) {
        evaluation.evaluate(t);
        if (t == 5 * GetTicksPerFrame()) scene.SetCancel(TRUE);  // Esc while frame 5 evaluates
    };
    EXPECT_EQ(bakeSequence(wpath("water.pel"), 1, 8, true), 4);
    for (int f = 1; f <= 4; ++f)
        EXPECT_TRUE(std::filesystem::exists(path("water_000" + std::to_string(f) + ".pel")));
    EXPECT_FALSE(std::filesystem::exists(path("water_0005.pel")));
    EXPECT_EQ(s.liveRun, 1);
    EXPECT_EQ(s.simWithTimeline, 0);
    EXPECT_FALSE(scene.GetCancel());
    EXPECT_FALSE(scene.ProgressActive());

    // Esc seen at a progress update stops too (the offline simulation, restoring offlineRunning).
    s.offlineRunning = 0;
    // Putting the simulation back at frame 0 lets the offline run start from a known point.
    standAt(0);
    scene.onRedraw = [&](TimeValue t) { evaluation.evaluate(t); };
    // Esc is injected during the update that announces frame 2, before that frame is written. Only
    // frame 1 counts, and offlineRunning returns to its earlier 0.
    scene.onProgress = [&](const SceneHost::ProgressEvent& e) {
        if (e.kind == SceneHost::ProgressEvent::Update &&
            e.title.find(L"frame 2 / 5  (20%)   Esc") != std::wstring::npos)
            scene.SetCancel(TRUE);
    };
    EXPECT_EQ(runOfflineSim(wpath("deep.pel"), 1, 5, kBakeCacheFrames), 1);
    EXPECT_EQ(s.offlineRunning, 0);
    EXPECT_EQ(s.liveRun, 1);
    EXPECT_FALSE(scene.GetCancel());
}

// The last "bake" event in the ring, or "" when none.
std::string lastBakeEvent() {
    // The loop walks back from the newest entry, taking head minus 1 as the newest slot. Adding
    // kEventRingSize before the modulo keeps the index non-negative, and count stops the walk at
    // the entries actually stored.
    const EventRing& r = eventRing();
    for (int i = 1; i <= r.count; ++i) {
        const EventEntry& e = r.entries[(r.head - i + kEventRingSize) % kEventRingSize];
        if (std::strcmp(e.category, "bake") == 0) return e.message;
    }
    return "";
}

TEST_F(BakeTest, HeldFramesGetTheStateShownAndAreNamed) {
    // A hold blocks frames 2 and 3 (nothing simulated): their files hold frame 1's state, the
    // numbers are all there, and the end report names the two frames.
    test_support::PrivateLocalAppData appData;
    // The event log is restarted inside a private app-data folder, so the ring holds only this
    // test's events when lastBakeEvent searches it.
    appData.enter("pfx_bake_");
    closeEventLog();
    startEventLog();
    // At the listed frames the scripted evaluation does not step, so the tracker sees no step and
    // marks those frames as held.
    evaluation.holdFrames = {2, 3};
    EXPECT_EQ(bakeSequence(wpath("held.pel"), 1, 5, true), 5);
    EXPECT_EQ(stepsIn("held_0001.pel"), 1.0f);
    EXPECT_EQ(stepsIn("held_0002.pel"), 1.0f);
    EXPECT_EQ(stepsIn("held_0003.pel"), 1.0f);
    // Frame 4 caught up three frames in one evaluation and stands at 4; frame 5 follows.
    EXPECT_EQ(stepsIn("held_0004.pel"), 4.0f);
    EXPECT_EQ(stepsIn("held_0005.pel"), 5.0f);
    EXPECT_EQ(lastBakeHeldFrames(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(lastBakeHeldText(), L"2, 3");
    const std::string event = lastBakeEvent();
    EXPECT_NE(event.find("2 of 5 frames were not simulated"), std::string::npos) << event;
    EXPECT_NE(event.find(": 2, 3"), std::string::npos) << event;
    char text[16] = {};
    // The C-style accessor copies the held-frame text into the caller's buffer and returns the
    // number of held frames.
    EXPECT_EQ(pfxLastBakeHeldFrames(text, int(sizeof text)), 2);
    EXPECT_STREQ(text, "2, 3");

    // A bake where every frame stepped names none.
    evaluation.holdFrames = {};
    // Forgetting the last stepped frame and raising the reset count makes this bake look like a
    // fresh run after a reset. The tracker therefore trusts each of its frames again.
    object->lastSteppedFrame = -1;
    settingsBlock().resetCount += 1;
    EXPECT_EQ(bakeSequence(wpath("clean.pel"), 1, 2, true), 2);
    EXPECT_TRUE(lastBakeHeldFrames().empty());
    closeEventLog();
    startEventLog();  // a new session: the ring starts empty for later tests
    closeEventLog();
    appData.leave();
}

// Worked traces: standing at 2 (x=3) and baking 10..12 catches up frames 3 to 9, which is 7
// progress frames, so frame 10 holds 11. Standing at 30 and baking 1..3 rewinds and steps frame 0
// once. The capped jump (7 steps since start at frame 5) is not trusted, so the bake rewinds and
// steps frames 0 to 7. The run a fill started at frame 1 (x=4 at frame 4) is kept, and only frame
// 5 is stepped.
TEST_F(BakeTest, EachFileHoldsItsOwnFrameWhateverWasPlayedBefore) {
    // The scripted run starts at frame 0 with x = 0; frame f of a fresh run, filled and stepped at
    // frame 0, has taken f + 1 steps. Each history bakes what that run gives, and names nothing.
    struct Case {
        const char* name;
        int standsAt;    // -1: a fresh scene
        bool fromStart;  // the simulation stands, step for step, at a frame of a run from frame 0
        bool autoReset;  // AUTO RESET ON REWIND
        int first, last;
        float firstSteps;    // x of the first file
        int progressFrames;  // frames stepped to before the first file
    } cases[] = {
        {"fresh scene", -1, true, true, 0, 2, 1.f, 0},
        {"past the simulation: caught up first", 2, true, true, 10, 12, 11.f, 7},
        {"the frame after the simulation", 9, true, true, 10, 11, 11.f, 0},
        {"preview past the range, auto reset on", 30, true, true, 1, 3, 2.f, 1},
        {"preview past the range, auto reset off", 30, true, false, 1, 3, 2.f, 1},
        {"a capped jump is no fresh run's", 5, false, true, 8, 9, 9.f, 8},
        {"a run a fill started at frame 1 goes on", 4, false, true, 6, 7, 6.f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settingsBlock().autoResetOnRewind = c.autoReset ? 1 : 0;
        // x counts steps, so a run standing at frame f from frame 0 holds f + 1.
        for (float4& p : cache_test::scripted().pos) p.x = c.standsAt < 0 ? 0.f : float(c.standsAt + 1);
        object->simTime = 0.f;
        if (c.standsAt < 0) {
            object->lastSteppedFrame = -1;
            object->stepsSinceStart = 0;
        } else {
            standAt(c.standsAt);
            // Not from the start: a jump from frame 2 that took 4 steps to land on frame 5, or a
            // run that a fill started at frame 1 (its x counted from there).
            if (!c.fromStart && c.standsAt == 5) object->stepsSinceStart = 3 + 4;
            if (!c.fromStart && c.standsAt == 4) {
                object->freshStartFrame = 1;
                object->stepsSinceStart = 4;
                for (float4& p : cache_test::scripted().pos) p.x = 4.f;
            }
        }
        // Remembering the progress count limits the catch-up tally to this case's texts.
        const size_t progressBefore = scene.ProgressEvents().size();
        // The case's index in the array gives each case its own file names.
        const std::string name = std::string("h") + std::to_string(&c - cases);
        ASSERT_EQ(bakeSequence(wpath(name + ".pel"), c.first, c.last, true), c.last - c.first + 1);
        for (int f = c.first; f <= c.last; ++f) {
            char file[32];
            // Four-digit padding matches sequenceFramePath for these positive frames.
            std::snprintf(file, sizeof file, "_%04d.pel", f);
            EXPECT_EQ(stepsIn(name + file), c.firstSteps + float(f - c.first)) << "frame " << f;
        }
        EXPECT_TRUE(lastBakeHeldFrames().empty());
        EXPECT_TRUE(lastBakeMissingFrames().empty());
        EXPECT_EQ(object->lastSteppedFrame, c.last);
        // The frames before the range show as progress, before the first file's.
        int catchUp = 0;
        const std::vector<std::wstring> texts = progressTexts();
        for (size_t i = progressBefore; i < texts.size(); ++i)
            if (texts[i].find(L"simulating up to frame " + std::to_wstring(c.first)) != std::wstring::npos)
                ++catchUp;
        EXPECT_EQ(catchUp, c.progressFrames);
    }
}

TEST_F(BakeTest, OfflineSimCountsAFrameOnlyWhenEveryFileWasWritten) {
    FluidSettings& s = settingsBlock();
    std::vector<uint8_t> running;
    // Setting particleCount after each evaluation is what the "4 particles" progress text shows.
    // offlineRunning is recorded to prove it is 1 during every redraw.
    scene.onRedraw = [&](TimeValue t) {
        running.push_back(s.offlineRunning);
        evaluation.evaluate(t);
        s.particleCount = 4;
    };
    // A folder in the way of frame 2's PRT file: that frame's .pel is written, its .prt is not.
    std::filesystem::create_directories(path("deep_0002.prt"));
    pushMessageBoxAnswer(IDYES);
    EXPECT_EQ(runOfflineSim(wpath("deep.pel"), 1, 3, kBakeBoth), 2);
    EXPECT_EQ(stepsIn("deep_0002.pel"), 2.0f);
    EXPECT_TRUE(std::filesystem::is_regular_file(path("deep_0003.prt")));
    EXPECT_EQ(running, std::vector<uint8_t>(3, 1));
    EXPECT_EQ(s.offlineRunning, 0);
    const std::vector<std::wstring> texts = progressTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], L"PellimarFluid: OFFLINE SIM");
    EXPECT_EQ(texts[1], L"OFFLINE SIM: frame 1 / 3  (0%)   Esc = stop");
    EXPECT_EQ(texts[2], L"OFFLINE SIM: frame 1 / 3  (33%)   4 particles   Esc = stop");

    // Kinds 0 and 1 write one file per frame; other kinds bake nothing.
    EXPECT_EQ(runOfflineSim(wpath("pel_only.pel"), 4, 4, kBakeCacheFrames), 1);
    EXPECT_EQ(runOfflineSim(wpath("prt_only.pel"), 5, 5, kBakePrt), 1);
    EXPECT_TRUE(std::filesystem::exists(path("pel_only_0004.pel")));
    EXPECT_FALSE(std::filesystem::exists(path("pel_only_0004.prt")));
    EXPECT_TRUE(std::filesystem::exists(path("prt_only_0005.prt")));
    // Kind 3 is none of the three bake kinds, so nothing is written and the result is 0.
    EXPECT_EQ(runOfflineSim(wpath("odd.pel"), 6, 6, 3), 0);
}

TEST_F(BakeTest, LayerBakeWritesOneFilePerClassWithLiveParticles) {
    // 64 live slots fill all three classes, and bakeLayerSequence returns the number of files
    // written, not frames.
    cache_test::fillWhitewater(engine(), 64);
    EXPECT_EQ(bakeLayerSequence(wpath("layers.prt"), 1, 1), 3);
    for (const char* layer : {"foam", "spray", "bubbles"})
        EXPECT_TRUE(std::filesystem::exists(path(std::string("layers_") + layer + "_0001.prt"))) << layer;
    EXPECT_TRUE(messageBoxRecords().empty());
    EXPECT_EQ(progressTexts()[0], L"PellimarFluid: baking layer sequence");
    EXPECT_EQ(progressTexts()[2], L"PellimarFluid: frame 1 of 1  (100%)  -  3 layer files written");

    // Without spray, that layer has no file; an existing file is overwritten without asking.
    for (float4& v : engine().wwVel)
        if (std::floor(v.w) == 1.0f) v.w = 0.5f;
    EXPECT_EQ(bakeLayerSequence(wpath("layers.prt"), 2, 3), 4);
    EXPECT_FALSE(std::filesystem::exists(path("layers_spray_0002.prt")));
    EXPECT_TRUE(messageBoxRecords().empty());
}

TEST_F(BakeTest, OverLongNamesBakeNothing) {
    // A 300-character name exceeds the path limit for every frame. The bakes, like the empty path,
    // return 0 before any evaluation, question or log entry.
    const std::wstring longPath = dir_.wstring() + L"/" + std::wstring(300, L'w') + L".pel";
    EXPECT_EQ(bakeSequence(longPath, 1, 2, true), 0);
    EXPECT_EQ(bakeLayerSequence(longPath, 1, 2), 0);
    EXPECT_EQ(bakeWhitewaterIntoCache(sequenceStem(longPath), 1, 2), 0);
    EXPECT_EQ(bakeSequence(L"", 1, 2, true), 0);
    EXPECT_EQ(evaluation.evaluations, 0);
    EXPECT_TRUE(messageBoxRecords().empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(BakeTest, AFolderWithADotKeepsItsName) {
    // The path has no extension, and the dot in the folder name must not be taken for one.
    std::filesystem::create_directories(path("take.v2"));
    EXPECT_EQ(bakeSequence(W((dir_ / "take.v2" / "water").string()), 1, 1, true), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "take.v2" / "water_0001.pel"));
}

// ---- the whitewater bake ------------------------------------------------------------------------

class WhitewaterBake : public BakeTest {
protected:
    // Writes "<name>_<f>.pel" for each frame: fluid of its own, a grid, and stale whitewater.
    void writeSequence(const std::string& name, std::initializer_list<int> frames, GridP grid) {
        // The fluid values include a negative zero and the denormal 1e-40, so a rewrite that did
        // not copy the bits exactly would show. The stale whitewater slot with w=99 must be
        // replaced, not kept.
        for (int f : frames) {
            CacheFrameFile frame;
            frame.header.grid = grid;
            frame.header.fluidCount = 3;
            frame.fluidPositions = {float4{float(f), 1, 2, -0.0f}, float4{3, 4, 5, 1e-40f},
                                    float4{6, 7, 8, 0.5f}};
            frame.fluidVelocities = {float4{0, 0, float(-f), -0.25f}, float4{1, 1, 1, 0.75f}, float4{}};
            frame.header.whitewaterCount = 1;
            frame.whitewaterPositions = {float4{-9, -9, -9, 99}};
            frame.whitewaterVelocities = {float4{-9, -9, -9, 0.5f}};
            ASSERT_TRUE(saveCacheFrame(sequenceFramePath(wpath(name), f, L"pel"), frame));
        }
    }
    // Starting from 64 filled slots lets the pool carry whitewater over from frame to frame.
    void SetUp() override {
        BakeTest::SetUp();
        cache_test::fillWhitewater(engine(), 64);
        // Each step adds one live whitewater slot: the pool carries over from frame to frame.
        engine().onStep = [](const StepParams&) { ++cache_test::scripted().wwRoom; };
    }
};

TEST_F(WhitewaterBake, RewritesWhitewaterAndKeepsTheFluidBitExact) {
    const GridP grid = cache_test::smallConfig().grid;
    // Missing frame 3 must be skipped and reported, not created.
    writeSequence("cache", {1, 2, 4}, grid);  // frame 3 is missing
    FluidSettings& s = settingsBlock();
    s.gravity = -9.81f;
    s.sceneScale = 2.0f;
    SetFrameRate(25);
    std::vector<StepParams> steps;
    // Each recorded step adds one live slot, so frame k of the bake should hold k slots.
    engine().onStep = [&](const StepParams& p) {
        steps.push_back(p);
        ++engine().wwRoom;
    };
    // The bake starts fresh, which discards these 5 slots; the first rewritten frame therefore
    // holds 1 slot, not 6.
    engine().wwRoom = 5;  // whitewater a preview left: the bake starts from an empty domain
    FailureEvent event;
    // Draining earlier failure events means the takes below see only this bake's event.
    while (takeFailureEvent(event)) {
    }
    pushMessageBoxAnswer(IDYES);
    ASSERT_EQ(bakeWhitewaterIntoCache(wpath("cache"), 1, 4), 3);
    // One fresh upload is made, at the settings' particles per voxel.
    EXPECT_EQ(engine().fresh, 1);
    EXPECT_EQ(engine().freshPerCell, s.particlesPerVoxel);
    // The frame without a file fails the bake, named.
    ASSERT_TRUE(takeFailureEvent(event));
    EXPECT_EQ(event.what, "whitewater bake");
    EXPECT_EQ(event.why, "1 of 4 frames were not rewritten (no file: 3)");
    EXPECT_FALSE(takeFailureEvent(event));
    EXPECT_EQ(lastBakeMissingFrames(), std::vector<int32_t>{3});
    // formatEventHistory returns the length it wrote, which trims the 64 KiB buffer.
    std::string history(1 << 16, '\0');
    history.resize(size_t(formatEventHistory(history.data(), int(history.size()))));
    EXPECT_NE(history.find("whitewater bake of cache: the live simulation was reset"), std::string::npos)
        << history;

    const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"PellimarFX - bake whitewater into the cache?");
    EXPECT_EQ(boxes[0].text,
              L"This rewrites frames 1 to 4 of\n\n" + wpath("cache") +
                  L"_####.pel\n\nThe fluid in them is preserved. Any whitewater already in them is "
                  L"REPLACED.\n\nContinue?");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);

    // Frames 1, 2 and 4 are stepped. At 25 fps, frame 4 has frameDt 0.04 and simTime 0.16. Gravity
    // is scaled into z, so -9.81 times 2 gives -19.62. Each seed is (frame + 17) times the fixed
    // constant.
    ASSERT_EQ(steps.size(), 3u);
    const int frames[3] = {1, 2, 4};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(frames[k]);
        const StepParams& p = steps[k];
        EXPECT_EQ(p.frameDt, 1.0f / 25.0f);
        EXPECT_EQ(p.simTime, float(frames[k]) / 25.0f);
        EXPECT_EQ(p.gridOnly, 1);
        EXPECT_EQ(p.gravityVec[0], 0.0f);
        EXPECT_EQ(p.gravityVec[2], -9.81f * 2.0f);
        EXPECT_EQ(p.frameSeed, uint32_t(frames[k] + 17) * 0x9E3779B1u);
        EXPECT_EQ(p.maxSubsteps, s.maxSubsteps);  // filled from the settings

        CacheFrameFile back;
        ASSERT_TRUE(loadCacheFrame(sequenceFramePath(wpath("cache"), frames[k], L"pel"), back));
        EXPECT_EQ(std::memcmp(&back.header.grid, &grid, sizeof grid), 0);
        EXPECT_EQ(back.fluidPositions[0].x, float(frames[k]));
        EXPECT_TRUE(std::signbit(back.fluidPositions[0].w));
        EXPECT_EQ(back.fluidPositions[1].w, 1e-40f);
        EXPECT_EQ(back.fluidVelocities[0].z, float(-frames[k]));
        // The engine's whitewater replaced the stale slot, one more live slot per frame.
        ASSERT_EQ(back.header.whitewaterCount, int32_t(k + 1));
        EXPECT_TRUE(cache_test::sameBits(back.whitewaterPositions[0], engine().wwPos[0]));
    }
    EXPECT_FALSE(std::filesystem::exists(path("cache_0003.pel")));
    EXPECT_EQ(progressTexts()[0], L"PellimarFluid: baking whitewater");
    EXPECT_EQ(progressTexts()[1], L"WHITEWATER BAKE: frame 1 of 4  (0%)   Esc = stop");
}

TEST_F(WhitewaterBake, StopsAtTheFirstFrameBakedForAnotherGrid) {
    // Frame 1 matches this domain, while frames 2 and 3 were written for a 96x96x72 grid. The bake
    // therefore stops at frame 2, returns 1, explains why in cacheText, and leaves frame 3's bytes
    // unchanged. The engine has stepped only once.
    GridP other = cache_test::smallConfig().grid;
    writeSequence("mix", {1}, other);
    other.nx = 96, other.ny = 96, other.nz = 72;
    writeSequence("mix", {2, 3}, other);
    const std::string frame3 = readFile(path("mix_0003.pel"));
    pushMessageBoxAnswer(IDYES);
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("mix"), 1, 3), 1);
    EXPECT_EQ(utf16BufferToWide(settingsBlock().cacheText, std::size(settingsBlock().cacheText)),
              L"bake STOPPED: mix_0002.pel was written for 96x96x72 and this domain is 16x12x8");
    EXPECT_EQ(engine().steps, 1);
    EXPECT_EQ(readFile(path("mix_0003.pel")), frame3);
    EXPECT_FALSE(scene.ProgressActive());
}

TEST_F(WhitewaterBake, DeclinedUnreadyFailedOrCancelledFramesStayAsTheyWere) {
    const GridP grid = cache_test::smallConfig().grid;
    writeSequence("keep", {1, 2, 3}, grid);
    const std::string before = readFile(path("keep_0001.pel"));

    // Three refusals come first: No by default, an empty path, and an engine that is not set up.
    // Only the first of these asks a question, and none makes a fresh upload.
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("keep"), 1, 3), 0);  // No is the default
    EXPECT_EQ(bakeWhitewaterIntoCache(L"", 1, 3), 0);
    engine().setUp = false;
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("keep"), 1, 3), 0);
    engine().setUp = true;
    EXPECT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(engine().fresh, 0) << "a declined bake touches nothing";

    // After Yes, a failed upload or a failed step returns 0 and leaves frame 1 byte for byte as it
    // was.
    pushMessageBoxAnswer(IDYES);
    engine().uploadFails = true;
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("keep"), 1, 3), 0);
    engine().uploadFails = false;
    pushMessageBoxAnswer(IDYES);
    engine().stepFails = true;
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("keep"), 1, 3), 0);
    engine().stepFails = false;
    EXPECT_EQ(readFile(path("keep_0001.pel")), before);

    // Esc after the first frame's step: that frame is rewritten, the rest are not.
    engine().onStep = [this](const StepParams&) { scene.SetCancel(TRUE); };
    pushMessageBoxAnswer(IDYES);
    EXPECT_EQ(bakeWhitewaterIntoCache(wpath("keep"), 1, 3), 1);
    EXPECT_EQ(engine().steps, 1);
    EXPECT_FALSE(scene.GetCancel());
}

}  // namespace
