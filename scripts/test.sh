#!/usr/bin/env bash
# test.sh [normal|sanitize|cuda ...]: installs what is missing, builds and runs every test.
# With no argument: the normal build, the AddressSanitizer/UndefinedBehaviorSanitizer build,
# and (when nvcc is on the machine) the GPU build, which is compiled but cannot run here.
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
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # One test executable at a time: each one already runs its kernels on every core, and
    # several at once would only make their OpenMP threads wait on each other.
    (cd "$root/build/$f" && ctest --output-on-failure)
done
