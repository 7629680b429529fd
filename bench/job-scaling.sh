#!/usr/bin/env bash
# How a job's speed follows the cores it may use: the 20 photo-like 4000×3000 JPEGs converted to
# JPEG quality 85, longest side 1920, as one job through build/app/pixmarl-driver under
# `taskset` on 1, 2, 4 and 8 cores (those the machine has). Each row shows the wall time, the
# processor time (user + system, all threads), the cores kept busy (processor time over wall
# time) and the speed against one core. Beside it, the machine's own ceiling: the same files
# split among N drivers at once, each pinned to one of the N cores (no work shared, nothing
# waited for), and its speed against one core. Each figure is the minimum of RUNS (default 5)
# rounds, a round running everything in turn, since other work on the machine only ever adds
# time. Goals: two cores close to twice one (≥ 1.8×), eight cores ≥ 5.5× one.
#
#   bench/job-scaling.sh [BUILD_DIR]        DRIVER=path overrides the driver run
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver=${DRIVER:-$build/app/pixmarl-driver}
runs=${RUNS:-5}
source "$(dirname "$0")/inputs.bash"
require "$driver" /usr/bin/time /usr/bin/taskset /usr/bin/convert

make_photo_inputs "$build"
files=("$inputs"/photo-*.jpg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# line OUT_DIR PATH...: the driver's line converting those paths into OUT_DIR.
line() {
    local out=$1 paths
    shift
    paths=$(printf '"%s",' "$@")
    printf '{"cmd":"start_op","args":{"op":"convert","paths":[%s],"outDir":"%s","params":%s}}\n' \
        "${paths%,}" "$out" '{"format":"jpg","quality":85,"resize":{"mode":"maxSide","value":1920}}'
}
line "$work/out" "${files[@]}" >"$work/line"

# The CPUs this script may use, in the kernel's order; a row of N cores takes the first N.
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '
    NF == 1 { print $1 } NF == 2 { for (c = $1; c <= $2; ++c) print c }')
counts=()
for n in 1 2 4 8; do ((n <= ${#cpus[@]})) && counts+=("$n"); done

# run N: the job on the first N CPUs; prints "wall cpu".
run() {
    local list t0 wall
    list=$(printf '%s,' "${cpus[@]:0:$1}")
    rm -rf "$work/out"
    mkdir "$work/out"
    t0=$EPOCHREALTIME
    taskset -c "${list%,}" /usr/bin/time -f '%U %S' -o "$work/time" "$driver" <"$work/line" \
        >"$work/events"
    wall=$(awk -v t0="$t0" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t - t0 }')
    grep -q '"errors":\[\],.*"ok":true' "$work/events" || {
        echo "the job failed on $1 cores:" >&2
        cut -c1-400 "$work/events" >&2
        exit 1
    }
    [[ $(ls "$work/out" | wc -l) -eq ${#files[@]} ]] || { echo "files missing" >&2; exit 1; }
    echo "$wall $(awk '{ printf "%.2f", $1 + $2 }' "$work/time")"
}

# apart N: the files dealt out to N drivers, driver k on CPU k alone; prints the wall time.
apart() {
    local k t0
    rm -rf "$work/out"
    for ((k = 0; k < $1; ++k)); do
        mkdir -p "$work/out/$k"
        local mine=()
        for ((i = k; i < ${#files[@]}; i += $1)); do mine+=("${files[$i]}"); done
        line "$work/out/$k" "${mine[@]}" >"$work/line-$k"
    done
    t0=$EPOCHREALTIME
    for ((k = 0; k < $1; ++k)); do
        taskset -c "${cpus[$k]}" "$driver" <"$work/line-$k" >"$work/events-$k" &
    done
    wait
    awk -v t0="$t0" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t - t0 }'
    for ((k = 0; k < $1; ++k)); do
        grep -q '"errors":\[\],.*"ok":true' "$work/events-$k" || { echo "a driver failed" >&2; exit 1; }
    done
}

declare -A walls cpu_times apart_walls
for ((r = 0; r < runs; ++r)); do
    for n in "${counts[@]}"; do
        read -r wall cpu < <(run "$n")
        walls[$n]+="$wall "
        cpu_times[$n]+="$cpu "
        ((n > 1)) && apart_walls[$n]+="$(apart "$n") "
    done
done

min_of() { tr ' ' '\n' | grep . | sort -n | head -1; }
echo "convert job of ${#files[@]} photos by the cores it may use; minimum of $runs rounds"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %8s %8s %11s %8s %14s %8s\n' cores "wall s" "cpu s" "cores busy" speed \
    "N drivers s" speed
one=$(min_of <<<"${walls[1]}")
missed=()
for n in "${counts[@]}"; do
    wall=$(min_of <<<"${walls[$n]}")
    cpu=$(min_of <<<"${cpu_times[$n]}")
    speed=$(awk -v a="$one" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')
    apart_wall=$wall
    ((n > 1)) && apart_wall=$(min_of <<<"${apart_walls[$n]}")
    printf '%6s %8.2f %8.2f %11.2f %7s× %14.2f %7s×\n' "$n" "$wall" "$cpu" \
        "$(awk -v c="$cpu" -v w="$wall" 'BEGIN { print c / w }')" "$speed" "$apart_wall" \
        "$(awk -v a="$one" -v b="$apart_wall" 'BEGIN { printf "%.2f", a / b }')"
    goal=
    [[ $n == 2 ]] && goal=1.8
    [[ $n == 8 ]] && goal=5.5
    [[ -n $goal ]] && awk -v s="$speed" -v g="$goal" 'BEGIN { exit !(s < g) }' &&
        missed+=("$n cores ${speed}× < ${goal}×")
done
if [[ ${#missed[@]} -eq 0 ]]; then
    echo "goal: met"
else
    printf -v text '%s; ' "${missed[@]}"
    echo "goal: missed (${text%; })"
fi
