#!/usr/bin/env bash
# bench/baseline.sh: the step as it was at commit ee81f36 (before the speed round) against the step of this tree,
# side by side (same machine, same run window, interleaved runs).
#
#   bash bench/baseline.sh            # 3 rounds of (baseline, today) at one thread and at all
#   REPEATS=5 bash bench/baseline.sh  # more rounds
#   SIZES=1 bash bench/baseline.sh    # also today's size sweep (32^3 .. 256x128x128, one thread
#                                     # and all) and the memory table
#   BUILD_ONLY=1 bash bench/baseline.sh  # builds the baseline only, prints its bench_step's path
#
# The baseline is commit $BASE (default ee81f36: OpenMP launcher, 60 Jacobi sweeps), extracted
# with `git archive` into $BASELINE_DIR (default /tmp/pfx-baseline-<commit>, outside the repo)
# and built there once (Release, its bench_step target only; ccache when the machine has it).
# Today's bench_step and bench_memory_yardstick are built in build/normal (configured Release
# when the folder does not exist yet). Builds use -j $JOBS (default 3).
#
# Each round runs, one process each: baseline at 1 thread, today at 1 thread, baseline at all
# threads, today at all threads. The baseline's threads:0 is omp_get_num_procs() OpenMP threads,
# today's threads:0 the launcher's pfxAvailableProcessors() workers. The copy yardstick
# (BM_CopyLauncher, one thread and all) runs once after the rounds for the byte fraction.
#
# Output: markdown tables (medians over the rounds, each round's figures beside them), ready to
# paste into bench/README.md. Raw JSON of every run is kept in $OUT (default
# $BASELINE_DIR/runs-<date>).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BASE=${BASE:-ee81f36}
REPEATS=${REPEATS:-3}
JOBS=${JOBS:-3}
SIZES=${SIZES:-0}
base_sha=$(git -C "$root" rev-parse --short=7 "$BASE^{commit}")
BASELINE_DIR=${BASELINE_DIR:-/tmp/pfx-baseline-$base_sha}
OUT=${OUT:-$BASELINE_DIR/runs-$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$BASELINE_DIR" "$OUT"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# --- the baseline build (once per commit)
base_bin=$BASELINE_DIR/build/bench/bench_step
if [ ! -x "$base_bin" ] || [ "$(cat "$BASELINE_DIR/commit" 2>/dev/null)" != "$base_sha" ]; then
    echo "baseline: building bench_step of $base_sha in $BASELINE_DIR" >&2
    rm -rf "$BASELINE_DIR/src"
    mkdir -p "$BASELINE_DIR/src"
    git -C "$root" archive "$base_sha" | tar -x -C "$BASELINE_DIR/src"
    CCACHE_BASEDIR="$BASELINE_DIR/src" CCACHE_NOHASHDIR=1 \
        cmake -S "$BASELINE_DIR/src" -B "$BASELINE_DIR/build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
    CCACHE_BASEDIR="$BASELINE_DIR/src" CCACHE_NOHASHDIR=1 \
        cmake --build "$BASELINE_DIR/build" -j "$JOBS" --target bench_step >"$BASELINE_DIR/build.log" 2>&1 ||
        { tail -30 "$BASELINE_DIR/build.log" >&2; exit 1; }
    echo "$base_sha" >"$BASELINE_DIR/commit"
fi

# BUILD_ONLY=1: the baseline build only; prints the path of its bench_step (bench/subsystems.sh).
if [ "${BUILD_ONLY:-0}" = 1 ]; then
    rmdir "$OUT" 2>/dev/null || true
    echo "$base_bin"
    exit 0
fi

# --- today's build
if [ ! -f "$root/build/normal/CMakeCache.txt" ]; then
    CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 \
        cmake -S "$root" -B "$root/build/normal" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 \
    cmake --build "$root/build/normal" -j "$JOBS" --target bench_step bench_memory_yardstick >"$OUT/build.log" 2>&1 ||
    { tail -30 "$OUT/build.log" >&2; exit 1; }
today_bin=$root/build/normal/bench/bench_step
yard_bin=$root/build/normal/bench/bench_memory_yardstick

# Runs one benchmark process: run NAME BINARY FILTER [extra args].
run() {
    local name=$1 bin=$2 filter=$3
    shift 3
    echo "  $name ($(uptime | sed 's/.*load average: //'))" >&2
    "$bin" --benchmark_filter="$filter" --benchmark_format=json "$@" >"$OUT/$name.json" 2>"$OUT/$name.err" ||
        { cat "$OUT/$name.err" >&2; exit 1; }
}

{
    echo "commit today: $(git -C "$root" rev-parse --short=7 HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!bench/README.md' || echo ' (with local changes)')"
    echo "baseline: $base_sha"
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
    echo "load before: $(uptime | sed 's/.*load average: //')"
} >"$OUT/header.txt"

for r in $(seq 1 "$REPEATS"); do
    echo "round $r of $REPEATS" >&2
    for t in 1 0; do
        run "base-t$t-r$r" "$base_bin" "^BM_DamBreakStep/threads:$t/"
        run "today-t$t-r$r" "$today_bin" "^BM_DamBreakStep/threads:$t/loaded:0"
    done
done
run yardstick "$yard_bin" '^BM_CopyLauncher/threads:(1|0)/loaded:0' --benchmark_repetitions=3
if [ "$SIZES" = 1 ]; then
    echo "size sweep" >&2
    run sizes "$today_bin" '^BM_DamBreakSize/'
fi
echo "load after: $(uptime | sed 's/.*load average: //')" >>"$OUT/header.txt"

python3 "$root/bench/baseline_report.py" "$OUT" "$REPEATS"
echo "(raw runs in $OUT)" >&2
