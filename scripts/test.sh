#!/usr/bin/env bash
# test.sh [normal|sanitize|cuda|card|portable|aarch64 ...]: installs what is missing, builds and
# runs every test.
# With no argument: the normal build, the AddressSanitizer/UndefinedBehaviorSanitizer build with
# the fuzz step (every fuzz target of the fuzz build on a fixed seed and input count), the
# card-branch build (the launch functions take the card's shapes; only test_card is built and
# run), the portable build (no x86 paths; only test_portable), the aarch64 cross build (the
# kernel tests, test_kernels, run under qemu-aarch64) and (when nvcc is on the machine) the GPU
# build: the device code and its kernel tests compiled by nvcc, and the fluid folders' host
# sources compiled against the real runtime; nothing of it can run here.
#
# The flavours build and test side by side (scripts/test_stage.sh runs each stage). The sanitizer
# build and its tests are the longest chain: they run at normal priority with one compile job per
# processor. The other builds run one after another at low priority (nice), each with one compile
# job per processor, so they take the processors the chain leaves idle; their tests and the fuzz
# runs, which must not be starved, run at normal priority as soon as their build is done. A flavour's tests run
# PFX_TEST_JOBS CTest entries at once (half the processors), each with PFX_WORKERS=2 kernel
# threads; the long test executables are split into several entries (tests/CMakeLists.txt).
# Each stage prints one line with its wall time when it ends (a failed one prints its log, a test
# stage ctest's closing summary); the table of stage times closes the output. Logs: build/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$root/build/logs
mkdir -p "$logs"
rm -f "$logs/times"
t0=$(date +%s)
timed() {  # timed NAME COMMAND...: runs a serial stage, printing and recording its time
    local name=$1 start=$(date +%s)
    shift
    echo "==== $name"
    "$@"
    echo "$name $(($(date +%s) - start)) 0" >>"$logs/times"
}
timed setup bash "$root/scripts/setup.sh"
# The include direction between the folders (no compiler needed; see the script's header).
timed include-direction python3 "$root/scripts/check_includes.py" "$root"
# Every launch function with two shapes reached by a test of the card stage (see the script's header).
timed card-reach python3 "$root/scripts/check_card_reach.py" "$root"
# The sources as clang-format writes them (.clang-format); the ones that differ are listed.
timed format bash "$root/scripts/check_format.sh" "$root"

flavours=("$@")
if ((${#flavours[@]} == 0)); then
    flavours=(normal sanitize card portable aarch64)
    if ! command -v nvcc >/dev/null 2>&1 && [ -x /usr/local/cuda/bin/nvcc ]; then
        export PATH="$PATH:/usr/local/cuda/bin"
    fi
    command -v nvcc >/dev/null 2>&1 && flavours+=(cuda)
fi

cores=$(nproc 2>/dev/null || echo 2)
export PFX_TEST_JOBS=${PFX_TEST_JOBS:-$(((cores + 1) / 2))}
export PFX_WORKERS=${PFX_WORKERS:-2}
unset CMAKE_BUILD_PARALLEL_LEVEL
echo "==== $cores processors: compile jobs ${PFX_BUILD_JOBS:-$cores} (+ as many at low priority), $PFX_TEST_JOBS test entries at once with $PFX_WORKERS kernel threads each"

chain=() side=() side_builds=()
for f in "${flavours[@]}"; do
    case "$f" in
        sanitize) chain+=(tests-sanitize) side+=(fuzz-runs) side_builds+=(fuzz) ;;
        normal) side+=(tests-normal) side_builds=(normal "${side_builds[@]}") ;;
        cuda) side+=(build-cuda) ;;
        card) side+=(tests-card) side_builds+=(card) ;;
        portable) side+=(tests-portable) side_builds+=(portable) ;;
        aarch64) side+=(tests-aarch64) side_builds+=(aarch64) ;;
        *) echo "test.sh: unknown flavour '$f' (normal, sanitize, cuda, card, portable, aarch64)" >&2; exit 2 ;;
    esac
done
[[ " ${flavours[*]} " == *" cuda "* ]] && side_builds+=(cuda)
# The stages and what each waits for, as make rules; `+` hands make's job server down to the
# builds. The low-priority builds run one after another (normal, fuzz, cuda, card, portable,
# aarch64), each with every processor, so that at most twice as many compilers as processors run
# at once.
mk=$logs/test.mk
{
    echo "S := bash $root/scripts/test_stage.sh"
    echo ".PHONY: build-normal tests-normal build-sanitize tests-sanitize build-fuzz fuzz-runs build-cuda build-card tests-card build-portable tests-portable build-aarch64 tests-aarch64"
    echo "build-sanitize: ; +@\$(S) build sanitize"
    echo "tests-sanitize: build-sanitize ; +@\$(S) tests sanitize"
    echo "tests-normal: build-normal ; +@\$(S) tests normal"
    echo "tests-card: build-card ; +@\$(S) tests card"
    echo "tests-portable: build-portable ; +@\$(S) tests portable"
    echo "tests-aarch64: build-aarch64 ; +@\$(S) tests aarch64"
    echo "fuzz-runs: build-fuzz ; +@\$(S) fuzz runs"
    prev=""
    for b in normal fuzz cuda card portable aarch64; do
        echo "build-$b: $prev ; +@nice -n 10 \$(S) build $b"
        if [[ " ${side_builds[*]} " == *" $b "* ]]; then prev=build-$b; fi
    done
} >"$mk"
[[ " ${flavours[*]} " == *" cuda "* ]] && echo "==== cuda: built only (no GPU on this machine, so its tests are not run)"

status=0
pids=()
((${#chain[@]})) && { make -k -s --no-print-directory -f "$mk" -j "$cores" "${chain[@]}" & pids+=($!); }
((${#side[@]})) && { make -k -s --no-print-directory -f "$mk" -j "$cores" "${side[@]}" & pids+=($!); }
for p in "${pids[@]}"; do wait "$p" || status=1; done

echo "==== stage times (seconds; stages overlap), $cores processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-20s %6s %9s\n' stage wall processor
while read -r name secs st cpu; do
    printf '  %-20s %6s %9s%s\n' "$name" "$secs" "${cpu:--}" "$([ "$st" = 0 ] || echo "  FAILED")"
done <"$logs/times"
printf '  %-20s %6s\n' total $(($(date +%s) - t0))
if ((status)); then
    echo "==== FAILED: $(awk '$3 != 0 {print $1}' "$logs/times" | tr '\n' ' ')(logs in build/logs/)"
fi
exit $status
