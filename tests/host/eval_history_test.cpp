// What a frame shows after a history of the timeline is what a fresh run shows there, through the
// host's frame evaluation on one worker (so runs repeat bit for bit): a grid setting changed
// with the RAM cache on, rewinds and resets with the RAM cache on and off, a dynamic container
// scrubbed over cached frames, and the ocean ring against the Ocean map on the scene's clock.
#include "eval_test_helper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cuda/pfx_cuda.h"
#include "platform/max/interface.h"
#include "platform/max/texmap.h"

namespace {

#define PFX_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

constexpr double kTwoPi = 6.28318530717958647692;

// A small tank filled a third of the way with a spout pouring into it: every frame differs.
std::string pourScene(const std::string& settings = "") {
    return R"({ "frames": [0, 40],
  "nodes": [ { "name": "Spout", "type": "box", "width": 6, "length": 6, "height": 3,
               "position": [-10, 0, 16], "rotation": [180, 0, 0] } ],
  "fluid": { "name": "Water",
             "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "fillHeight": 0.3,
                           "maxParticles": 40000, "wwEnable": false, "emitRate": 60, "emitSpeed": 20)" +
           settings + R"( } },
  "picks": { "emitters": ["Spout"] } })";
}

class History : public eval_test::OneWorkerEvalSession {
protected:
    // A new scene from scratch (scene reset, as between two runs).
    void rebuild(const std::string& scene) {
        session->scene().ResetScene();
        build(scene);
    }
    // The particle count and a hash of the displayed particles in a canonical order.
    std::pair<int, uint64_t> shown() {
        std::vector<StagedParticle> v = displayed();
        std::sort(v.begin(), v.end(), [](const StagedParticle& a, const StagedParticle& b) {
            return std::memcmp(&a, &b, sizeof a) < 0;
        });
        uint64_t h = 1469598103934665603ull;
        const auto* bytes = reinterpret_cast<const unsigned char*>(v.data());
        for (size_t i = 0; i < v.size() * sizeof(StagedParticle); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
        return {getInt("particleCount"), h};
    }
    Matrix3 nodeTM(int f) { return session->fluidNode()->GetNodeTM(f * GetTicksPerFrame()); }
};

TEST_F(History, AGridChangeWithTheRamCacheOnGivesTheFreshRunAtTheNewSetting) {
    struct Key {
        const char* field;
        const char* value;
    };
    for (const Key& key : {Key{"resolution", "20"}, Key{"domX", "44"}, Key{"maxParticles", "30000"}}) {
        SCOPED_TRACE(key.field);
        // Fresh: the new setting from the start.
        rebuild(pourScene(R"(, "ramCache": true, ")" + std::string(key.field) + "\": " + key.value));
        std::vector<std::pair<int, uint64_t>> fresh;
        for (int f = 0; f <= 8; ++f) {
            frame(f);
            fresh.push_back(shown());
        }
        ASSERT_GT(fresh[8].first, fresh[0].first) << "the spout pours";
        // History: frames 0-5 at the old setting, the change, then frames 0-8 again.
        rebuild(pourScene(R"(, "ramCache": true)"));
        for (int f = 0; f <= 5; ++f) frame(f);
        ASSERT_GE(getInt("ramCacheFrames"), 6);
        set(key.field, key.value);
        for (int f = 0; f <= 8; ++f) {
            frame(f);
            EXPECT_EQ(steps(), 1) << "frame " << f << " is simulated on the new grid, not replayed";
            EXPECT_EQ(shown(), fresh[size_t(f)]) << "frame " << f;
        }
        // Scrubbing back replays the new grid's frames, not the old one's.
        for (int f : {3, 0, 7}) {
            frame(f);
            EXPECT_EQ(steps(), 0) << "frame " << f;
            EXPECT_EQ(shown(), fresh[size_t(f)]) << "replayed frame " << f;
        }
    }
}

// Tables of timeline histories, with the RAM cache on and off: every frame played is the fresh
// run's frame (a frame the history makes impossible to give is named as held and shows the frame
// the simulation stands at). A switch clicked in the panel resets at the frame shown, as a user's
// click does; the emitter's speed changes without a reset.
TEST_F(History, RewindsAndResetsGiveTheFreshRunsFrames) {
    constexpr int kStableIds = 2146;  // STABLE PARTICLE ID, a switch that resets
    struct Op {
        int from = 0, to = -1;        // frames played, in order (none when to < from)
        bool compare = true;          // each played frame against the fresh run
        int heldBelow = -1;           // with the RAM cache off, played frames below it are held
        const char* field = nullptr;  // a setting changed first (before the frames)
        const char* value = nullptr;
        int click = 0;  // a panel switch clicked first
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"play, rewind to the start, play on", {{.to = 6}, {.to = 8}}},
        {"play, rewind without the auto reset, play on",
         {{.to = 6, .field = "autoResetOnRewind", .value = "0"}, {.to = 8, .heldBelow = 6}}},
        {"play, a reset by a setting, play, another reset, replay",
         {{.to = 5, .compare = false, .field = "emitSpeed", .value = "40"},
          {.to = -1, .field = "emitSpeed", .value = "20"},
          {.to = 3, .compare = false, .click = kStableIds},
          {.to = 8, .click = kStableIds},
          {.to = 8}}},
    };
    for (const bool ramCache : {false, true}) {
        SCOPED_TRACE(ramCache ? "RAM CACHE on" : "RAM CACHE off");
        const std::string scene = pourScene(ramCache ? R"(, "ramCache": true)" : "");
        rebuild(scene);
        std::vector<std::pair<int, uint64_t>> fresh;
        for (int f = 0; f <= 8; ++f) {
            frame(f);
            fresh.push_back(shown());
        }
        ASSERT_NE(fresh[8], fresh[7]);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            rebuild(scene);
            for (const Op& op : c.ops) {
                if (op.field) set(op.field, op.value);
                if (op.click) {
                    ScenePanelAction click;
                    click.id = op.click;
                    std::string error;
                    ASSERT_TRUE(session->runPanelInputs({click}, "history", error)) << error;
                }
                for (int f = op.from; f <= op.to; ++f) {
                    frame(f);
                    if (!op.compare) continue;
                    const bool held = !ramCache && f < op.heldBelow;
                    EXPECT_EQ(
                        get("holdText").rfind("FRAME HOLD: frame " + std::to_string(f) + " shows", 0) == 0,
                        held)
                        << "frame " << f << ": " << get("holdText");
                    EXPECT_EQ(shown(), fresh[size_t(held ? lastSteppedFrame() : f)]) << "frame " << f;
                }
            }
        }
    }
}

TEST_F(History, AReplayedFrameShowsTheContainerWhereItStood) {
    const std::string tank = R"({ "frames": [0, 40],
      "nodes": [ { "name": "Slab", "type": "box", "width": 80, "length": 60, "height": 6 } ],
      "fluid": { "name": "Tank", "position": [0, 0, 14],
                 "settings": { "domX": 40, "domY": 30, "domZ": 20, "resolution": 16, "fillHeight": 0.4,
                               "maxParticles": 40000, "wwEnable": false, "dynDomain": true, "dynFloor": true,
                               "ramCache": true } },
      "picks": { "colliders": ["Slab"] } })";
    rebuild(tank);
    std::vector<Matrix3> fresh;
    for (int f = 0; f <= 11; ++f) {
        frame(f);
        fresh.push_back(nodeTM(f));
    }
    ASSERT_LT(fresh[8].GetTrans().z, fresh[0].GetTrans().z) << "the container falls";

    rebuild(tank);
    for (int f = 0; f <= 8; ++f) frame(f);
    // Back and forward over cached frames, then on past the simulation.
    for (int f : {3, 4, 5, 2, 6, 8, 7, 9, 10, 4, 11}) {
        frame(f);
        EXPECT_EQ(nodeTM(f), fresh[size_t(f)]) << "frame " << f;
        EXPECT_EQ(steps(), f == 9 || f == 10 || f == 11 ? 1 : 0) << "frame " << f;
    }
}

// A run whose water came from FILL FROM OBJECT (a ball filled at frame 1 of an empty domain, the
// request set as the panel's button does, with no scene action to repeat it) keeps that water
// when it is rewound: going back to the start and playing again, and a bake that simulates again
// from the timeline's start, give the fresh run's frames, not the reset's empty box.
TEST_F(History, ARewoundFillFromObjectsFillsAgainAtItsFrame) {
    const std::string ball = R"({ "frames": [0, 40],
      "nodes": [ { "name": "Ball", "type": "sphere", "radius": 7, "segments": 12, "position": [0, 0, 10] } ],
      "fluid": { "name": "Tank",
                 "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "emitterOnly": true,
                               "maxParticles": 40000, "wwEnable": false } },
      "picks": { "fill_shapes": ["Ball"] } })";
    using WriteFn = int (*)(const char*, int);
    auto fill = [&] {
        frame(0);
        set("fillFromObjectRequest", "1");
    };
    rebuild(ball);
    auto write = reinterpret_cast<WriteFn>(session->pluginSymbol("pfxWriteCacheFrame"));
    ASSERT_NE(write, nullptr);
    const std::string freshStem = (dir_ / "fresh").string();
    std::vector<std::pair<int, uint64_t>> fresh;
    fill();
    for (int f = 0; f <= 6; ++f) {
        frame(f);
        fresh.push_back(shown());
        // Frame 0 has no particle to write.
        if (f > 0) {
            ASSERT_EQ(write(freshStem.c_str(), f), 1) << f;
        }
    }
    ASSERT_EQ(fresh[0].first, 0) << "the domain starts empty";
    ASSERT_GT(fresh[1].first, 0) << "the ball is filled at frame 1";
    auto frameFile = [](const std::string& stem, int f) {
        char name[32];
        std::snprintf(name, sizeof name, "_%04d.pel", f);
        return stem + name;
    };
    struct Case {
        const char* history;
        bool bake;  // else: back to frame 0 and play on
    };
    for (const Case& c :
         {Case{"back to the start and play again", false}, Case{"a bake of 1-4 after playing to 6", true}}) {
        SCOPED_TRACE(c.history);
        rebuild(ball);
        fill();
        for (int f = 0; f <= 6; ++f) frame(f);
        if (c.bake) {
            SceneBake bake;
            bake.kind = "cache";
            bake.file = (dir_ / "bake.pel").string();
            bake.first = 1;
            bake.last = 4;
            std::string error;
            ASSERT_TRUE(session->runBake(bake, "bake", error)) << error;
            for (int f = 1; f <= 4; ++f)
                EXPECT_TRUE(read(frameFile((dir_ / "bake").string(), f)) == read(frameFile(freshStem, f)))
                    << "file of frame " << f << " is not fresh frame " << f;
            continue;
        }
        frame(0);  // the rewind asks for a reset and shows what it showed
        reevaluate();
        for (int f = 0; f <= 6; ++f) {
            if (f > 0) frame(f);
            EXPECT_EQ(shown(), fresh[size_t(f)]) << "frame " << f;
        }
    }
}

// What an evaluation that does not step must leave as it was: the engine's particle pool (its
// cache frame's bytes, in pool order), the solids and their velocities as the colliders gave them,
// and the collider records a next step sweeps from.
struct UnsteppedState {
    std::string pool;
    std::vector<uint8_t> solidMask, staticMask, fineCounts;
    std::vector<float> solidVelocity;
    std::vector<uint32_t> fineBits;
    std::vector<std::pair<uint32_t, std::vector<float>>> previousPlaces;
    TimeValue sampleTime = 0;
    bool sampleValid = false;
    uint64_t hash = 0;
    int32_t listVersion = 0;
    float maxSpeed = 0.f;
    bool operator==(const UnsteppedState&) const = default;
};

// A replayed frame, a held frame and a frame STRICT +1 STEP skips, after ten frames of a keyed
// paddle sweeping through a filled tank with a box floating on it: the pool, the solids and the
// collider records after the evaluation equal those before, and the next frame is the fresh run's.
TEST_F(History, AnEvaluationThatDoesNotStepChangesNothing) {
    const std::string scene = R"({ "frames": [0, 40],
      "nodes": [ { "name": "Paddle", "type": "box", "width": 3, "length": 26, "height": 16,
                   "keys": [ { "frame": 0, "position": [-16, 0, 0] }, { "frame": 14, "position": [16, 0, 0] } ] },
                 { "name": "Crate", "type": "box", "width": 6, "length": 6, "height": 6, "position": [8, 6, 8] } ],
      "fluid": { "name": "Tank",
                 "settings": { "domX": 40, "domY": 30, "domZ": 20, "resolution": 16, "fillHeight": 0.4,
                               "maxParticles": 40000, "wwEnable": false, "rigidOn": true, "rigidDensity": 0.5 } },
      "picks": { "colliders": ["Paddle"], "floaters": ["Crate"] } })";
    using WriteFn = int (*)(const char*, int);
    auto state = [&]() PFX_NO_VPTR_CHECK {
        UnsteppedState u;
        auto write = reinterpret_cast<WriteFn>(session->pluginSymbol("pfxWriteCacheFrame"));
        const std::string stem = (dir_ / "state").string();
        EXPECT_TRUE(write && write(stem.c_str(), 0) == 1);
        u.pool = read(stem + "_0000.pel");
        const ColliderGrids& c = fluidObject()->colliders;
        u.solidMask = c.solidMask;
        u.staticMask = c.staticColliderMask;
        u.fineCounts = c.fineSolidCounts;
        u.solidVelocity = c.solidVelocity;
        u.fineBits = c.fineSolidBits;
        for (const ColliderTM& p : c.colliderPrevTMs) {
            std::vector<float> rows;
            for (int r = 0; r < 4; ++r)
                for (int a = 0; a < 3; ++a) rows.push_back(p.tm.GetRow(r)[a]);
            u.previousPlaces.emplace_back(p.node, rows);
        }
        u.sampleTime = c.lastColliderSampleTime;
        u.sampleValid = c.colliderSampleValid;
        u.hash = c.lastColliderHash;
        u.listVersion = c.lastColliderListVersion;
        u.maxSpeed = c.maxColliderSpeed;
        return u;
    };
    rebuild(scene);
    std::vector<std::pair<int, uint64_t>> fresh;
    std::vector<UnsteppedState> freshStates;
    for (int f = 0; f <= 11; ++f) {
        frame(f);
        fresh.push_back(shown());
        freshStates.push_back(state());
    }
    ASSERT_FALSE(freshStates[4].solidMask == freshStates[10].solidMask) << "the paddle moves";
    ASSERT_FALSE(freshStates[4].previousPlaces == freshStates[10].previousPlaces);
    struct Case {
        const char* name;
        const char* field;  // the setting the history runs with
        int shown;          // the frame shown after frame 10
    } cases[] = {
        {"a frame replayed from the RAM cache", "ramCache", 4},
        {"a frame held with AUTO RESET ON REWIND off", "autoResetOnRewind", 4},
        {"a frame STRICT +1 STEP skips", "strictStep", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild(scene);
        set(c.field, std::string(c.field) == "autoResetOnRewind" ? "0" : "1");
        for (int f = 0; f <= 10; ++f) frame(f);
        const UnsteppedState before = state();
        // (Node handles and list versions count on across scenes; the rest is the fresh run's.)
        EXPECT_TRUE(before.pool == freshStates[10].pool && before.solidMask == freshStates[10].solidMask);
        frame(c.shown);
        EXPECT_EQ(steps(), 0);
        EXPECT_EQ(lastSteppedFrame(), 10);
        const UnsteppedState after = state();
        EXPECT_TRUE(after.pool == before.pool) << "the pool changed";
        EXPECT_TRUE(after.solidMask == before.solidMask && after.solidVelocity == before.solidVelocity &&
                    after.staticMask == before.staticMask && after.fineBits == before.fineBits &&
                    after.fineCounts == before.fineCounts)
            << "the solids changed";
        EXPECT_TRUE(after.previousPlaces == before.previousPlaces && after.sampleTime == before.sampleTime &&
                    after.sampleValid == before.sampleValid && after.hash == before.hash &&
                    after.listVersion == before.listVersion && after.maxSpeed == before.maxSpeed)
            << "the collider records changed";
        frame(11);
        EXPECT_EQ(steps(), 1);
        EXPECT_EQ(shown(), fresh[11]) << "the next frame";
    }
}

// The ocean ring's swell and the Ocean map's waves at the same timeline frame, at TIME SCALE 1
// and 0.5: the ring's vertices (read from the object's mesh after each evaluation) lie on the
// map's wave within 1 % of a period.
TEST_F(History, OceanRingAndOceanMapShowOneSeaAtEveryTimeScale) {
    std::string error;
    ASSERT_TRUE(session->loadPlugin(defaultPluginDir() + "/PellimarFXMap.dlt", error)) << error;
    ClassDesc* cd = session->findPublicClass(L"PellimarFX Ocean", TEXMAP_CLASS_ID);
    ASSERT_NE(cd, nullptr);
    SetMasterUnitInfo(UNITS_METERS, 1.0);
    const float amp = 0.4f, length = 3.f, angle = 25.f, sharp = 0.5f;
    const int rings = 64, segments = 16;
    for (const char* timeScale : {"1", "0.5"}) {
        SCOPED_TRACE(std::string("TIME SCALE ") + timeScale);
        rebuild(eval_test::kSmallScene);
        for (const auto& [name, value] :
             std::vector<std::pair<const char*, std::string>>{{"timeScale", timeScale},
                                                              {"gravity", "-9.81"},
                                                              {"sceneScale", "1"},
                                                              {"oceanOn", "1"},
                                                              {"oceanRings", std::to_string(rings)},
                                                              {"oceanSegments", std::to_string(segments)},
                                                              {"oceanHorizon", "1"},
                                                              {"oceanFalloff", "1"},
                                                              {"oceanJoinBlend", "0"},
                                                              {"oceanFollowFill", "0"},
                                                              {"oceanLevel", "0"},
                                                              {"oceanWaveScale", "1"},
                                                              {"waveAmp", std::to_string(amp)},
                                                              {"waveSpacing", std::to_string(length)},
                                                              {"waveDir", std::to_string(angle)},
                                                              {"waveDirSpread", "0"},
                                                              {"waveCrestSharp", "0"},
                                                              {"seaDetail", "1"},
                                                              {"meshRipple", "0"}})
            set(name, value);
        Texmap* map = static_cast<Texmap*>(LoadedPlugin::createObject(cd, false));
        ASSERT_NE(map, nullptr);
        IParamBlock2* pb = map->GetParamBlock(0);
        ASSERT_NE(pb, nullptr);
        for (const auto& [name, value] :
             std::vector<std::pair<std::wstring, float>>{{L"output", 0.f},
                                                         {L"waveHeight", amp},
                                                         {L"waveSize", length},
                                                         {L"octaves", 1.f},
                                                         {L"crestSharpness", sharp},
                                                         {L"speed", 1.f},
                                                         {L"spread", 0.f},
                                                         {L"direction", angle},
                                                         {L"vectorScale", 1.f}})
            for (int i = 0; i < pb->NumParams(); ++i) {
                const ParamDef& d = pb->GetDesc()->GetParamDef(i);
                if (std::wstring(d.name) != name) continue;
                if (d.type == TYPE_FLOAT)
                    pb->SetValue(d.id, 0, value);
                else
                    pb->SetValue(d.id, 0, int(std::lround(value)));
            }
        const double c = std::cos(angle * kTwoPi / 360.0), s = std::sin(angle * kTwoPi / 360.0);
        double worst = 0.0, lowest = 1.0, highest = -1.0;
        for (int f = 0; f < 30; ++f) {
            frame(f);
            const Mesh& m = mesh();
            const int ringVerts = segments * (rings + 1);
            ASSERT_GE(m.getNumVerts(), ringVerts);
            const TimeValue t = f * GetTicksPerFrame();
            Interval valid = FOREVER;
            map->Update(t, valid);
            for (int k = 0; k < segments; k += 3) {
                const Point3 v = m.verts[m.getNumVerts() - ringVerts + segments + k];  // ring 1
                BasicShadeContext shade;
                shade.time = t;
                shade.p = shade.pObj = Point3(v.x, v.y, 0.f);
                const AColor out = map->EvalColor(shade);
                // The map's wave: height A cos(phi), crest displacement -A Q sin(phi) along it;
                // the ring's: a sin(phi) (crest sharpness 0).
                const double sinMap = -(c * out.r + s * out.g) / (amp * sharp);
                const double sinRing = v.z / amp;
                worst = std::max(worst, std::fabs(sinRing - sinMap));
                lowest = std::min(lowest, sinRing);
                highest = std::max(highest, sinRing);
            }
        }
        // Within 1 % of a period the sines differ by at most 2 pi / 100.
        EXPECT_LT(worst, 0.01 * kTwoPi) << "the ring is apart from the map by up to " << worst;
        EXPECT_GT(highest - lowest, 1.0) << "the sea moves under the ring";
        map->DeleteThis();
    }
    SetMasterUnitInfo(UNITS_CENTIMETERS, 1.0);
}

}  // namespace
