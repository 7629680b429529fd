#!/usr/bin/env bash
# Starts the desktop program from a build folder.
set -euo pipefail
build=${1:-build}
app="$build/app/pixmarl"
if [[ ! -x "$app" ]]; then
    echo "Pixmarl: everything is built, but the desktop window is not built yet; there is nothing to start." >&2
    exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Pixmarl needs a graphical desktop: no display is set (DISPLAY / WAYLAND_DISPLAY)." >&2
    exit 1
fi
exec "$app"
