#!/usr/bin/env bash
# build.sh [normal|sanitize|cuda|fuzz]: configures and builds one flavour into build/<flavour>.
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
    fuzz)     opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPFX_FUZZ=ON -DPFX_BENCH=OFF
                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "build.sh: unknown flavour '$flavour' (normal, sanitize, cuda, fuzz)" >&2; exit 2 ;;
esac
# ccache, when the machine has it, makes rebuilds and builds in other checkouts of the tree cheap.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    opts+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build/$flavour" "${opts[@]}" >/dev/null
# Under the test command's make job server (scripts/test.sh) the compile jobs come from it, shared
# with the flavours built beside this one; alone, one job per processor.
par=(-j "$jobs")
[[ " ${MAKEFLAGS:-} " == *jobserver* ]] && par=()
cmake --build "$root/build/$flavour" "${par[@]}"
