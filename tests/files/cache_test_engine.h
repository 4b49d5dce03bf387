#pragma once
// A scripted engine for the cache frame, PRT and bake tests: it holds particles, whitewater and
// sand in host arrays and answers the files layer's engine calls from them, with switches for the
// failures the writers must survive (a count that changes between the count and the copy, a short
// whitewater copy, a failing upload or step). CacheEngineTest installs it and factory settings for
// each test and puts the engine's own table back afterwards.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files_test_helper.h"
#include "fluid/files/files_engine.h"
#include "fluid/settings/fluid_settings.h"

namespace cache_test {

struct ScriptedEngine {
    bool setUp = true;
    SolverConfig config{};
    std::vector<float4> pos, vel;
    std::vector<uint32_t> ids;         // empty: no stable ids
    int32_t countExtra = 0;            // getParticleCount reports this many more than readParticles copies
    std::vector<float4> wwPos, wwVel;  // the whole pool, free slots included
    int32_t wwRoom = 0;
    bool wwReadShort = false;  // readWhitewaterParticles copies one slot fewer than asked
    std::vector<float4> sandPos, sandVel;
    bool uploadFails = false;
    bool stepFails = false;
    int uploads = 0;
    int steps = 0;
    int fresh = 0;              // startAfresh calls
    int32_t freshPerCell = -1;  // the particles per cell of the last
    StepParams lastStep{};
    // Runs at every stepFrame after the count (a test moves particles or whitewater here).
    std::function<void(const StepParams&)> onStep;
};

inline ScriptedEngine& scripted() {
    static ScriptedEngine e;
    return e;
}

inline bool fakeConfig(SolverConfig* out) {
    if (!scripted().setUp || !out) return false;
    *out = scripted().config;
    return true;
}
inline bool fakeReady() {
    return scripted().setUp;
}
inline int32_t fakeCount() {
    return scripted().setUp ? int32_t(scripted().pos.size()) + scripted().countExtra : 0;
}
inline int32_t fakeRead(float4* p, float4* v, int32_t capacity) {
    const ScriptedEngine& e = scripted();
    if (!e.setUp || !p || !v || e.pos.empty()) return 0;
    const int32_t n = std::min<int32_t>(capacity, int32_t(e.pos.size()));
    std::memcpy(p, e.pos.data(), sizeof(float4) * size_t(n));
    std::memcpy(v, e.vel.data(), sizeof(float4) * size_t(n));
    return n;
}
inline int32_t fakeIds(uint32_t* out, int32_t capacity) {
    const ScriptedEngine& e = scripted();
    const int32_t n = std::min<int32_t>(capacity, int32_t(e.ids.size()));
    if (n > 0) std::memcpy(out, e.ids.data(), sizeof(uint32_t) * size_t(n));
    return n;
}
inline int32_t fakeRoom() {
    return scripted().wwRoom;
}
inline int32_t fakePoolSize() {
    return scripted().setUp ? scripted().config.maxWhitewater : 0;
}
inline int32_t fakeReadWhitewater(float4* p, float4* v, int32_t max) {
    const ScriptedEngine& e = scripted();
    const int32_t pool = fakePoolSize();
    if (pool <= 0 || !p || !v) return 0;
    int32_t n = (max > 0 && max < pool) ? max : pool;
    if (n > int32_t(e.wwPos.size())) return 0;
    if (e.wwReadShort) --n;
    std::memcpy(p, e.wwPos.data(), sizeof(float4) * size_t(n));
    std::memcpy(v, e.wwVel.data(), sizeof(float4) * size_t(n));
    return n;
}
inline int32_t fakeSandCount() {
    return int32_t(scripted().sandPos.size());
}
inline int32_t fakeReadSand(float4* p, float4* v, int32_t capacity) {
    const ScriptedEngine& e = scripted();
    const int32_t n = std::min<int32_t>(capacity, int32_t(e.sandPos.size()));
    std::memcpy(p, e.sandPos.data(), sizeof(float4) * size_t(n));
    std::memcpy(v, e.sandVel.data(), sizeof(float4) * size_t(n));
    return n;
}
inline bool fakeUpload(const float4* p, const float4* v, int32_t count) {
    ScriptedEngine& e = scripted();
    if (!e.setUp || e.uploadFails || !p || !v || count < 1) return false;
    ++e.uploads;
    e.pos.assign(p, p + count);
    e.vel.assign(v, v + count);
    return true;
}
// A fresh start: no particles, no whitewater slot in use.
inline bool fakeStartAfresh(int32_t particlesPerCell) {
    ScriptedEngine& e = scripted();
    if (!e.setUp) return false;
    ++e.fresh;
    e.freshPerCell = particlesPerCell;
    e.pos.clear();
    e.vel.clear();
    e.wwRoom = 0;
    return true;
}
// The grid-only record as the object's fill makes it, reduced to the fields the bake tests read.
inline void fakeFillGridOnlyStepParams(StepParams& record, FluidSettings& settings, int fps, float simTime) {
    record.maxSubsteps = settings.maxSubsteps;
    record.frameDt = 1.0f / float(fps);
    record.simTime = simTime;
    record.gridOnly = 1;
    record.gravityVec[2] = settings.gravity * settings.sceneScale;
}
inline bool fakeStep(const StepParams& params) {
    ScriptedEngine& e = scripted();
    if (e.stepFails) return false;
    ++e.steps;
    e.lastStep = params;
    if (e.onStep) e.onStep(params);
    return true;
}

// A 16 x 12 x 8 grid of cell 0.5 at (-4, -3, 0), a pool of 64 whitewater slots.
inline SolverConfig smallConfig() {
    SolverConfig c{};
    c.grid = GridP{16, 12, 8, 0.5f, -4.0f, -3.0f, 0.0f};
    c.maxParticles = 100000;
    c.maxWhitewater = 64;
    c.frameDt = 0.04f;
    return c;
}

// Particles whose values differ in every component (bit patterns included: negative zero, a
// sleeping key, a denormal), so a swapped or shifted array shows.
inline void fillParticles(ScriptedEngine& e, int n, float salt = 0.0f) {
    e.pos.clear();
    e.vel.clear();
    for (int i = 0; i < n; ++i) {
        const float f = float(i) + salt;
        e.pos.push_back(float4{0.25f * f - 3.0f, 0.125f * f, 1.0f + 0.01f * f, (i % 3) * 0.5f});
        e.vel.push_back(float4{i == 0 ? -0.0f : 10.0f - f, 2.0f * f, -0.5f * f,
                               i == 1 ? -0.75f : (i == 2 ? 1e-40f : 0.001f * f)});
    }
}

// Whitewater slots: slot i is free when i % 5 == 4, else alive with class i % 3 and a remaining
// life fraction of 0.25.
inline void fillWhitewater(ScriptedEngine& e, int slots) {
    e.wwPos.clear();
    e.wwVel.clear();
    for (int i = 0; i < slots; ++i) {
        const bool free = i % 5 == 4;
        e.wwPos.push_back(float4{float(i), -float(i), 0.5f * float(i), free ? -1.0f : 0.1f * float(i)});
        e.wwVel.push_back(float4{1.0f, 2.0f, float(i), float(i % 3) + 0.25f});
    }
}

inline FilesEngine scriptedTable() {
    FilesEngine t{};
    t.getSolverConfig = &fakeConfig;
    t.isSolverReady = &fakeReady;
    t.getParticleCount = &fakeCount;
    t.readParticles = &fakeRead;
    t.readParticleIds = &fakeIds;
    t.getWhitewaterRoom = &fakeRoom;
    t.getWhitewaterPoolSize = &fakePoolSize;
    t.readWhitewaterParticles = &fakeReadWhitewater;
    t.getSandCount = &fakeSandCount;
    t.readSand = &fakeReadSand;
    t.uploadParticles = &fakeUpload;
    t.startAfresh = &fakeStartAfresh;
    t.fillGridOnlyStepParams = &fakeFillGridOnlyStepParams;
    t.stepFrame = &fakeStep;
    return t;
}

// A temporary folder, factory settings and the scripted engine for each test.
class CacheEngineTest : public files_test::TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        applyFactoryDefaults();
        scripted() = ScriptedEngine{};
        scripted().config = smallConfig();
        const FilesEngine table = scriptedTable();
        setFilesEngine(&table);
    }
    void TearDown() override {
        setFilesEngine(nullptr);
        scripted() = ScriptedEngine{};
        applyFactoryDefaults();
        TempDir::TearDown();
    }
    ScriptedEngine& engine() { return scripted(); }
};

inline bool sameBits(const float4& a, const float4& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const std::vector<float4>& a, const std::vector<float4>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)) == 0);
}

}  // namespace cache_test
