#!/usr/bin/env bash
# build.sh [normal|sanitize|cuda|card|portable|aarch64|fuzz]: configures and builds one flavour
# into build/<flavour>.
# card: the card-branch flavour (test_card only: the launch functions take the card's shapes).
# portable: the CPU build without its x86 paths (test_portable only: the portable fallbacks).
# aarch64: a cross build for 64-bit ARM (Debian's g++-aarch64-linux-gnu): the CPU runtime, the
# device code and the kernel tests (test_kernels, run under qemu-aarch64), nothing else.
# fuzz: the libFuzzer targets of tests/fuzz, compiled by clang with ASan and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$flavour" = cuda ] && ! command -v nvcc >/dev/null 2>&1 && [ -x /usr/local/cuda/bin/nvcc ]; then
    export PATH="$PATH:/usr/local/cuda/bin"
fi
case "$flavour" in
    normal)   opts=(-DCMAKE_BUILD_TYPE=Release) ;;
    sanitize) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPFX_SANITIZE=ON -DPFX_BENCH=OFF) ;;
    cuda)     opts=(-DCMAKE_BUILD_TYPE=Release -DPFX_CUDA=ON -DPFX_BENCH=OFF) ;;
    card)     opts=(-DCMAKE_BUILD_TYPE=Release -DPFX_CARD_BRANCH=ON -DPFX_BENCH=OFF) ;;
    portable) opts=(-DCMAKE_BUILD_TYPE=Release -DPFX_X86_PATHS=OFF -DPFX_BENCH=OFF) ;;
    aarch64)  opts=(-DCMAKE_BUILD_TYPE=Release -DPFX_X86_PATHS=OFF -DPFX_BENCH=OFF
                    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake") ;;
    fuzz)     opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPFX_FUZZ=ON -DPFX_BENCH=OFF
                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "build.sh: unknown flavour '$flavour' (normal, sanitize, cuda, card, portable, aarch64, fuzz)" >&2; exit 2 ;;
esac
# ccache, when the machine has it, makes rebuilds and builds in other checkouts of the tree cheap.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    opts+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Ninja when the machine has it (scripts/setup.sh installs it): it compiles a target's sources while
# the libraries it links are still building, where make waits for each layer's library in turn. A
# folder configured with the other generator is configured afresh.
dir=$root/build/$flavour
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
if [ -f "$dir/CMakeCache.txt" ] &&
    [ "$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")" != "$generator" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S "$root" -B "$dir" -G "$generator" "${opts[@]}" >/dev/null
# Under the test command's make job server (scripts/test.sh) make's compile jobs come from it;
# otherwise (and always with Ninja, which does not take part in it) PFX_BUILD_JOBS or one job per
# processor.
par=(-j "${PFX_BUILD_JOBS:-$jobs}")
[[ " ${MAKEFLAGS:-} " == *jobserver* && $generator != Ninja ]] && par=()
targets=()
[ "$flavour" = card ] && targets=(--target test_card)
[ "$flavour" = portable ] && targets=(--target test_portable)
[ "$flavour" = aarch64 ] && targets=(--target test_kernels)
cmake --build "$dir" "${par[@]}" "${targets[@]}"
