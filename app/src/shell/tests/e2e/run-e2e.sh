#!/usr/bin/env bash
# Runs one end-to-end test file of the desktop program in its own X server and D-Bus session,
# with HOME and the XDG folders in a fresh temporary folder.
#   run-e2e.sh PROGRAM CLOSE_REQUEST_TOOL DRAG_SOURCE_TOOL VANISHING_INSTANCE_TOOL TEST_FILE
set -euo pipefail
program=$1 close_request=$2 drag_source=$3 vanishing_instance=$4 test_file=$5
home=$(mktemp -d "${TMPDIR:-/tmp}/pixmarl-e2e.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
       XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run
export PIXMARL_PROGRAM=$program PIXMARL_CLOSE_REQUEST=$close_request PIXMARL_DRAG_SOURCE=$drag_source \
       PIXMARL_VANISHING_INSTANCE=$vanishing_instance
# No accessibility bus and no desktop portals: nothing here needs them, and they only add noise
# (the bus has no services to start either).
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
# A program built with the sanitizers: see ubsan.supp (options given by the caller come after).
export UBSAN_OPTIONS="suppressions=$(dirname "$0")/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# -noreset: by default the X server resets whenever its last client leaves (each test stops its
# programs), and a program that connects during that reset is refused ("no display").
# Not exec: the trap removes the test's folders (some hold hundreds of MB) when it ends.
xvfb-run -a -s '-screen 0 1280x800x24 -noreset' \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- node --test "$test_file"
