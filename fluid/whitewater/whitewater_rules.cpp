#include "fluid/whitewater/whitewater_rules.h"
#include "fluid/settings/setting_ranges.h"

#include <algorithm>
#include <cmath>

#include "platform/cuda/pfx_cuda.h"

int32_t whitewaterBirthsCap(const StepParams& p, int32_t liquidCount, int32_t poolSize) {
    const float Q = p.frameDt > 1e-5f ? p.frameDt : 1.0f / 30.0f;
    const float N = static_cast<float>(std::max(1, liquidCount));
    const float W = static_cast<float>(std::max(0, poolSize));

    // Rate bound: from the budget per liquid particle, else from the surface-like N^(2/3).
    float a, b;
    if (p.foamPerParticle > 1e-4f) {
        a = N * p.foamPerParticle / std::max(1.0f, p.foamLife / Q);
        b = std::max(p.wwRate, 0.01f);
    } else {
        // Births per second, not per frame: the bound is 2.52 N^(2/3) wwRate events per thirtieth
        // of a second, so the same scene is capped alike at any frame rate.
        a = std::pow(N, 2.0f / 3.0f) * p.wwRate * 2.52f * (Q * 30.0f);
        b = static_cast<float>(clampToRangeMin<ctl::FoamSpawn>(p.foamSpawn)) * 0.06f + 1.0f;
    }

    // Pool bound: births may not outpace deaths over the particles' lives.
    const float S = static_cast<float>(clampToRangeMin<ctl::SplashSpawn>(p.splashSpawn)) + 1.0f;
    const float U1 =
        0.85f * W /
        std::max(1.0f, std::max(1.0f, p.sprayLife / Q) * S + 2.0f * std::max(1.0f, p.foamLife / Q));
    const float shortest = std::min({p.bubbleLife, p.sprayLife, p.foamLife});
    const float U2 = W / std::min(600.0f, std::max(45.0f, 0.4f * shortest / Q));

    // fmin ignores a NaN operand, so a broken setting cannot make the cap NaN.
    float U = std::fmin(U1, U2);
    U = std::fmax(1000.0f, U);
    U = std::fmin(U, a * b);
    U = std::fmin(U, 2e9f);
    const int32_t cap = pfxFloatToIntSat(U);
    return cap < 2147483647 ? std::max(1, cap + 1) : cap;
}

int32_t nextWhitewaterRoom(int32_t room, int32_t poolSize, const WhitewaterCounters& c) {
    const int64_t freeFound = std::max(0, c.freeFound);
    const int64_t births = std::min<int64_t>(std::max(0, c.cursor), freeFound);
    if (room < poolSize) {
        const int64_t used = std::max<int64_t>(0, int64_t(room) - freeFound) + births;
        if (4 * used > 3 * int64_t(room))
            return static_cast<int32_t>(std::min<int64_t>(poolSize, 2 * int64_t(room)));
    }
    const int64_t live = int64_t(c.highestLive) + 1;
    if (room > kWhitewaterInitialRoom && room >= freeFound && live < room / 2) {
        const int64_t r = std::max<int64_t>(live + live / 2, kWhitewaterInitialRoom);
        if (r < room) return static_cast<int32_t>(r);
    }
    return room;
}

int32_t whitewaterBirths(const WhitewaterCounters& c) {
    return std::max(0, std::min(c.cursor, c.freeFound));
}

float whitewaterCalmSpeed(float gravity) {
    const float g = std::fabs(gravity);
    return std::isfinite(g) ? 0.012f * g : 0.f;
}
