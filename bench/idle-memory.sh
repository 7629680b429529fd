#!/usr/bin/env bash
# What build/app/pixmarl-driver holds when idle after its jobs, the program sitting in the tray
# for days: resident memory (VmRSS) of one driver process
#   - before any job,
#   - idle after ten jobs in a row (converts to JPEG, PNG and WebP, rotate, resize over eight
#     3000×2000 photo-like JPEGs), a moment after the last ends and again some seconds later,
#   - idle after one WebP job in a fresh process.
# Usage: bench/idle-memory.sh [BUILD_DIR]        DRIVER=path overrides the driver run
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver=${DRIVER:-$build/app/pixmarl-driver}
source "$(dirname "$0")/inputs.bash"
require "$driver" /usr/bin/convert

make_photo_inputs "$build"
photos=("$inputs"/photo-*.jpg)
folder="$build/bench-inputs/convert-3000x2000"
if [[ ! -f $folder/done ]]; then
    echo "making 8 inputs in $folder ..." >&2
    rm -rf "$folder"
    mkdir -p "$folder"
    for f in "${photos[@]:0:8}"; do
        /usr/bin/convert "$f" -resize 3000x2000! -quality 90 "$folder/$(basename "$f")"
    done
    touch "$folder/done"
fi
files=("$folder"/photo-*.jpg)

work=$(mktemp -d)
pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    [[ -n $pid ]] && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_line() {
    local paths
    paths=$(printf '"%s",' "${files[@]}")
    printf '{"cmd":"start_op","args":{"op":"%s","paths":[%s],"outDir":"%s","params":%s}}\n' \
        "$1" "${paths%,}" "$work/out-$2" "$3"
}
rss_mib() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }

# session JOBS...: a driver is started with its input held open; each job ("op|params") is
# sent once the one before has ended. Leaves the driver running, $pid set.
session() {
    rm -f "$work/in" "$work/events"
    mkfifo "$work/in"
    "$driver" <"$work/in" >"$work/events" &
    pid=$!
    exec 3>"$work/in"
    sleep 1
    rss_start=$(rss_mib)
    local n=0 job
    for job in "$@"; do
        start_line "${job%%|*}" "$n" "${job#*|}" >&3
        n=$((n + 1))
        until [[ $(grep -c '"op-finished"' "$work/events" || true) -ge $n ]]; do sleep 0.1; done
    done
    if grep '"op-finished"' "$work/events" | grep -qv '"errors":\[\],.*"ok":true'; then
        echo "a job failed" >&2
        exit 1
    fi
}
end_session() {
    exec 3>&-
    wait "$pid"
    pid=
}

jobs=(
    'convert|{"format":"jpg","quality":85,"resize":{"mode":"maxSide","value":1920}}'
    'convert|{"format":"png"}'
    'convert|{"format":"webp","quality":80}'
    'rotate|{"deg":90}'
    'resize|{"resize":{"mode":"fitWidth","width":4000}}'
)
echo "resident memory of one driver process, idle; $(nproc) cores"
session "${jobs[@]}" "${jobs[@]}"
sleep 2
after_2s=$(rss_mib)
sleep 8
after_10s=$(rss_mib)
printf '%-44s %8s MiB\n' "before any job" "$rss_start"
printf '%-44s %8s MiB\n' "ten jobs, then idle 2 s" "$after_2s"
printf '%-44s %8s MiB\n' "ten jobs, then idle 10 s" "$after_10s"
end_session
session 'convert|{"format":"webp","quality":80}'
sleep 2
printf '%-44s %8s MiB\n' "one WebP job (fresh process), then idle 2 s" "$(rss_mib)"
end_session
