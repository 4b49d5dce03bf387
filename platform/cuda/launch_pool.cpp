// The launcher's worker pool (CPU build): the threads that run the blocks of a launch, how many
// there are, and how a launch is shared among them (see launch.h for what a launch promises).
//
// A launch publishes its job and splits its chunks into one contiguous range per participant
// (the caller is participant 0, worker w is participant w), the same split in every launch of
// the same chunk count and participant count, so participant k always starts on the same slab of
// the grid. Each participant claims chunks from the front of its own range (one compare-and-swap
// each) and, once that is empty, steals chunks from the back of the other ranges in turn; it adds
// the chunks it ran to a shared count, and the caller returns once that count is complete. So a
// launch that reads what the previous one wrote finds most of its lines in the cache of the core
// that wrote them, and a worker that the system deschedules still holds up only the chunk it has
// claimed: the others take the rest of its range. Idle workers spin for a short bound, then look
// on for a while yielding their core between looks (a process that wants it gets it), then
// sleep on a futex, so that on a shared machine they give their cores to the processes beside
// them; the caller does the same while it waits for the last chunks. The yielding looks bridge
// the gaps of host work between the launches of a pass: in a virtual machine a sleeping thread
// takes longer to run again after its wake-up than many passes' whole work at eight threads, and
// a pass whose workers fell asleep between two launches paid that again and again. Sleeping
// workers are woken in a relay: the caller wakes kWakeFanOut of them and each woken worker wakes
// up to kWakeFanOut more before it claims a chunk, because a futex wake of many threads costs the
// waker about the sum of their wake-ups (in a virtual machine each is a cross-processor
// interrupt). The figures behind these choices are in bench/README.md ("The launcher"). While a
// hold is open
// (pfxHoldWorkersAwake: a run of short dependent launches, such as the pressure solve's
// V-cycles) nobody sleeps: waiting threads yield their core between looks, and launches down to
// a few microseconds of work use the pool.
//
// A claim reads only the range words, and the job is published before them, so a worker that
// was slow to notice a launch can never run a chunk of a launch that has ended: when a launch
// ends every range is empty, so a late claim either takes a chunk of the launch now running (the
// job it then reads is that launch's) or finds none.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cuda/pfx_cuda.h"

namespace pfx_launch {

namespace {

// Launches whose blocks take less than this much work in all (as measured at the launch site)
// run on the caller: below it, waking the workers and waiting for them costs about as much as
// they save (bench_launch's crossover of the copy kernel, bench/README.md); a wrong guess either
// way costs at most a few tens of microseconds.
constexpr long long kInlineNs = 50000;
// The same threshold while a hold keeps the workers awake (pfxHoldWorkersAwake) and none has
// gone to sleep, when a launch costs only a little more than its share of the work (the
// pressure solve's figures for other values: bench/README.md).
constexpr long long kAwakeInlineNs = 8000;
// The work of one chunk once a launch site's block cost is known: large enough that the claim
// (one contended atomic) is lost in it, small enough that a descheduled worker holds
// back little. Without a measurement, each worker gets kChunksPerWorker chunks.
constexpr double kChunkNs = 30000.0;
constexpr long long kChunksPerWorker = 8;
constexpr long long kMaxChunks = 1ll << 30;  // the count of run chunks is a 32-bit futex word
// How long an idle worker spins looking for the next launch, and how long the caller spins
// waiting for the last chunks; then how long each goes on looking, yielding its core between
// looks, before it sleeps (see the file's comment and bench/README.md).
constexpr int64_t kWorkerSpinNs = 10000;
constexpr int64_t kCallerSpinNs = 5000;
constexpr int64_t kWorkerLookNs = 100000;
constexpr int64_t kCallerLookNs = 200000;
constexpr int kMaxWorkers = 1024;
constexpr int kWakeFanOut = 2;  // sleepers each waker wakes (see the file's comment)

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void cpuRelax() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(PFX_NO_X86)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Launch depth of this thread: > 0 while it runs blocks (a worker always), so that a launch
// made from inside a kernel runs right there instead of waiting for the launch it is part of.
thread_local int t_depth = 0;

struct Worker {
    pthread_t thread{};
    int index = 0;      // 1, 2, ... (0 is the caller)
    uint32_t seen = 0;  // the last launch generation it has looked at
    std::atomic<bool> stop{false};
};

struct Pool {
    std::mutex mutex;              // one launch at a time (one stream); guards the fields up to job
    std::vector<Worker*> workers;  // the threads beside the caller
    int requested = 0;             // pfxSetWorkerCount; 0 = the default
    int defaultCount = 0;          // PFX_WORKERS or the processors available; 0 = not yet read
    bool stopped = false;          // after shutdown every launch runs on its caller

    // The running launch: written by the caller before the ranges publish it, read by a
    // thread only once it holds a claim.
    Job job{};
    long long chunk = 1, chunks = 0;
    std::atomic<int> participants{1};  // read by claims without a claim held: may be stale

    // Participant k's unclaimed chunks [begin, end) of the running launch, packed as
    // begin << 32 | end (chunks < 2^30); empty between launches. One cache line each.
    struct alignas(64) Range {
        std::atomic<uint64_t> word{0};
    };
    Range ranges[kMaxWorkers];
    alignas(64) std::atomic<uint32_t> finished{0};  // chunks run; the caller sleeps on it
    std::atomic<uint32_t> callerSleeping{0};
    alignas(64) std::atomic<uint32_t> generation{0};  // one step per launch; workers sleep on it
    std::atomic<int> sleepers{0};
    std::atomic<int> relayWakes{0};         // sleepers the woken workers are still to wake
    alignas(64) std::atomic<int> holds{0};  // open pfxHoldWorkersAwake holds: workers do not sleep

    // Test hooks.
    std::atomic<int> delayWorker{0}, delayMicros{0};
    std::atomic<long long> inlineNs{-1};
};

Pool& pool();

// Wakes `count` sleepers of the pool: kWakeFanOut at once, the rest by the relay (relayWake).
void wakeSleepers(Pool& p, int count) {
    const int now = std::min(count, kWakeFanOut);
    p.relayWakes.store(count - now, std::memory_order_seq_cst);
    if (now > 0) futexWake(&p.generation, now);
}

// Called by a worker that a wake-up took out of its sleep: it passes the wake-up on to up to
// kWakeFanOut of the sleepers still to wake.
void relayWake(Pool& p) {
    int left = p.relayWakes.load(std::memory_order_acquire);
    while (left > 0) {
        const int take = std::min(left, kWakeFanOut);
        if (p.relayWakes.compare_exchange_weak(left, left - take, std::memory_order_acq_rel)) {
            futexWake(&p.generation, take);
            return;
        }
    }
}

// ------------------------------------------------------------------------------ worker count

// min(quota / period) over the cgroup CPU limits that apply to this process; 0 when none.
double cgroupCpuLimit() {
    double best = 0.0;
    auto consider = [&best](double quota, double period) {
        if (quota > 0 && period > 0 && (best == 0.0 || quota / period < best)) best = quota / period;
    };
    // Walks from dir up to root, reading each level's limit.
    auto walk = [](std::string root, std::string path, auto&& read) {
        for (;;) {
            read(root + path);
            if (path.empty() || path == "/") break;
            const size_t cut = path.find_last_of('/');
            path = cut == std::string::npos ? std::string() : path.substr(0, cut);
        }
    };
    std::ifstream cg("/proc/self/cgroup");
    std::string line;
    while (std::getline(cg, line)) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (controllers.empty()) {  // cgroup v2: cpu.max holds "quota period" or "max period"
            walk("/sys/fs/cgroup", path, [&](const std::string& dir) {
                std::ifstream f(dir + "/cpu.max");
                std::string quota;
                double period = 0;
                if (f >> quota >> period && quota != "max") consider(std::atof(quota.c_str()), period);
            });
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {  // cgroup v1
            for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
                walk(mount, path, [&](const std::string& dir) {
                    std::ifstream q(dir + "/cpu.cfs_quota_us"), p(dir + "/cpu.cfs_period_us");
                    double quota = 0, period = 0;
                    if (q >> quota && p >> period) consider(quota, period);
                });
        }
    }
    return best;
}

int processorsAvailable() {
    int count = 0;
    for (int size = 1024; size <= 1 << 16 && count == 0; size *= 4) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) count = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (count == 0 && errno != EINVAL) break;
    }
    if (count <= 0) count = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const double limit = cgroupCpuLimit();
    if (limit > 0) count = std::min(count, std::max(1, static_cast<int>(std::ceil(limit - 1e-9))));
    return std::clamp(count, 1, kMaxWorkers);
}

int defaultWorkerCount() {
    if (const char* e = std::getenv("PFX_WORKERS"); e && *e) {
        char* end = nullptr;
        const long n = std::strtol(e, &end, 10);
        if (end && *end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, kMaxWorkers));
    }
    return processorsAvailable();
}

// The worker count in force (caller included). Pool mutex held.
int workerCountLocked(Pool& p) {
    if (p.requested > 0) return p.requested;
    if (p.defaultCount == 0) p.defaultCount = defaultWorkerCount();
    return p.defaultCount;
}

// ------------------------------------------------------------------------------ running chunks

constexpr uint64_t packRange(long long begin, long long end) {
    return static_cast<uint64_t>(begin) << 32 | static_cast<uint64_t>(end);
}

// Claims the front chunk of range k (its owner) or its back chunk (a thief); -1 when empty.
long long claim(Pool& p, int k, bool front) {
    std::atomic<uint64_t>& word = p.ranges[k].word;
    uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
        const long long begin = static_cast<long long>(w >> 32),
                        end = static_cast<long long>(w & 0xffffffffu);
        if (begin >= end) return -1;
        const uint64_t next = front ? packRange(begin + 1, end) : packRange(begin, end - 1);
        if (word.compare_exchange_weak(w, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return front ? begin : end - 1;
    }
}

// The next chunk for participant `index`: its own range first, then the others' in turn from
// the one after it; -1 when every range is empty.
long long nextChunk(Pool& p, int index) {
    const long long own = claim(p, index, true);
    if (own >= 0) return own;
    const int n = std::max(p.participants.load(std::memory_order_relaxed), index + 1);
    for (int step = 1; step < n; ++step) {
        const long long c = claim(p, (index + step) % n, false);
        if (c >= 0) return c;
    }
    return -1;
}

// Claims and runs chunks of the running launch until none is left. The caller (index 0) passes
// ns and blocksRun to measure its own chunks.
void participate(Pool& p, int index, double* ns, long long* blocksRun) {
    long long c = nextChunk(p, index);
    if (c < 0) return;
    const Job job = p.job;
    const long long chunk = p.chunk, chunks = p.chunks;
    bool delay = index != 0 && index == p.delayWorker.load(std::memory_order_relaxed);
    uint32_t ran = 0;
    do {
        const long long first = c * chunk, last = std::min(first + chunk, job.blocks);
        if (delay) {  // test hook: descheduled in the middle of a chunk
            job.run(job, first, first + 1);
            std::this_thread::sleep_for(
                std::chrono::microseconds(p.delayMicros.load(std::memory_order_relaxed)));
            job.run(job, first + 1, last);
            delay = false;
        } else if (ns) {
            const int64_t t0 = nowNs();
            job.run(job, first, last);
            *ns += static_cast<double>(nowNs() - t0);
            *blocksRun += last - first;
        } else {
            job.run(job, first, last);
        }
        ++ran;
        c = nextChunk(p, index);
    } while (c >= 0);
    // After this add the launch may end at once: nothing of the job is touched any more.
    const uint32_t total = p.finished.fetch_add(ran, std::memory_order_seq_cst) + ran;
    if (total == static_cast<uint32_t>(chunks) && p.callerSleeping.load(std::memory_order_seq_cst))
        futexWake(&p.finished, 1);
}

// A worker's wait for the next launch: false when it is told to stop.
// Past its spin it yields the core between looks (sched_yield: a process that wants the core
// runs, else the worker goes on at once), until kWorkerLookNs have passed or, while a hold is
// open, for as long as the hold; a hold that opens while it sleeps wakes it (the hold steps the
// generation, see pfxHoldWorkersAwake).
bool waitForLaunch(Pool& p, Worker& self) {
    for (;;) {
        const int64_t start = nowNs(), spinUntil = start + kWorkerSpinNs, lookUntil = start + kWorkerLookNs;
        for (unsigned int i = 1;; ++i) {
            if (p.generation.load(std::memory_order_acquire) != self.seen) return !self.stop.load();
            if ((i & 63) == 0) {
                if (self.stop.load(std::memory_order_relaxed)) return false;
                if (const int64_t now = nowNs(); now > spinUntil) {
                    if (now > lookUntil && p.holds.load(std::memory_order_relaxed) == 0) break;
                    sched_yield();
                }
            }
            cpuRelax();
        }
        p.sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (p.generation.load(std::memory_order_seq_cst) == self.seen && !self.stop.load() &&
            p.holds.load(std::memory_order_seq_cst) == 0)
            futexWait(&p.generation, self.seen);
        p.sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (self.stop.load()) return false;
        if (p.generation.load(std::memory_order_acquire) != self.seen) {
            relayWake(p);
            return true;
        }
    }
}

void* workerMain(void* arg) {
    Worker& self = *static_cast<Worker*>(arg);
    Pool& p = pool();
    t_depth = 1;
    while (waitForLaunch(p, self)) {
        self.seen = p.generation.load(std::memory_order_acquire);
        participate(p, self.index, nullptr, nullptr);
    }
    return nullptr;
}

// Stops and joins the workers from index `keep` on. Pool mutex held, no launch running.
void stopWorkers(Pool& p, size_t keep) {
    if (p.workers.size() <= keep) return;
    for (size_t w = keep; w < p.workers.size(); ++w) p.workers[w]->stop.store(true);
    p.generation.fetch_add(1, std::memory_order_seq_cst);
    futexWake(&p.generation, INT32_MAX);
    for (size_t w = keep; w < p.workers.size(); ++w) {
        pthread_join(p.workers[w]->thread, nullptr);
        delete p.workers[w];
    }
    p.workers.resize(keep);
}

// Makes the pool hold exactly n workers (fewer when threads cannot be had). Pool mutex held.
void resizeWorkers(Pool& p, size_t n) {
    stopWorkers(p, n);
    if (p.workers.size() >= n) return;
    // Workers take no signals: the host's handlers run on its own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (p.workers.size() < n) {
        auto* w = new Worker;
        w->index = static_cast<int>(p.workers.size()) + 1;
        w->seen = p.generation.load();
        if (pthread_create(&w->thread, nullptr, &workerMain, w) != 0) {
            delete w;
            break;
        }
        char name[16];
        std::snprintf(name, sizeof name, "pfx-worker-%d", w->index);
        pthread_setname_np(w->thread, name);
        p.workers.push_back(w);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

float siteNs(const Site& site) {
    const unsigned int bits = __atomic_load_n(&site.nsPerBlockBits, __ATOMIC_RELAXED);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Folds one measurement of a block's cost into the site's running figure.
void measured(Site& site, double ns, long long blocks) {
    if (blocks <= 0) return;
    const float sample = static_cast<float>(ns / static_cast<double>(blocks));
    const float old = siteNs(site);
    const float v = old > 0.0f ? 0.75f * old + 0.25f * sample : std::max(sample, 1e-3f);
    unsigned int bits;
    std::memcpy(&bits, &v, sizeof bits);
    __atomic_store_n(&site.nsPerBlockBits, bits, __ATOMIC_RELAXED);
}

void runInline(const Job& job, Site& site) {
    const int depth = t_depth;
    t_depth = depth + 1;
    const int64_t t0 = nowNs();
    job.run(job, 0, job.blocks);
    measured(site, static_cast<double>(nowNs() - t0), job.blocks);
    t_depth = depth;
}

// ------------------------------------------------------------------------------ lifetime

bool g_forkLocked = false;

Pool& pool() {
    // Never destroyed (launches may come from other libraries' destructors at exit, and then run
    // on their caller); the workers are joined by the Shutdown object below.
    static Pool* const p = [] {
        auto* pl = new Pool;
        // A forked child has none of the parent's workers: it forgets them and starts its own.
        pthread_atfork(
            [] {
                if (t_depth == 0) {
                    pool().mutex.lock();
                    g_forkLocked = true;
                }
            },
            [] {
                if (g_forkLocked) pool().mutex.unlock();
                g_forkLocked = false;
            },
            [] {
                Pool& q = pool();
                q.workers.clear();  // their threads do not exist here
                q.sleepers.store(0);
                q.holds.store(0);  // the threads that held them do not exist here either
                for (auto& r : q.ranges) r.word.store(0);
                q.callerSleeping.store(0);
                if (g_forkLocked) q.mutex.unlock();
                g_forkLocked = false;
            });
        return pl;
    }();
    return *p;
}

// Joins the workers when the process exits or the library is unloaded, so that no worker is
// left running (or waiting in) code that goes away.
struct Shutdown {
    ~Shutdown() {
        if (t_depth > 0) return;  // exit from inside a kernel: the launch holds the pool
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.stopped = true;
        stopWorkers(p, 0);
    }
} g_shutdown;

}  // namespace

// ------------------------------------------------------------------------------ launches

void runJob(const Job& job, Site& site) {
    if (job.blocks <= 0) return;
    if (t_depth > 0) {  // a launch from inside a kernel: runs here, now
        runInline(job, site);
        return;
    }
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    const int workers = p.stopped ? 1 : workerCountLocked(p);
    const long long inlineBelow = p.inlineNs.load(std::memory_order_relaxed);
    const bool held = p.holds.load(std::memory_order_relaxed) > 0;
    const bool awake = held && p.sleepers.load(std::memory_order_relaxed) == 0;
    const double threshold = static_cast<double>(inlineBelow >= 0 ? inlineBelow
                                                 : awake          ? kAwakeInlineNs
                                                                  : kInlineNs);
    const double est = siteNs(site);
    if (workers <= 1 || job.blocks == 1 || (est > 0.0 && est * static_cast<double>(job.blocks) < threshold)) {
        runInline(job, site);
        return;
    }
    resizeWorkers(p, static_cast<size_t>(workers - 1));
    const long long participants = static_cast<long long>(p.workers.size()) + 1;
    if (participants <= 1) {
        runInline(job, site);
        return;
    }
    long long chunk = (job.blocks + participants * kChunksPerWorker - 1) / (participants * kChunksPerWorker);
    if (est > 0.0) chunk = std::min(chunk, std::max(1ll, static_cast<long long>(kChunkNs / est)));
    chunk = std::max({chunk, 1ll, (job.blocks + kMaxChunks - 1) / kMaxChunks});
    const long long chunks = (job.blocks + chunk - 1) / chunk;

    p.job = job;
    p.chunk = chunk;
    p.chunks = chunks;
    p.participants.store(static_cast<int>(participants), std::memory_order_relaxed);
    p.finished.store(0, std::memory_order_relaxed);
    for (long long k = 0; k < participants; ++k)
        p.ranges[k].word.store(packRange(k * chunks / participants, (k + 1) * chunks / participants),
                               std::memory_order_release);
    p.generation.fetch_add(1, std::memory_order_seq_cst);
    if (const int sleeping = p.sleepers.load(std::memory_order_seq_cst); sleeping > 0)
        wakeSleepers(p, static_cast<int>(std::min<long long>(std::min(chunks, participants) - 1, sleeping)));

    double ns = 0.0;
    long long blocksRun = 0;
    t_depth = 1;
    participate(p, 0, &ns, &blocksRun);
    t_depth = 0;
    measured(site, ns, blocksRun);

    // The last chunks: spin a little, look on yielding the core between looks, then sleep until
    // the thread that runs the last one wakes us (under a hold, look on until then).
    const auto all = static_cast<uint32_t>(chunks);
    if (p.finished.load(std::memory_order_acquire) != all) {
        const int64_t start = nowNs(), spinUntil = start + kCallerSpinNs, lookUntil = start + kCallerLookNs;
        unsigned int i = 1;
        while (p.finished.load(std::memory_order_acquire) != all) {
            if ((i++ & 63) == 0) {
                const int64_t now = nowNs();
                if (now <= spinUntil) continue;
                if (held || now <= lookUntil) {
                    sched_yield();
                    continue;
                }
                p.callerSleeping.store(1, std::memory_order_seq_cst);
                const uint32_t f = p.finished.load(std::memory_order_seq_cst);
                if (f != all) futexWait(&p.finished, f);
                continue;
            }
            cpuRelax();
        }
        p.callerSleeping.store(0, std::memory_order_relaxed);
    }
}

void setTestWorkerDelay(int worker, int micros) {
    Pool& p = pool();
    p.delayMicros.store(std::max(0, micros));
    p.delayWorker.store(micros > 0 ? worker : 0);
}

void setInlineThresholdForTest(long long nanos) {
    pool().inlineNs.store(nanos);
}

}  // namespace pfx_launch

void pfxSetWorkerCount(int n) {
    pfx_launch::Pool& p = pfx_launch::pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (n > 0) {
        p.requested = std::min(n, pfx_launch::kMaxWorkers);
    } else {
        p.requested = 0;
        p.defaultCount = 0;  // read PFX_WORKERS and the processors again
    }
}

int pfxWorkerCount() {
    pfx_launch::Pool& p = pfx_launch::pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return pfx_launch::workerCountLocked(p);
}

int pfxAvailableProcessors() {
    return pfx_launch::processorsAvailable();
}

void pfxHoldWorkersAwake(bool on) {
    pfx_launch::Pool& p = pfx_launch::pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!on) {
        if (p.holds.load() > 0) p.holds.fetch_sub(1, std::memory_order_seq_cst);
        return;
    }
    p.holds.fetch_add(1, std::memory_order_seq_cst);
    // Sleeping workers wake to spin: a step of the generation with every range empty is a
    // launch with nothing to claim (see the file's comment).
    if (const int sleeping = p.sleepers.load(std::memory_order_seq_cst); sleeping > 0) {
        p.generation.fetch_add(1, std::memory_order_seq_cst);
        pfx_launch::wakeSleepers(p, sleeping);
    }
}
