// Procedural forcing on a set-up 8 x 8 x 8 grid of unit cells at the origin (centre (4, 4),
// radius R = 2): the wave patterns, the whirlpool, wind, turbulence and the audio pulse at
// chosen faces, the particle-count gate, the FLIP base left alone, and the step's gate that
// skips the pass when every forcing term is zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fluid/engine/forcing.h"
#include "fluid/engine/step_passes.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

constexpr double kPi = 3.14159265358979323846;

struct Faces {
    std::vector<float> u, v, w;
};

class Forcing : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 1.0f, 20000);
    }

    static StepParams quiet() {
        StepParams p;
        std::memset(&p, 0, sizeof(p));
        p.frameDt = 1.0f / 24.0f;
        return p;
    }

    // Zero face grids, the given particle counts, one forcing pass; the grids after it.
    static Faces force(const StepParams& p, float dt, float time, const std::vector<int>& counts) {
        EngineState& e = engineState();
        const GridP& g = grid();
        const std::vector<float> zu(gridFacesU(g), 0.0f), zv(gridFacesV(g), 0.0f), zw(gridFacesW(g), 0.0f);
        EXPECT_EQ(cudaMemcpy(e.grid.u, zu.data(), zu.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(e.grid.v, zv.data(), zv.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(e.grid.w, zw.data(), zw.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(e.grid.cellCount, counts.data(), counts.size() * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
        stepExternalForcing(p, dt, time);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        return Faces{readDevice(e.grid.u, zu.size()), readDevice(e.grid.v, zv.size()),
                     readDevice(e.grid.w, zw.size())};
    }
    static std::vector<int> allCounts(int n) { return std::vector<int>(gridCellCount(grid()), n); }
};

// Face positions of the unit grid.
double uX(int i) {
    return i;
}
double uY(int j) {
    return j + 0.5;
}
double vX(int i) {
    return i + 0.5;
}
double vY(int j) {
    return j;
}

// The swell of wave mode 5 as the forcing describes it, in double precision, at offset (dx, dy).
double swellReference(int comp, double dx, double dy, double A, double S, double f, double t, double dirDeg,
                      int octaves, double small, double spread, double crest, double gust, double patch) {
    const double th0 = dirDeg * kPi / 180.0;
    const double c = std::min(crest, 0.95);
    double sum = 0.0, sumA = 0.0, a = A, F = f, sign = 1.0;
    for (int o = 0; o < octaves; ++o) {
        const double th = th0 + sign * spread * 0.37 * o;
        double s = std::sin(2 * kPi * (F * t - (dx * std::cos(th) + dy * std::sin(th)) / S));
        if (crest > 0.001) s = (s - c * s * std::fabs(s)) / (1.0 - 0.5 * c);
        sum += (comp == 0 ? std::cos(th) : std::sin(th)) * a * s;
        sumA += a;
        a *= small;
        F *= std::sqrt(2.0);
        sign = -sign;
    }
    if (sumA > 1e-6) sum *= A / sumA;
    if (patch > 0.001 && gust > 0.001)
        sum *= 1.0 + gust * std::sin(0.7 * dx / patch + 0.11 * t) * std::cos(0.9 * dy / patch - 0.07 * t);
    return sum;
}

double trainReference(int comp, double dx, double dy, double th, double A, double f, double t, double S) {
    return (comp == 0 ? std::cos(th) : std::sin(th)) * A *
           std::sin(2 * kPi * (f * t - (dx * std::cos(th) + dy * std::sin(th)) / S));
}

TEST_F(Forcing, WavePatternsGiveTheirVelocityAtFaces) {
    const GridP& g = grid();
    // A = 2, wavelength 4, 0.25 Hz, t = 1 s, dt = 1 s (so a face holds its acceleration).
    struct Probe {
        int comp;  // 0 u face, 1 v face
        int i, j, k;
        double expect;
    };
    struct Case {
        const char* name;
        int mode;
        float dirDeg;
        std::function<void(StepParams&)> extra;
        std::vector<Probe> probes;
    };
    const double r63 = std::hypot(2.0, -0.5);         // u face (6, 3): offset (2, -0.5)
    const double r52 = std::hypot(1.0, -1.5);         // u face (5, 2): offset (1, -1.5)
    const double r16 = std::hypot(-2.5, 2.0);         // v face (1, 6): offset (-2.5, 2)
    const double sharp = (1.0 - 0.3) / (1.0 - 0.15);  // a crest of sin = 1, sharpened by 0.3
    const std::vector<Case> cases = {
        {"paddle along x", 0, 0.0f, nullptr,
         {{0, 4, 1, 1, 2.0}, {0, 5, 1, 1, 0.0}, {0, 6, 1, 1, -2.0}, {0, 2, 6, 5, -2.0}, {1, 4, 4, 1, 0.0}}},
        {"paddle along y", 0, 90.0f, nullptr, {{1, 1, 4, 1, 2.0}, {1, 3, 6, 2, -2.0}, {0, 4, 4, 4, 0.0}}},
        {"crossing trains", 4, 0.0f, nullptr,
         {{0, 4, 1, 1, 2.0}, {0, 6, 7, 1, -2.0}, {1, 1, 4, 1, 2.0}, {1, 6, 5, 3, 0.0}, {1, 2, 6, 1, -2.0}}},
        {"ring out", 2, 0.0f, nullptr,
         {{0, 6, 3, 2, 2.0 / r63 * 2.0 * std::sin(2 * kPi * (0.25 - r63 / 4.0))},
          {1, 1, 6, 2, 2.0 / r16 * 2.0 * std::sin(2 * kPi * (0.25 - r16 / 4.0))}}},
        {"ring in", 1, 0.0f, nullptr,
         {{0, 6, 3, 2, -2.0 / r63 * 2.0 * std::sin(2 * kPi * (0.25 + r63 / 4.0))},
          {1, 1, 6, 2, -2.0 / r16 * 2.0 * std::sin(2 * kPi * (0.25 + r16 / 4.0))}}},
        {"pulse", 3, 0.0f, nullptr,
         {{0, 6, 3, 2, 2.0 / r63 * 2.0 * 1.0 * (1.0 - r63 / 3.0)},
          {0, 5, 2, 2, 1.0 / r52 * 2.0 * (1.0 - r52 / 3.0)},
          {0, 8, 3, 2, 0.0},   // beyond 1.5 R
          {1, 0, 6, 2, 0.0}}},  // offset (-3.5, 2): beyond 1.5 R
        {"swell: three fixed trains", 5, 30.0f, [](StepParams& p) { p.seaDetail = 1; },
         {{0, 5, 2, 3,
           trainReference(0, 1, -1.5, kPi / 6, 1.1, 0.25, 1, 4) +
               trainReference(0, 1, -1.5, kPi / 6 + 0.4363, 0.54, 1.3868 * 0.25, 1, 0.52 * 4) +
               trainReference(0, 1, -1.5, kPi / 6 - 0.3491, 0.66, 0.6594 * 0.25, 1, 2.3 * 4)},
          {1, 1, 6, 0,
           trainReference(1, -2.5, 2, kPi / 6, 1.1, 0.25, 1, 4) +
               trainReference(1, -2.5, 2, kPi / 6 + 0.4363, 0.54, 1.3868 * 0.25, 1, 0.52 * 4) +
               trainReference(1, -2.5, 2, kPi / 6 - 0.3491, 0.66, 0.6594 * 0.25, 1, 2.3 * 4)}}},
        {"swell: one sharpened train", 5, 0.0f,
         [](StepParams& p) {
             p.seaDetail = 1;
             p.waveCrestSharp = 0.3f;
         },
         {{0, 4, 3, 3, 2.0 * sharp}, {0, 6, 3, 3, -2.0 * sharp}, {1, 3, 3, 3, 0.0}}},
        {"swell: octaves and gusts", 5, 20.0f,
         [](StepParams& p) {
             p.seaDetail = 3;
             p.smallWaveStrength = 0.5f;
             p.waveDirSpread = 0.2f;
             p.waveCrestSharp = 2.0f;  // used as 0.95
             p.gustAmount = 0.5f;
             p.gustPatchSize = 3.0f;
         },
         {{0, 5, 2, 3, swellReference(0, 1, -1.5, 2, 4, 0.25, 1, 20, 3, 0.5, 0.2, 2.0, 0.5, 3)},
          {1, 1, 6, 0, swellReference(1, -2.5, 2, 2, 4, 0.25, 1, 20, 3, 0.5, 0.2, 2.0, 0.5, 3)}}},
        {"unknown mode", 6, 0.0f, nullptr, {{0, 4, 1, 1, 0.0}, {1, 1, 4, 1, 0.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepParams p = quiet();
        p.waveMode = c.mode;
        p.waveAmp = 2.0f;
        p.waveSpacing = 4.0f;
        p.waveFreq = 0.25f;
        p.waveDir = c.dirDeg;
        if (c.extra) c.extra(p);
        const Faces f = force(p, 1.0f, 1.0f, allCounts(8));
        for (const Probe& q : c.probes) {
            const float got = q.comp == 0 ? f.u[uIndex(g, q.i, q.j, q.k)] : f.v[vIndex(g, q.i, q.j, q.k)];
            EXPECT_NEAR(got, q.expect, 2e-5 + 1e-5 * std::fabs(q.expect))
                << (q.comp == 0 ? "u" : "v") << " face " << q.i << "," << q.j << "," << q.k;
        }
        // Waves never act vertically.
        for (float w : f.w) ASSERT_EQ(w, 0.0f);
    }
}

TEST_F(Forcing, WaveSpacingBelowOneUnitIsOne) {
    const GridP& g = grid();
    StepParams p = quiet();
    p.waveMode = 0;
    p.waveAmp = 1.0f;
    p.waveFreq = 0.0f;
    p.waveSpacing = 0.3f;  // used as 1: the phase -2 pi dx is a whole turn at every u face
    const Faces f = force(p, 1.0f, 0.0f, allCounts(8));
    for (int i = 0; i <= 8; ++i) EXPECT_NEAR(f.u[uIndex(g, i, 2, 2)], 0.0f, 1e-5f) << "u face " << i;
    // A wavelength of 4 puts a crest one cell behind the centre.
    p.waveSpacing = 4.0f;
    const Faces f4 = force(p, 1.0f, 0.0f, allCounts(8));
    EXPECT_NEAR(f4.u[uIndex(g, 3, 2, 2)], std::sin(2 * kPi / 4), 1e-5);  // dx = -1
}

TEST_F(Forcing, VortexTurnsCounterClockwise) {
    const GridP& g = grid();
    StepParams p = quiet();
    p.vortex = 3.0f;
    const Faces f = force(p, 1.0f, 0.0f, allCounts(8));
    const double s = 3.0 / (1.0 + (2.5 / 2.0) * (2.5 / 2.0));  // r = 2.5, R = 2
    EXPECT_NEAR(f.u[uIndex(g, 4, 6, 3)], -s, 1e-5);            // north of the centre: moving -x
    EXPECT_NEAR(f.u[uIndex(g, 4, 1, 3)], s, 1e-5);             // south: +x
    EXPECT_NEAR(f.v[vIndex(g, 6, 4, 3)], s, 1e-5);             // east: +y
    EXPECT_NEAR(f.v[vIndex(g, 1, 4, 3)], -s, 1e-5);            // west: -y
    // Off the axes: tangential with strength vortex / (1 + (r / R)^2).
    const double dx = uX(6) - 4, dy = uY(6) - 4, r = std::hypot(dx, dy);
    EXPECT_NEAR(f.u[uIndex(g, 6, 6, 0)], -(dy / r) * 3.0 / (1.0 + (r / 2) * (r / 2)), 1e-5);
    const double vx = vX(2) - 4, vy = vY(7) - 4, rv = std::hypot(vx, vy);
    EXPECT_NEAR(f.v[vIndex(g, 2, 7, 0)], (vx / rv) * 3.0 / (1.0 + (rv / 2) * (rv / 2)), 1e-5);
    for (float w : f.w) ASSERT_EQ(w, 0.0f);
}

TEST_F(Forcing, WindAndTurbulenceScaleWithDt) {
    const GridP& g = grid();
    StepParams p = quiet();
    p.windX = 3.0f;
    p.windY = -1.0f;
    const Faces f = force(p, 0.5f, 0.0f, allCounts(8));
    EXPECT_FLOAT_EQ(f.u[uIndex(g, 2, 3, 4)], 1.5f);
    EXPECT_FLOAT_EQ(f.v[vIndex(g, 7, 8, 1)], -0.5f);
    EXPECT_EQ(f.w[wIndex(g, 2, 3, 4)], 0.0f);

    p = quiet();
    p.turbulence = 2.0f;
    const double t = 0.7, k = 2 * kPi / (8.0 / 9.6);
    const Faces ft = force(p, 1.0f, static_cast<float>(t), allCounts(8));
    {
        const double x = 3, y = 2.5, z = 4.5;  // u face (3, 2, 4)
        EXPECT_NEAR(ft.u[uIndex(g, 3, 2, 4)],
                    2 * std::sin(k * x + 2.1 * t) * std::cos(1.31 * k * y + 1.7 * t) *
                        std::sin(0.77 * k * z + 1.3 * t),
                    2e-4);
    }
    {
        const double x = 5.5, y = 6, z = 1.5, tp = 1.13 * t;  // v face (5, 6, 1)
        EXPECT_NEAR(ft.v[vIndex(g, 5, 6, 1)],
                    2 * std::sin(k * y + 2.1 * tp) * std::cos(1.31 * k * z + 1.7 * tp) *
                        std::sin(0.77 * k * x + 1.3 * tp),
                    2e-4);
    }
    {
        const double x = 0.5, y = 3.5, z = 7, tpp = 0.87 * t;  // w face (0, 3, 7)
        EXPECT_NEAR(ft.w[wIndex(g, 0, 3, 7)],
                    2 * std::sin(k * z + 2.1 * tpp) * std::cos(1.31 * k * x + 1.7 * tpp) *
                        std::sin(0.77 * k * y + 1.3 * tpp),
                    2e-4);
    }
}

// Only faces beside a cell with more than 2 particles are forced (a face between two cells
// with 2 or fewer, spray or air, keeps its velocity).
TEST_F(Forcing, OnlyFacesBesideCellsWithMoreThanTwoParticles) {
    const GridP& g = grid();
    std::vector<int> counts = allCounts(0);
    counts[cellIndex(g, 3, 3, 3)] = 3;
    counts[cellIndex(g, 5, 5, 5)] = 2;
    counts[cellIndex(g, 0, 0, 0)] = 9;  // at the corner: the faces on the domain boundary too
    StepParams p = quiet();
    p.windX = 1.0f;
    p.windY = 1.0f;
    p.turbulence = 0.0f;
    const Faces f = force(p, 1.0f, 0.0f, counts);
    std::vector<int> forcedU, forcedV;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i <= 8; ++i)
                if (f.u[uIndex(g, i, j, k)] != 0.0f) forcedU.push_back(uIndex(g, i, j, k));
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j <= 8; ++j)
            for (int i = 0; i < 8; ++i)
                if (f.v[vIndex(g, i, j, k)] != 0.0f) forcedV.push_back(vIndex(g, i, j, k));
    std::vector<int> expectU = {uIndex(g, 0, 0, 0), uIndex(g, 1, 0, 0), uIndex(g, 3, 3, 3),
                                uIndex(g, 4, 3, 3)};
    std::vector<int> expectV = {vIndex(g, 0, 0, 0), vIndex(g, 0, 1, 0), vIndex(g, 3, 3, 3),
                                vIndex(g, 3, 4, 3)};
    std::sort(expectU.begin(), expectU.end());
    std::sort(expectV.begin(), expectV.end());
    EXPECT_EQ(forcedU, expectU);
    EXPECT_EQ(forcedV, expectV);
}

// The audio pulse pushes w faces up in a column, strongest just below the surface and fading
// to 0 at m = clamp(trunc((1 - focus) nz), 1, 64) cells deep; none outside the radius.
TEST_F(Forcing, AudioPulseFadesWithDepthBelowTheSurface) {
    const GridP& g = grid();
    std::vector<int> counts = allCounts(0);
    for (int k = 0; k <= 4; ++k)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) counts[cellIndex(g, i, j, k)] = 8;  // surface above layer 4
    StepParams p = quiet();
    p.audioPulse = 2.0f;
    p.audioRadius = 4.0f;
    const double r = std::hypot(0.5, 0.5);  // column (4, 4): w faces at (4.5, 4.5)
    const double fall = (1 - r / 4.0) * (1 - r / 4.0);
    struct Probe {
        float focus;
        int k;
        double expect;
    };
    const Probe probes[] = {
        {0.0f, 5, 2 * fall},                  // D = 0: just below the surface
        {0.0f, 4, 2 * fall * (1 - 1 / 8.0)},  // m = 8
        {0.0f, 3, 2 * fall * (1 - 2 / 8.0)},
        {0.0f, 0, 2 * fall * (1 - 5 / 8.0)},
        {0.0f, 6, 0.0},                       // between two empty cells: not forced
        {0.5f, 3, 2 * fall * (1 - 2 / 4.0)},  // m = 4
        {0.5f, 1, 0.0},                       // D = 4 = m
        {0.5f, 0, 0.0},                       // full for m + 1 cells: no push
        {1.0f, 5, 2 * fall},                  // m = 1
        {1.0f, 4, 0.0},
        {-9.0f, 0, 2 * fall * (1 - 5 / 64.0)},  // m clamped to 64
    };
    for (const Probe& q : probes) {
        p.audioFocus = q.focus;
        const Faces f = force(p, 1.0f, 0.0f, counts);
        EXPECT_NEAR(f.w[wIndex(g, 4, 4, q.k)], q.expect, 1e-5) << "focus " << q.focus << " k " << q.k;
        // u and v faces feel no audio; the corner column (r = 4.95) is outside the radius.
        EXPECT_EQ(f.u[uIndex(g, 4, 4, 3)], 0.0f);
        EXPECT_EQ(f.w[wIndex(g, 0, 0, 5)], 0.0f);
    }
}

// Procedural forcing changes the grid only: the FLIP base keeps the transferred velocity.
TEST_F(Forcing, GridOnlyNotTheFlipBase) {
    fillCells(1, 6, 1, 6, 0, 3);
    clearTransferGrids();
    runParticleToGrid();
    EngineState& e = engineState();
    const GridP& g = grid();
    const auto u0 = readDevice(e.grid.u, gridFacesU(g));
    const auto uOld0 = readDevice(e.grid.uOld, gridFacesU(g));
    const auto vOld0 = readDevice(e.grid.vOld, gridFacesV(g));
    const auto wOld0 = readDevice(e.grid.wOld, gridFacesW(g));
    StepParams p = quiet();
    p.windX = 2.0f;
    p.turbulence = 1.0f;
    p.audioPulse = 1.0f;
    p.audioRadius = 10.0f;
    stepExternalForcing(p, 0.1f, 0.3f);
    const auto u1 = readDevice(e.grid.u, gridFacesU(g));
    EXPECT_NE(u1, u0);
    EXPECT_EQ(readDevice(e.grid.uOld, gridFacesU(g)), uOld0);
    EXPECT_EQ(readDevice(e.grid.vOld, gridFacesV(g)), vOld0);
    EXPECT_EQ(readDevice(e.grid.wOld, gridFacesW(g)), wOld0);
}

// The step skips the forcing pass (no launch at all) when every forcing term is exactly zero,
// and runs it when any one of them is not, with the forcing time simTime + i dt.
TEST_F(Forcing, StepRunsThePassOnlyForANonZeroTerm) {
    fillCells(1, 6, 1, 6, 0, 3);
    struct Case {
        const char* name;
        std::function<void(StepParams&)> set;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"all zero", [](StepParams&) {}, false},
        {"all zero with wave settings but no amplitude",
         [](StepParams& p) { p.waveMode = 5, p.waveFreq = 1.0f, p.seaDetail = 4, p.audioRadius = 5.0f; },
         false},
        {"windX", [](StepParams& p) { p.windX = 0.1f; }, true},
        {"windY", [](StepParams& p) { p.windY = -0.1f; }, true},
        {"vortex", [](StepParams& p) { p.vortex = 1e-30f; }, true},
        {"turbulence", [](StepParams& p) { p.turbulence = 0.5f; }, true},
        {"waveAmp", [](StepParams& p) { p.waveAmp = -1.0f; }, true},
        {"audioPulse", [](StepParams& p) { p.audioPulse = 0.2f; }, true},
    };
    for (const Case& c : cases) {
        StepParams p = factoryParams();
        p.cfl = 0.0f;
        p.substeps = 2;
        c.set(p);
        std::vector<std::string> trace;
        setStepTrace(&trace);
        ASSERT_TRUE(stepFrame(p)) << c.name;
        setStepTrace(nullptr);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "forcing"), c.runs ? 2 : 0) << c.name;
    }
}

}  // namespace
