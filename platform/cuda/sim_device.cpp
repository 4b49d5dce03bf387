// The simulated machine: configuration, accounting and the shared state of the CPU runtime.
#include "platform/cuda/sim_device.h"

#include <algorithm>
#include <cstdlib>

#include "platform/cuda/sim_state.h"

namespace pfx_sim {

State& state() {
    // Never destroyed: plug-ins may call the runtime from their own destructors at exit.
    static State* s = [] {
        auto* st = new State;
        st->deviceBytes.assign(st->config.cards.size(), 0);
        st->deviceFlags.assign(st->config.cards.size(), 0);
        st->cardCount = static_cast<int>(st->config.cards.size());
        st->debugLaunch = debugLaunchFromEnv();
        return st;
    }();
    return *s;
}

const Block* findRange(const State& s, const void* p, size_t count, uintptr_t* start) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    auto it = s.blocks.upper_bound(a);
    if (it == s.blocks.begin()) return nullptr;
    --it;
    const uintptr_t base = it->first;
    const size_t size = it->second.size;
    // a >= base here; the range must end inside the block (overflow-safe form).
    if (a - base > size || count > size - (a - base)) return nullptr;
    if (start) *start = base;
    return &it->second;
}

bool debugLaunchFromEnv() {
    const char* e = std::getenv("PFX_SYNC_LAUNCH");
    return e && e[0] == '1' && e[1] == '\0';
}

}  // namespace pfx_sim

using pfx_sim::state;

void pfxSimConfigure(const PfxSimConfig& config) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.config = config;
    const size_t cards = config.cards.size();
    // Keep the byte counts of cards that still exist (their allocations are still live); the
    // counts of removed cards stay in the table so that re-adding them accounts correctly.
    if (s.deviceBytes.size() < cards) s.deviceBytes.resize(cards, 0);
    if (s.deviceFlags.size() < cards) s.deviceFlags.resize(cards, 0);
    if (s.current < 0 || static_cast<size_t>(s.current) >= cards) s.current = 0;
    s.allocsSinceConfigure = 0;
    s.cardCount = static_cast<int>(cards);
    s.failNthLaunch = config.failNthLaunch;
    s.launchesSinceConfigure = 0;
}

PfxSimConfig pfxSimConfig() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.config;
}

void pfxSimReset() {
    pfxSimConfigure(PfxSimConfig{});
    auto& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.current = 0;
        std::fill(s.deviceFlags.begin(), s.deviceFlags.end(), 0u);
    }
    s.lastError = cudaSuccess;
    s.debugLaunch = pfx_sim::debugLaunchFromEnv();
}

uint64_t pfxSimBytesInUse(int device) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int d = device < 0 ? s.current : device;
    if (d < 0 || static_cast<size_t>(d) >= s.config.cards.size()) return 0;
    return s.deviceBytes[d];
}

size_t pfxSimAllocationCount() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.blocks.size();
}

uint64_t pfxSimLaunchCount() {
    return state().launchesTotal.load(std::memory_order_relaxed);
}
