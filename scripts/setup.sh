#!/usr/bin/env bash
# Installs the Debian packages the build and tests use, when they are missing.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# clang, its libFuzzer and sanitizer runtimes and its OpenMP build the fuzz targets (scripts/fuzz.sh).
# The aarch64 cross compiler, GoogleTest's source and qemu-user build and run the aarch64 flavour.
for p in cmake ninja-build g++ make libgtest-dev libbenchmark-dev libcairo2-dev fonts-dejavu-core fonts-dejavu-extra nlohmann-json3-dev python3 \
         clang libclang-rt-dev libomp-dev libcgal-dev libcli11-dev clang-format \
         g++-aarch64-linux-gnu googletest qemu-user; do
    have_pkg "$p" || need+=("$p")
done
if ((${#need[@]})); then
    echo "setup: installing ${need[*]}"
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
