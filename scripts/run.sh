#!/usr/bin/env bash
# run.sh [pfx-host run options]: installs what is missing, builds, and runs the main job: the
# dam-break example (examples/dam-break.json) played through pfx-host, one line per frame, with
# a viewport picture per frame and a contact sheet in build/normal/pictures/dam-break.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" normal
"$root/build/normal/host/pfx-host" run "$root/examples/dam-break.json" \
    --pictures "$root/build/normal/pictures/dam-break" "$@"
