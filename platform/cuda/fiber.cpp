// Cooperative fibers for the threads of one block, so that __syncthreads() can wait.
//
// A _SYNC launch (launch.h) hands each block to runBlockFibers on the worker thread that runs
// the block. Every thread of the block becomes a fiber with its own small stack; the scheduler
// resumes the live fibers round-robin, each running until it reaches a barrier or returns. After
// one pass every live fiber waits at the same barrier (threads that returned count as arrived),
// so the next pass releases them: exactly the barrier of a GPU block.
//
// The stacks are allocated once per worker thread, on first use, and reused by every later
// block; each has a guard page below it. The switch is a few instructions on x86-64 (the
// callee-saved registers and the floating-point control words); other machines, and builds with
// the x86 paths off (PFX_X86_PATHS=OFF), use ucontext.
// Under AddressSanitizer the switches are announced to it, and a reused stack is unpoisoned.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define PFX_FIBER_ASAN 1
#else
#define PFX_FIBER_ASAN 0
#endif

#if defined(__x86_64__) && !defined(PFX_NO_X86)
#define PFX_FIBER_ASM 1
#else
#define PFX_FIBER_ASM 0
#include <ucontext.h>
#endif

namespace {

#if PFX_FIBER_ASAN
constexpr size_t kStackSize = 512 * 1024;  // instrumented frames are much larger
#else
constexpr size_t kStackSize = 64 * 1024;
#endif

#if PFX_FIBER_ASM
// pfx_fiber_switch_(save, to): saves the callee-saved state on the current stack, stores the
// stack pointer in *save, and resumes the context whose stack pointer is `to`.
// pfx_fiber_start_: first frame of a new fiber; calls r13(r12) and never returns.
asm(R"(
    .text
    .p2align 4
    .globl pfx_fiber_switch_
    .hidden pfx_fiber_switch_
    .type pfx_fiber_switch_, @function
pfx_fiber_switch_:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size pfx_fiber_switch_, .-pfx_fiber_switch_

    .p2align 4
    .globl pfx_fiber_start_
    .hidden pfx_fiber_start_
    .type pfx_fiber_start_, @function
pfx_fiber_start_:
    movq %r12, %rdi
    callq *%r13
    ud2
    .size pfx_fiber_start_, .-pfx_fiber_start_
)");
extern "C" void pfx_fiber_switch_(void** save, void* to);
extern "C" void pfx_fiber_start_();
#endif

struct Fiber {
    char* stackLow = nullptr;  // usable stack [stackLow, stackLow + kStackSize)
    bool done = false;
    unsigned int tid = 0;
#if PFX_FIBER_ASM
    void* sp = nullptr;
#else
    ucontext_t context;
#endif
#if PFX_FIBER_ASAN
    void* fakeStack = nullptr;
#endif
};

struct Scheduler {
    std::vector<Fiber*> fibers;
    bool active = false;
    unsigned int current = 0;
    void (*entry)(void*, unsigned int) = nullptr;
    void* ctx = nullptr;
#if PFX_FIBER_ASM
    void* sp = nullptr;
#else
    ucontext_t context;
#endif
#if PFX_FIBER_ASAN
    const void* stackBottom = nullptr;
    size_t stackSize = 0;
    void* fakeStack = nullptr;
#endif

    ~Scheduler() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        for (Fiber* f : fibers) {
            munmap(f->stackLow - page, kStackSize + page);
            delete f;
        }
    }
};

thread_local Scheduler t_sched;

// Grows the fiber table to n fibers; false when stacks cannot be had.
bool ensureFibers(Scheduler& s, unsigned int n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    while (s.fibers.size() < n) {
        void* m = mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) return false;
        mprotect(m, page, PROT_NONE);  // guard page: an overflow faults instead of corrupting
        auto* f = new Fiber;
        f->stackLow = static_cast<char*>(m) + page;
        s.fibers.push_back(f);
    }
    return true;
}

[[noreturn]] void fiberMain(Fiber* f) {
    Scheduler& s = t_sched;
#if PFX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s.stackBottom, &s.stackSize);
#endif
    s.entry(s.ctx, f->tid);
    f->done = true;
#if PFX_FIBER_ASAN
    __sanitizer_start_switch_fiber(nullptr, s.stackBottom, s.stackSize);  // this fiber ends
#endif
#if PFX_FIBER_ASM
    pfx_fiber_switch_(&f->sp, s.sp);
#else
    setcontext(&s.context);
#endif
    __builtin_trap();  // a finished fiber is never resumed
}

#if !PFX_FIBER_ASM
void ucontextEntry(unsigned int hi, unsigned int lo) {
    fiberMain(reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

void prepare(Scheduler& s, Fiber* f) {
#if PFX_FIBER_ASAN
    __asan_unpoison_memory_region(f->stackLow, kStackSize);
#endif
    f->done = false;
#if PFX_FIBER_ASM
    auto* top = reinterpret_cast<uint64_t*>(f->stackLow + kStackSize);  // 16-byte aligned
    uint32_t mxcsr;
    uint16_t fpcw;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpcw));
    top[-1] = reinterpret_cast<uint64_t>(&pfx_fiber_start_);  // return address of the switch
    top[-2] = 0;                                              // rbp
    top[-3] = 0;                                              // rbx
    top[-4] = reinterpret_cast<uint64_t>(f);                  // r12: argument
    top[-5] = reinterpret_cast<uint64_t>(&fiberMain);         // r13: function
    top[-6] = 0;                                              // r14
    top[-7] = 0;                                              // r15
    top[-8] = static_cast<uint64_t>(mxcsr) | (static_cast<uint64_t>(fpcw) << 32);
    f->sp = &top[-8];
    (void)s;
#else
    getcontext(&f->context);
    f->context.uc_stack.ss_sp = f->stackLow;
    f->context.uc_stack.ss_size = kStackSize;
    f->context.uc_link = &s.context;
    const auto bits = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->context, reinterpret_cast<void (*)()>(&ucontextEntry), 2,
                static_cast<unsigned int>(bits >> 32), static_cast<unsigned int>(bits));
#endif
}

// Scheduler -> fiber f, until it reaches a barrier or ends.
void resume(Scheduler& s, Fiber* f) {
#if PFX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&s.fakeStack, f->stackLow, kStackSize);
#endif
#if PFX_FIBER_ASM
    pfx_fiber_switch_(&s.sp, f->sp);
#else
    swapcontext(&s.context, &f->context);
#endif
#if PFX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(s.fakeStack, nullptr, nullptr);
#endif
}

}  // namespace

namespace pfx_launch {

void runBlockFibers(unsigned int nthreads, void (*entry)(void*, unsigned int), void* ctx) {
    Scheduler& s = t_sched;
    if (s.active) {
        std::fprintf(stderr, "pfx: a _SYNC kernel launch was started from inside a kernel\n");
        std::abort();
    }
    if (!ensureFibers(s, nthreads)) {
        pfx_sim::fail(cudaErrorLaunchOutOfResources);
        return;
    }
    s.entry = entry;
    s.ctx = ctx;
    for (unsigned int t = 0; t < nthreads; ++t) {
        s.fibers[t]->tid = t;
        prepare(s, s.fibers[t]);
    }
    s.active = true;
    unsigned int live = nthreads;
    while (live > 0) {
        for (unsigned int t = 0; t < nthreads; ++t) {
            Fiber* f = s.fibers[t];
            if (f->done) continue;
            s.current = t;
            resume(s, f);
            if (f->done) --live;
        }
    }
    s.active = false;
}

}  // namespace pfx_launch

void pfxFiberBarrier() {
    Scheduler& s = t_sched;
    if (!s.active) {
        std::fprintf(stderr,
                     "pfx: __syncthreads() was called by a kernel that was not launched with "
                     "PFX_LAUNCH_1D_SYNC; kernels with barriers need the fiber launcher "
                     "(platform/cuda/launch.h)\n");
        std::abort();
    }
    Fiber* f = s.fibers[s.current];
#if PFX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&f->fakeStack, s.stackBottom, s.stackSize);
#endif
#if PFX_FIBER_ASM
    pfx_fiber_switch_(&f->sp, s.sp);
#else
    swapcontext(&f->context, &s.context);
#endif
#if PFX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(f->fakeStack, &s.stackBottom, &s.stackSize);
#endif
}
