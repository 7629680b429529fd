#!/usr/bin/env bash
# Starts the desktop program from a build folder.
set -euo pipefail
build=${1:-build}
app="$build/app/pixmarl"
if [[ ! -x "$app" ]]; then
    echo "Pixmarl: $app is missing; the build did not produce the desktop program." >&2
    exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Pixmarl needs a graphical desktop: no display is set (DISPLAY / WAYLAND_DISPLAY)." >&2
    exit 1
fi
exec "$app"
