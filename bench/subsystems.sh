#!/usr/bin/env bash
# bench/subsystems.sh: every subsystem's benchmark against its target, one table.
#
#   bash bench/subsystems.sh               # 3 rounds, every benchmark
#   REPEATS=1 bash bench/subsystems.sh     # one round (a quick look; medians need 3)
#   ONLY='mesher|foam' bash bench/subsystems.sh   # the executables whose name matches
#
# Each round runs every benchmark executable once, one process at a time, in the same order
# (bench_step, then the baseline's bench_step, bench_mesher, ..., bench_cache_playback), so that
# the rounds interleave the benchmarks and a burst of load on the machine touches one round of
# each, not every round of one. An executable runs the cases of the table only, each at one thread
# and at all threads where it has both (bench/subsystems_report.py lists the cases and targets).
# The step runs as bench/baseline.sh runs it: today's dam-break step against the baseline commit's
# (built once by `BUILD_ONLY=1 bash bench/baseline.sh`), at one thread and at all.
#
# Output: a markdown table of measure, figure at one thread and at all (medians of the rounds),
# target, and the one-minute load average before each run; a case an executable lacks, or whose
# run failed, reads "n/a". The executables are built in build/normal (configured Release when the
# folder does not exist yet) with -j $JOBS (default 3). Raw JSON of every run is kept in $OUT
# (default /tmp/pfx-subsystems-<date>).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
REPEATS=${REPEATS:-3}
JOBS=${JOBS:-3}
ONLY=${ONLY:-.}
OUT=${OUT:-/tmp/pfx-subsystems-$(date -u +%Y%m%d-%H%M%S)}
build=$root/build/normal
mkdir -p "$OUT"

# The executables and the cases each one runs (Google Benchmark filters).
benches=(step mesher whitewater foam cluster substance sand_avalanche floaters voxelise render_geometry
         legacy_display cache_playback)
declare -A filter=(
    [step]='^BM_DamBreakStep/threads:(1|0)/loaded:0'
    [mesher]='^BM_SurfaceMeshDamBreak/'
    [whitewater]='^BM_WhitewaterDamBreak/'
    [foam]='^BM_FoamDamBreak/'
    [cluster]='^BM_(ClusterPass|DefFStat)/'
    [substance]='^BM_(HeatExchange|DensitySeparation|ReadMaterialMap)/'
    [sand_avalanche]='^BM_(SandStep|AvalancheSubstep)/'
    [floaters]='^BM_FloatingBodies/'
    [voxelise]='^BM_Colliders(Moving|Unchanged)'
    [render_geometry]='^BM_(DotMeshIcosahedra|LargestOceanRing)'
    [legacy_display]='^BM_LegacyDisplayColoured'
    [cache_playback]='^BM_(PlaybackEvaluation|StageParticles)/'
)
selected=()
for b in "${benches[@]}"; do [[ $b =~ $ONLY ]] && selected+=("$b"); done

# --- builds: today's executables in build/normal, the baseline's bench_step beside bench/baseline.sh's
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null || exit 1
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || echo "subsystems: warning: build/normal is configured $type, not Release" >&2
targets=()
for b in "${selected[@]}"; do targets+=("bench_$b"); done
echo "subsystems: building ${targets[*]} in build/normal (-j $JOBS)" >&2
if ! cmake --build "$build" -j "$JOBS" --target "${targets[@]}" >"$OUT/build.log" 2>&1; then
    # One at a time, so that an executable that does not build (or no longer exists) costs only its
    # own rows.
    for t in "${targets[@]}"; do
        cmake --build "$build" -j "$JOBS" --target "$t" >"$OUT/build-$t.log" 2>&1 ||
            echo "subsystems: $t did not build (its rows read n/a); log $OUT/build-$t.log" >&2
    done
fi
base_bin=""
if [[ " ${selected[*]} " == *" step "* ]]; then
    base_bin=$(BUILD_ONLY=1 JOBS=$JOBS bash "$root/bench/baseline.sh" 2>"$OUT/baseline-build.log" | tail -1)
    [ -x "$base_bin" ] || { echo "subsystems: the baseline did not build (log $OUT/baseline-build.log)" >&2; base_bin=""; }
fi

# run NAME BINARY FILTER: one benchmark process; its JSON in $OUT/NAME.json, the load before it in
# $OUT/NAME.load. A failed run is reported and leaves its rows n/a.
run() {
    local name=$1 bin=$2 filt=$3
    [ -x "$bin" ] || return 0
    cut -d' ' -f1 /proc/loadavg >"$OUT/$name.load"
    echo "  $name (load $(cat "$OUT/$name.load"))" >&2
    "$bin" --benchmark_filter="$filt" --benchmark_format=json >"$OUT/$name.json" 2>"$OUT/$name.err" ||
        { echo "subsystems: $name failed (exit $?); see $OUT/$name.err" >&2; tail -5 "$OUT/$name.err" >&2; }
}

{
    echo "commit: $(git -C "$root" rev-parse --short=7 HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!bench/README.md' || echo ' (with local changes)')"
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$OUT/header.txt"

for r in $(seq 1 "$REPEATS"); do
    echo "round $r of $REPEATS" >&2
    for b in "${selected[@]}"; do
        run "$b-r$r" "$build/bench/bench_$b" "${filter[$b]}"
        if [ "$b" = step ] && [ -n "$base_bin" ]; then
            run "baseline-r$r" "$base_bin" '^BM_DamBreakStep/threads:(1|0)/'
        fi
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/header.txt"

python3 "$root/bench/subsystems_report.py" "$OUT" "$REPEATS" "$(nproc)"
echo "(raw runs in $OUT)" >&2
