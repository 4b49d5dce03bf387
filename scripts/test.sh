#!/usr/bin/env bash
# test.sh [normal|sanitize|cuda ...]: installs what is missing, builds and runs every test.
# With no argument: the normal build, the AddressSanitizer/UndefinedBehaviorSanitizer build,
# and (when nvcc is on the machine) the GPU build, which is compiled but cannot run here. After the
# sanitizer build's tests, the fuzz step runs every fuzz target on a fixed seed and input count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# The include direction between the folders (no compiler needed; see the script's header).
echo "==== include direction"
python3 "$root/scripts/check_includes.py" "$root"
flavours=("$@")
if ((${#flavours[@]} == 0)); then
    flavours=(normal sanitize)
    if ! command -v nvcc >/dev/null 2>&1 && [ -x /usr/local/cuda/bin/nvcc ]; then
        export PATH="$PATH:/usr/local/cuda/bin"
    fi
    command -v nvcc >/dev/null 2>&1 && flavours+=(cuda)
fi
for f in "${flavours[@]}"; do
    echo "==== build: $f"
    bash "$root/scripts/build.sh" "$f"
    if [ "$f" = cuda ]; then
        echo "==== $f: built (no GPU on this machine, so its tests are not run)"
        continue
    fi
    echo "==== tests: $f"
    # Leaks are reported: the third-party ones are suppressed by the list the sanitizer builds carry
    # (cmake/lsan-suppressions.txt), so a leak of our own fails the run.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # One test executable at a time: each one already runs its kernels on every core through the
    # launcher's workers, and several at once would only make them wait on each other.
    (cd "$root/build/$f" && ctest --output-on-failure)
    if [ "$f" = sanitize ]; then
        # Every reader of outside data under libFuzzer: a fixed seed and number of inputs, so every
        # machine explores the same inputs and a finding repeats (PFX_FUZZ_RUNS each, at most
        # PFX_FUZZ_SECONDS each on a slow machine). Open-ended runs: scripts/fuzz.sh TARGET SECONDS.
        echo "==== fuzz: each reader for ${PFX_FUZZ_RUNS:-100000} inputs"
        bash "$root/scripts/build.sh" fuzz
        bash "$root/scripts/fuzz.sh" all "${PFX_FUZZ_SECONDS:-120}" -seed=1 -runs="${PFX_FUZZ_RUNS:-100000}"
    fi
done
