#!/usr/bin/env bash
# What a cancelled batch costs after the cancel, sent as the page sends it (job_cancel_tool):
#   (a) 16 photo-like 12 MP JPEGs re-encoded whole as JPEG, cancelled when the second image
#       begins (1/16): the job's end should follow within about the time of one image;
#   (b) 100 paths of full-size 12 MP PNGs shrunk to 1920 pixels (PNG kept), cancelled at
#       10/100: the CPU seconds spent after the cancel, on images that are then thrown away.
# Usage: bench/job-cancel.sh [BUILD_DIR]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool="$build/bench/job_cancel_tool"
[[ -x $tool ]] || { echo "build first: $tool is missing" >&2; exit 1; }
command -v vips >/dev/null || { echo "missing vips: run scripts/install-deps.sh" >&2; exit 1; }

source "$(dirname "$0")/inputs.bash"
make_photo_inputs "$build"
files=("$inputs"/photo-*.jpg)
pngs="$build/bench-inputs/cancel-png"
if [[ ! -f $pngs/done ]]; then
    echo "making PNG inputs in $pngs ..."
    rm -rf "$pngs"
    mkdir -p "$pngs"
    for f in "${files[@]}"; do vips copy "$f" "$pngs/$(basename "${f%.jpg}").png"; done
    touch "$pngs/done"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "batch cancel; $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
many=()
for ((i = 0; i < 5; ++i)); do many+=("$pngs"/*.png); done
echo "(a) $("$tool" 1 "$work" '{"format":"jpg","quality":85}' "${files[@]:0:16}")"
echo "(b) $("$tool" 10 "$work" '{"maxSide":1920}' "${many[@]}")"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
