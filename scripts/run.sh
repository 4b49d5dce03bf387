#!/usr/bin/env bash
# run.sh: installs what is missing, builds, and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" normal
"$root/build/normal/host/pfx-host" info
