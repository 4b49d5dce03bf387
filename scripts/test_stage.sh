#!/usr/bin/env bash
# test_stage.sh STAGE FLAVOUR: one stage of the test command (scripts/test.sh), which runs them
# side by side under one make job server. STAGE:
#   build  configures and builds build/FLAVOUR (scripts/build.sh; its compile jobs come from the
#          job server);
#   tests  runs the flavour's CTest entries, $PFX_TEST_JOBS at once, each with PFX_WORKERS kernel
#          threads (set by test.sh so that the entries together use about every core);
#   fuzz   (FLAVOUR: runs) runs every fuzz target of the fuzz build on a fixed seed and input
#          count, PFX_TEST_JOBS targets at once.
# The stage's output goes to build/logs/STAGE-FLAVOUR.log. When it ends, one line says ok or
# FAILED, its wall time and its processor time (also appended to build/logs/times); a failed stage's log is printed,
# and a test stage prints ctest's closing summary either way.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$1 flavour=$2
name=$stage-$flavour
[ "$stage" = fuzz ] && name=fuzz-runs
logs=$root/build/logs
mkdir -p "$logs"
log=$logs/$name.log

run() {
    case "$stage" in
        build) bash "$root/scripts/build.sh" "$flavour" ;;
        tests)
            # Leaks are reported: the third-party ones are suppressed by the list the sanitizer
            # builds carry (cmake/lsan-suppressions.txt), so a leak of our own fails the run. The
            # tests' folders under the temporary folder carry their process id, so flavours and
            # shards running at once do not meet there.
            # The portable build builds only test_portable (scripts/build.sh), so only it runs.
            local only=()
            [ "$flavour" = portable ] && only=(-R '^test_portable')
            (cd "$root/build/$flavour" &&
                ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                ctest --output-on-failure -j "${PFX_TEST_JOBS:-1}" "${only[@]}")
            ;;
        fuzz)
            # Every reader of outside data under libFuzzer: a fixed seed and number of inputs, so
            # every machine explores the same inputs and a finding repeats (PFX_FUZZ_RUNS each, at
            # most PFX_FUZZ_SECONDS each on a slow machine). Open-ended runs: scripts/fuzz.sh.
            echo "each reader for ${PFX_FUZZ_RUNS:-100000} inputs"
            PFX_FUZZ_JOBS=${PFX_FUZZ_JOBS:-${PFX_TEST_JOBS:-1}} bash "$root/scripts/fuzz.sh" all "${PFX_FUZZ_SECONDS:-120}" -seed=1 \
                -runs="${PFX_FUZZ_RUNS:-100000}"
            ;;
        *) echo "test_stage.sh: unknown stage '$stage' (build, tests, fuzz)" >&2; return 2 ;;
    esac
}

# Processor time of the stage: the user and system time of every process it waited for, read from
# the shell's `times` (its second line) before and after.
# (`times` runs in this shell, not in a subshell, which would have children of its own).
child_cpu() { sed -n 2p "$log.cpu" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%d", t }'; }
start=$(date +%s)
times >"$log.cpu"
cpu0=$(child_cpu)
run >"$log" 2>&1
status=$?
secs=$(($(date +%s) - start))
times >"$log.cpu"
cpu=$(($(child_cpu) - cpu0))
rm -f "$log.cpu"
echo "$name $secs $status $cpu" >>"$logs/times"
if ((status == 0)); then
    echo "==== $name: ok, $secs s (processor time $cpu s)"
    case "$stage" in
        tests) sed -n '/tests passed\|tests failed/,$p' "$log" ;;
        fuzz) grep '^fuzz ' "$log" ;;
    esac
else
    echo "==== $name: FAILED (exit $status) after $secs s; its log ($log):"
    cat "$log"
fi
exit $status
