// The per-step record of an evaluation: the straight copies, the derived fields, the settle
// ramp, the melt window, the audio link and EXPLODE.
#include "object/object_test_helper.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fluid/engine/particle_fill.h"
#include "fluid/engine/probes.h"
#include "fluid/engine/step_pass_table.h"
#include "fluid/object/step_setup.h"

namespace {

using object_test::ObjectFixture;

// Fixture for the step record. Each test starts and ends with the process state reset, so settings
// or evaluation state left by one test cannot leak into the next. Only the frame's z gravity is
// set here, which is why the factory record reads -981 in gravityVec[2].
class StepRecord : public ::testing::Test {
protected:
    void SetUp() override {
        object_test::resetProcessState();
        writeFactoryDefaults(s);
        frame.gravity[2] = -981.f;
    }
    void TearDown() override { object_test::resetProcessState(); }

    // Each call counts as one evaluation. fillEvaluationStepParams also updates the object; the
    // settle tests rely on this, because every call lowers settleCountdown by one.
    StepParams fill(float dt = 1.f / 30.f, float colliderSpeed = 0.f) {
        StepParams p{};
        fillEvaluationStepParams(p, object, s, dt, colliderSpeed, frame);
        return p;
    }

    FluidSettings s{};
    PellimarFluidObject object;
    DomainFrame frame;
};

TEST_F(StepRecord, FactorySettings) {
    object.simTime = 2.5f;
    StepParams p = fill();
    // The factory domain is 200 units at resolution 96, so the nominal cell is about 2.0833 units.
    // The sleep and wake speeds are multiples of it.
    const float cell = 200.f / 96.f;
    EXPECT_EQ(p.substepCallback, nullptr);
    EXPECT_EQ(p.callbackUser, nullptr);
    EXPECT_FLOAT_EQ(p.frameDt, 1.f / 30.f);
    EXPECT_EQ(p.settleSpeedCap, 0.f);  // no reset pending
    EXPECT_FLOAT_EQ(p.sleepSpeed, cell * s.sleepThreshold);
    // The wake tolerance is floored at half a cell. A smaller factory value would still give 0.5 x
    // cell.
    EXPECT_FLOAT_EQ(p.wakeSpeed, cell * std::max(0.5f, s.wakeTolerance));
    EXPECT_EQ(p.substeps, 2);
    EXPECT_EQ(p.maxSubsteps, 8);
    EXPECT_FLOAT_EQ(p.cfl, 1.5f);
    EXPECT_FLOAT_EQ(p.flipRatio, 0.95f);
    EXPECT_EQ(p.rk2, 1);
    EXPECT_FLOAT_EQ(p.gravity, -981.f);
    EXPECT_FLOAT_EQ(p.gravityVec[2], -981.f);
    EXPECT_EQ(p.gravityVec[0], 0.f);
    EXPECT_EQ(p.wwEnable, 1);
    EXPECT_EQ(p.openSides, 0u);
    EXPECT_EQ(p.fireActive, 0);
    EXPECT_EQ(p.gridOnly, 0);
    EXPECT_FLOAT_EQ(p.simTime, 2.5f);
    EXPECT_EQ(p.audioPulse, 0.f);
}

// The diagnostics judge a pass's record gate from the settings' part of the record: every pass
// must be wanted by it exactly when the evaluation's full record wants it.
TEST_F(StepRecord, SettingsPartGatesEveryPassAsTheEvaluationRecordDoes) {
    // Each case is a label plus a function that changes the factory settings.
    struct Case {
        const char* what;
        void (*set)(FluidSettings&);
    };
    const Case cases[] = {
        {"factory", [](FluidSettings&) {}},
        {"whitewater off", [](FluidSettings& x) { x.wwEnable = 0; }},
        {"fire on", [](FluidSettings& x) { x.fireOn = 1, x.thermalOn = 1; }},
        {"foam classes and cohesion", [](FluidSettings& x) { x.ww2Preview = 1, x.foamCohesion = 0.5f; }},
        {"sand bed and wet map", [](FluidSettings& x) { x.sandBed = 1, x.wetMapOn = 1; }},
        {"temperature off", [](FluidSettings& x) { x.thermalOn = 0, x.wwEnable = 0; }},
    };
    // Each case starts again from the factory defaults, so the changes of earlier cases do not
    // pile up.
    for (const Case& c : cases) {
        writeFactoryDefaults(s);
        c.set(s);
        StepParams part{};
        // Only the settings-derived part is written. The other fields stay at their zero values
        // from value-initialisation.
        fillSettingsStepParams(part, s);
        const StepParams full = fill();
        // Every row of the pass table is checked, so a pass whose gate reads a field outside the
        // settings part shows up by its row name.
        for (const StepPassRow& row : stepPassTable())
            EXPECT_EQ(stepPassWanted(row.name, part), stepPassWanted(row.name, full))
                << c.what << ": " << row.name;
    }
}

TEST_F(StepRecord, SettleRampOverTwelveEvaluations) {
    // 200-unit domain at resolution 96, dt 1/30: 2.0833 cells x 1.5 x 30 = 93.75 units/s at 12,
    // 2.0833 x 29 x 30 = 1812.5 at 1, then no cap. Without gravity the ramp alone sets the cap.
    s.gravity = 0.f;
    // Thirteen fills on a countdown of 12 walk the whole ramp. caps[0] is taken at 12, caps[11] at
    // 1, and caps[12] after the countdown has reached 0. The multiplier rises by 2.5 cells per
    // evaluation: 1.5 at 12, 4 at 11 and 29 at 1.
    object.settleCountdown = 12;
    std::vector<float> caps;
    for (int i = 0; i < 13; ++i) caps.push_back(fill().settleSpeedCap);
    EXPECT_NEAR(caps[0], 93.75f, 1e-3f);
    EXPECT_NEAR(caps[1], 200.f / 96.f * 4.f * 30.f, 1e-3f);
    EXPECT_NEAR(caps[11], 1812.5f, 1e-2f);
    EXPECT_EQ(caps[12], 0.f);
    EXPECT_EQ(object.settleCountdown, 0);

    // With the settle ramp switched off there is no cap and the countdown stays.
    object.settleCountdown = 5;
    // With the ramp switched off, the fill neither reports a cap nor spends the countdown.
    s.bisectNoSettleRamp = 1;
    EXPECT_EQ(fill().settleSpeedCap, 0.f);
    EXPECT_EQ(object.settleCountdown, 5);
    // A zero frame time is taken as 1e-5 s.
    EXPECT_FLOAT_EQ(settleSpeedCap(2.f, 12, 0.f, 0.f), 2.f * 1.5f / 1e-5f);
}

TEST_F(StepRecord, SettleCapNeverSlowsAFreeFall) {
    // The cap never goes below sqrt(2 |g| H) at any countdown value, with g scaled by the scene
    // scale: real gravity-driven motion after a reset runs at its own speed.
    struct Case {
        const char* name;
        float domZ, gravity, sceneScale;
    } cases[] = {
        {"factory 200-unit domain", 200.f, -9.81f, 100.f},
        {"small 6-unit scene", 6.f, -9.81f, 1.f},
        {"scene scale 2", 6.f, -9.81f, 2.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.domZ = c.domZ;
        s.gravity = c.gravity;
        s.sceneScale = c.sceneScale;
        s.bisectNoSettleRamp = 0;
        // For example, the factory case gives sqrt(2 x 9.81 x 100 x 200), about 626.4 units/s. The
        // 6-unit scene at scale 1 gives sqrt(2 x 9.81 x 6), about 10.85.
        const float fall = std::sqrt(2.f * std::fabs(c.gravity * c.sceneScale) * c.domZ);
        EXPECT_NEAR(freeFallSpeed(s), fall, fall * 1e-5f);
        object.settleCountdown = 12;
        for (int k = 12; k > 0; --k) {
            const float cap = fill().settleSpeedCap;
            // The factor 0.99999 allows for float rounding. The cap must reach both the free-fall
            // speed and the plain ramp value at the same countdown.
            EXPECT_GE(cap, fall * 0.99999f) << "countdown " << k;
            EXPECT_GE(cap, settleSpeedCap(nominalCell(s), k, 1.f / 30.f, 0.f) * 0.99999f)
                << "countdown " << k;
        }
        // After the twelve fills inside the loop, the countdown is spent and no cap remains.
        EXPECT_EQ(fill().settleSpeedCap, 0.f);
    }
}

TEST_F(StepRecord, DerivedFieldsTable) {
    struct Case {
        const char* name;
        void (*change)(FluidSettings&);
        void (*check)(const StepParams&);
    };
    const Case cases[] = {
        {"scene scale 2 scales gravity and forcing",
         [](FluidSettings& f) {
             // With sceneScale 2, every listed gravity and forcing value comes out doubled.
             // Gravity goes from -981 to -1962, waveAmp from 3 to 6, and so on.
             f.sceneScale = 2.f;
             f.waveAmp = 3.f;
             f.windX = 4.f;
             f.windY = 5.f;
             f.vortex = 6.f;
             f.turbulence = 7.f;
             f.buoyancy = 0.5f;
             f.grainYield = 8.f;
             f.gustPatchSize = 10.f;
         },
         [](const StepParams& p) {
             EXPECT_FLOAT_EQ(p.gravity, -1962.f);
             EXPECT_FLOAT_EQ(p.waveAmp, 6.f);
             EXPECT_FLOAT_EQ(p.windX, 8.f);
             EXPECT_FLOAT_EQ(p.windY, 10.f);
             EXPECT_FLOAT_EQ(p.vortex, 12.f);
             EXPECT_FLOAT_EQ(p.turbulence, 14.f);
             EXPECT_FLOAT_EQ(p.buoyancy, 1.f);
             EXPECT_FLOAT_EQ(p.grainYield, 16.f);
             EXPECT_FLOAT_EQ(p.gustPatchSize, 20.f);
         }},
        {"splash spawn 80 is passed as 50", [](FluidSettings& f) { f.splashSpawn = 80; },
         [](const StepParams& p) { EXPECT_EQ(p.splashSpawn, 50); }},
        {"melt window",
         [](FluidSettings& f) {
             // Melt temperatures are mapped onto the ambient-to-molten span. The point is (520 -
             // 20) / (1020 - 20) = 0.5, and the range is 100 / 1000 = 0.1.
             f.ambientTempC = 20.f;
             f.moltenTempC = 1020.f;
             f.meltPointC = 520.f;
             f.meltRangeC = 100.f;
         },
         [](const StepParams& p) {
             EXPECT_FLOAT_EQ(p.meltPoint, 0.5f);
             EXPECT_FLOAT_EQ(p.meltRange, 0.1f);
         }},
        {"molten equal to ambient spans one degree",
         [](FluidSettings& f) {
             // A zero span is treated as one degree. The point is (20.5 - 20) / 1 = 0.5, and the
             // range stays 3 / 1 = 3.
             f.ambientTempC = 20.f;
             f.moltenTempC = 20.f;
             f.meltPointC = 20.5f;
             f.meltRangeC = 3.f;
         },
         [](const StepParams& p) {
             EXPECT_FLOAT_EQ(p.meltPoint, 0.5f);
             EXPECT_FLOAT_EQ(p.meltRange, 3.f);
         }},
        {"melt point clamps, negative range is 0",
         [](FluidSettings& f) {
             // (500 - 20) / (120 - 20) = 4.8, which is clamped to 1. A negative range becomes 0.
             f.ambientTempC = 20.f;
             f.moltenTempC = 120.f;
             f.meltPointC = 500.f;
             f.meltRangeC = -10.f;
         },
         [](const StepParams& p) {
             EXPECT_EQ(p.meltPoint, 1.f);
             EXPECT_EQ(p.meltRange, 0.f);
         }},
        {"open sides",
         [](FluidSettings& f) {
             // In the record, -X sets bit 1, +Y sets bit 8 and +Z sets bit 32.
             f.openNegX = 1;
             f.openPosY = 1;
             f.openPosZ = 1;
         },
         [](const StepParams& p) { EXPECT_EQ(p.openSides, 1u | 8u | 32u); }},
        {"fire needs temperature", [](FluidSettings& f) { f.fireOn = 1; },
         [](const StepParams& p) { EXPECT_EQ(p.fireActive, 0); }},
        {"fire with temperature",
         [](FluidSettings& f) {
             // fireActive needs both fireOn and thermalOn. The case above shows that fire alone
             // gives 0.
             f.fireOn = 1;
             f.thermalOn = 1;
         },
         [](const StepParams& p) {
             EXPECT_EQ(p.fireActive, 1);
             EXPECT_EQ(p.thermalOn, 1);
         }},
        {"switches become 0/1",
         [](FluidSettings& f) {
             // Any nonzero switch value, such as 2, 7 or 3, arrives as exactly 1, and 0 stays 0.
             f.rk2 = 0;
             f.apic = 2;
             f.granular = 7;
             f.foamBindSurfaceOnly = 3;
             f.bisectNoSeparation = 1;
         },
         [](const StepParams& p) {
             EXPECT_EQ(p.rk2, 0);
             EXPECT_EQ(p.apic, 1);
             EXPECT_EQ(p.granular, 1);
             EXPECT_EQ(p.foamBindSurfaceOnly, 1);
             EXPECT_EQ(p.bisectNoSeparation, 1);
         }},
        {"sleep and wake follow the nominal cell",
         [](FluidSettings& f) {
             // The longest side is 100. At resolution 8 that gives a cell of 12.5, so sleep is
             // 12.5 x 0.2 = 2.5 and wake is 12.5 x 0.5 = 6.25.
             f.domX = 100.f;
             f.domY = 50.f;
             f.domZ = 10.f;
             f.resolution = 4;  // taken as 8: cell 12.5
             f.sleepThreshold = 0.2f;
             f.wakeTolerance = 0.1f;  // at least 0.5
         },
         [](const StepParams& p) {
             EXPECT_FLOAT_EQ(p.sleepSpeed, 2.5f);
             EXPECT_FLOAT_EQ(p.wakeSpeed, 6.25f);
         }},
    };
    // The defaults are restored before every case, so each case sees only its own changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFactoryDefaults(s);
        c.change(s);
        c.check(fill());
    }
}

TEST_F(StepRecord, FrameVectorsAndColliderSpeedComeFromTheEvaluation) {
    frame.gravity[0] = 1.f;
    frame.accel[1] = 2.f;
    frame.omega[2] = 3.f;
    frame.alpha[0] = 4.f;
    frame.centre[1] = 5.f;
    // The dt and the collider speed are passed straight to the fill and come back unchanged in
    // frameDt and colliderMaxSpeed.
    StepParams p = fill(0.02f, 77.f);
    EXPECT_EQ(p.gravityVec[0], 1.f);
    EXPECT_EQ(p.frameAccel[1], 2.f);
    EXPECT_EQ(p.frameOmega[2], 3.f);
    EXPECT_EQ(p.frameAlpha[0], 4.f);
    EXPECT_EQ(p.rotationCentre[1], 5.f);
    EXPECT_EQ(p.colliderMaxSpeed, 77.f);
    EXPECT_FLOAT_EQ(p.frameDt, 0.02f);
}

TEST_F(StepRecord, PlainCopyTouchesOnlySameNamedFields) {
    StepParams p;
    // Every byte is poisoned first. The untouched-field checks then compare bytes with memcmp, so
    // they do not depend on what the poison pattern reads as a float or int.
    std::memset(&p, 0xAB, sizeof p);
    StepParams before = p;
    s.pressureIters = 77;
    s.bisectNoWarmStart = 1;
    s.narrowBand = 1;
    s.bandWidth = 5;
    s.audioFocus = 0.25f;
    fillStepParams(p, s);
    EXPECT_EQ(p.pressureIters, 77);
    EXPECT_EQ(p.bisectNoWarmStart, 1);  // a byte widened to int32
    EXPECT_EQ(p.narrowBand, 1);
    EXPECT_EQ(p.bandWidth, 5);
    EXPECT_FLOAT_EQ(p.audioFocus, 0.25f);
    // Fields the copy does not list keep what the caller put there.
    EXPECT_EQ(std::memcmp(&p.frameDt, &before.frameDt, sizeof p.frameDt), 0);
    EXPECT_EQ(std::memcmp(&p.gravity, &before.gravity, sizeof p.gravity), 0);
    EXPECT_EQ(std::memcmp(&p.simTime, &before.simTime, sizeof p.simTime), 0);
    EXPECT_EQ(std::memcmp(&p.openSides, &before.openSides, sizeof p.openSides), 0);
    EXPECT_EQ(p.substepCallback, before.substepCallback);
}

// An envelope of two frames, 0.5 and 1, from a one-column spectrum table.
void loadHalfEnvelope() {
    // The process id in the file name keeps test processes running at the same time from sharing
    // one file.
    auto path = std::filesystem::temp_directory_path() / ("pfx_audio_" + std::to_string(::getpid()) + ".csv");
    {
        std::ofstream f(path);
        f << "0.5\n1\n";
    }
    // The file is removed right after loading. The later audioEnvelopeAt lookups show that the
    // envelope stays in memory once loaded.
    ASSERT_TRUE(loadDspCsv(path.wstring(), 30));
    std::filesystem::remove(path);
    // Frame 4 reads the first row, 0.5. The audio tests below rely on this value.
    ASSERT_FLOAT_EQ(audioEnvelopeAt(4), 0.5f);
}

TEST_F(StepRecord, AudioLinkModes) {
    loadHalfEnvelope();
    s.audioOn = 1;
    s.audioGain = 300.f;
    s.sceneScale = 1.f;

    // Mode 1 (waves) with env 0.5 and the smoothed envelope already at 0.5: waveAmp grows by 150.
    s.audioMode = 1;
    s.waveAmp = 10.f;
    object.audioSmoothed = 0.5f;
    StepParams p = fill();
    // The link is applied on top of a filled record and changes only the fields its mode drives.
    applyAudioLink(p, object, s, 30.f, 4);
    // The wave amount is gain x env = 300 x 0.5 = 150, added to the starting waveAmp of 10.
    EXPECT_FLOAT_EQ(p.waveAmp, 160.f);

    // Mode 0 (pulse): from a smoothed envelope of 0 the transient is 0.5 - 0.06 = 0.44.
    s.audioMode = 0;
    object.audioSmoothed = 0.f;
    p = fill();
    applyAudioLink(p, object, s, 30.f, 4);
    // The smoothed envelope moves 12% of the gap toward 0.5, from 0 to 0.06. The pulse is the gain
    // times env minus smoothed: 300 x 0.44 = 132.
    EXPECT_NEAR(object.audioSmoothed, 0.06f, 1e-6f);
    EXPECT_NEAR(p.audioPulse, 300.f * 0.44f, 1e-3f);

    // Mode 2 (churn): turbulence grows by half of the wave amount.
    s.audioMode = 2;
    s.turbulence = 0.f;
    object.audioSmoothed = 0.5f;
    p = fill();
    applyAudioLink(p, object, s, 30.f, 4);
    // Half of the 150 wave amount, added to a turbulence of 0, gives 75.
    EXPECT_FLOAT_EQ(p.turbulence, 75.f);

    // Off: nothing changes, the smoothed envelope included.
    s.audioOn = 0;
    object.audioSmoothed = 0.2f;
    p = fill();
    applyAudioLink(p, object, s, 30.f, 4);
    EXPECT_EQ(p.audioPulse, 0.f);
    // When audio is off, the smoothed envelope is not advanced either, so the next enabled frame
    // starts from 0.2.
    EXPECT_EQ(object.audioSmoothed, 0.2f);
}

// Fixture for the explosion tests. They work on a real filled domain and compare mean fluid
// velocities before and after a blast.
class Explosion : public ObjectFixture {
protected:
    // Sets the small domain up and fills its lower part; returns the object.
    PellimarFluidObject& filledObject() {
        INode* node = addFluidNode();
        FluidSettings& s = settingsBlock();
        // Evaluating frame 0 builds the small domain and fills it. The particle count check makes
        // sure there is water to push.
        evaluateAt(node, 0);
        PellimarFluidObject& o = fluid(node);
        EXPECT_GT(s.particleCount, 0);
        // A radius of 1000 covers the whole 40 x 40 x 20 domain, so every particle feels the
        // blast.
        s.expRadius = 1000.f;
        s.expPower = 100.f;
        return o;
    }
    // Only the velocity from the probe is used. The mean position and the count are discarded.
    float3 meanVelocity() {
        float3 pos{}, vel{};
        int count = 0;
        EXPECT_TRUE(probeFluid(&pos, &vel, &count));
        return vel;
    }
};

TEST_F(Explosion, WithoutEmitterBlastsFromTheDomainAxis) {
    PellimarFluidObject& o = filledObject();
    FluidSettings& s = settingsBlock();
    float3 v0 = meanVelocity();
    s.explodeRequest = 1;
    applyPendingExplosion(o, s, 0);
    // The request is consumed by the call, which is why a second call without a new request
    // changes nothing.
    EXPECT_EQ(s.explodeRequest, 0);
    float3 v = meanVelocity();
    // The centre (0, 0, 7) lies at the water's top: the water is pushed down, not sideways.
    EXPECT_LT(v.z - v0.z, -1.f);
    EXPECT_NEAR(v.x - v0.x, 0.f, 0.5f);
    EXPECT_NEAR(v.y - v0.y, 0.f, 0.5f);
    // A second call without a request does nothing.
    applyPendingExplosion(o, s, 0);
    float3 v2 = meanVelocity();
    EXPECT_EQ(v2.z, v.z);
}

TEST_F(Explosion, CentresOnTheFirstEmitter) {
    PellimarFluidObject& o = filledObject();
    FluidSettings& s = settingsBlock();
    // The emitter box sits at x = 15. If the blast centres on it, the water, which lies mostly at
    // smaller x, is pushed toward -x.
    INode* emitter = addBoxNode(L"Emitter", 2, 2, 2, Point3(15.f, 0.f, 3.f));
    scene.SelectNode(emitter);
    // The emitter is recorded in the scene picks by its node handle. This list is where the
    // explosion's centre is read from.
    scenePicks.emitterNodes.push_back(int32_t(emitter->GetHandle()));
    float3 v0 = meanVelocity();
    s.explodeRequest = 1;
    applyPendingExplosion(o, s, 0);
    float3 v = meanVelocity();
    EXPECT_LT(v.x - v0.x, -1.f);  // pushed away from x = +15
}

}  // namespace
