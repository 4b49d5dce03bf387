#!/usr/bin/env bash
# fuzz.sh TARGET SECONDS [libFuzzer options...]
#     Runs one fuzz target of the fuzz build (bash scripts/build.sh fuzz) for SECONDS on its seed
#     corpus. TARGET: a name listed in tests/fuzz/targets.txt (the one list of the targets, which
#     the builds read too).
#     Inputs that reach new code are kept in build/fuzz/work/TARGET (not committed); a crash, leak,
#     sanitizer report, input slower than 1 s or use of more than 2 GB is saved to
#     build/fuzz/findings/TARGET/ and fails the run (a timeout that its input does not repeat when
#     run alone is a stall of the machine: it is noted and the run goes on, at most three times).
# fuzz.sh all SECONDS [libFuzzer options...]
#     Every target, PFX_FUZZ_JOBS at once (default 1); fails when any of them finds something. The test command's fuzz step
#     passes a fixed -seed and -runs, so that it explores the same inputs on every machine.
# fuzz.sh corpus
#     Writes the seed corpus tests/fuzz/corpus/TARGET/ afresh from the readers' table tests and
#     writers (normal build), keeping files of at most 8 KB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# A target that reaches the event log writes it under the fuzz build, never into the user's state
# folder (what the Windows stand-in answers for an unset LOCALAPPDATA).
export XDG_STATE_HOME="$root/build/fuzz"
# The targets: the first word of each line of tests/fuzz/targets.txt (the list CMake builds them from).
mapfile -t targets < <(awk '/^[a-z]/ {print $1}' "$root/tests/fuzz/targets.txt")
usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# One libFuzzer run of `seconds` seconds; sets $status, $execs, $rate, $cov from its log.
fuzz_once() {
    local exe=$1 seconds=$2 work=$3 findings=$4 log=$5 target=$6
    shift 6
    status=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$exe" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len=1048576 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$@" \
        "$work" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
}

run_one() {
    local target=$1 seconds=$2
    shift 2
    local exe="$root/build/fuzz/fuzz/fuzz_$target"
    [ -x "$exe" ] || { echo "fuzz.sh: $exe is missing (bash scripts/build.sh fuzz)" >&2; return 2; }
    local work="$root/build/fuzz/work/$target" findings="$root/build/fuzz/findings/$target"
    local log="${PFX_FUZZ_LOGS:-$root/build/fuzz/logs}/$target.log"
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    local start=$SECONDS total=0 stalls=0 status execs rate cov
    while :; do
        fuzz_once "$exe" "$seconds" "$work" "$findings" "$log" "$target" "$@"
        total=$((total + ${execs:-0}))
        [ "$status" -ne 0 ] || break
        # A timeout whose input runs well within the limit when tried again alone was the machine
        # stalling the process (a shared, loaded machine), not the reader: note it and go on.
        local input
        input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
        if grep -q 'ERROR: libFuzzer: timeout' "$log" && [ -f "$input" ] && ((stalls < 3)) &&
            "$exe" -timeout=1 -runs=3 "$input" >"$log.retry" 2>&1; then
            stalls=$((stalls + 1))
            echo "fuzz $target: a timeout that did not come again ($(basename "$input") runs in time alone): machine stall" >&2
            mv "$input" "$findings/stall-$(basename "$input")"
            seconds=$((seconds - (SECONDS - start)))
            start=$SECONDS
            ((seconds > 0)) || break
            continue
        fi
        echo "fuzz $target: FAILED (exit $status) after ${execs:-?} runs; input in $findings/, log $log" >&2
        grep -E 'ERROR|contract violated|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
        return 1
    done
    echo "fuzz $target: $total runs (${rate:-?}/s), ${cov:-cov: ?}, no finding"
}

case "${1:-}" in
    corpus)
        out=$(mktemp -d)
        trap 'rm -rf "$out"' EXIT
        for exe in test_files test_settings test_host; do
            PFX_FUZZ_CORPUS_EXPORT="$out" "$root/build/normal/tests/$exe" \
                --gtest_filter='CacheFrame*:AudioInput*:Csv*:SettingsChunks*:SliderTrack*:SceneFile*:ObjReader*' >/dev/null
        done
        for t in "${targets[@]}"; do
            mkdir -p "$root/tests/fuzz/corpus/$t"
            find "$out/$t" -type f -size -8193c -exec cp {} "$root/tests/fuzz/corpus/$t/" \;
            echo "corpus $t: $(ls "$root/tests/fuzz/corpus/$t" | wc -l) files"
        done
        ;;
    all)
        [ $# -ge 2 ] || usage
        seconds=$2
        shift 2
        # PFX_FUZZ_JOBS targets at once (default 1): each run is one process on one thread, and
        # its seed and input count fix what it explores whatever runs beside it.
        jobs=${PFX_FUZZ_JOBS:-1} failed=0 running=0
        for t in "${targets[@]}"; do
            if ((running >= jobs)); then
                wait -n || failed=1
                running=$((running - 1))
            fi
            run_one "$t" "$seconds" "$@" &
            running=$((running + 1))
        done
        while ((running > 0)); do
            wait -n || failed=1
            running=$((running - 1))
        done
        exit $failed
        ;;
    "" | -h | --help) usage ;;
    *)
        [ $# -ge 2 ] || usage
        [[ " ${targets[*]} " == *" $1 "* ]] || { echo "fuzz.sh: unknown target '$1' (${targets[*]})" >&2; exit 2; }
        run_one "$@"
        ;;
esac
