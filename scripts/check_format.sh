#!/usr/bin/env bash
# check_format.sh [ROOT]: every C++ and CUDA source the repository tracks must read as clang-format
# writes it with the tree's .clang-format; the ones that do not are listed and the script fails.
# Fix them with: clang-format -i FILE... (the setup script installs the distribution's
# clang-format, the version the tree was formatted with).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check_format: clang-format is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl' '*.cu' '*.cuh' '*.hpp' '*.cc')
# Batches of files on every processor; each prints the names of the files that differ.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc 2>/dev/null || echo 2)" \
    sh -c 'for f; do [ ! -f "$f" ] || clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' _ |
    sort)
if ((${#bad[@]})); then
    echo "check_format: ${#bad[@]} of ${#files[@]} files differ from .clang-format:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "check_format: run clang-format -i on them" >&2
    exit 1
fi
echo "check_format: ${#files[@]} files formatted"
