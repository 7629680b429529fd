#!/usr/bin/env bash
# Jobs that make later files ahead against the same files one after the other, through
# build/app/pixmarl-driver:
#   - each case's job next to the same files as one-file jobs, one after another in one driver:
#     the job must not take longer (convert to BMP, TIFF and PNG; two 12-megapixel pictures
#     resized to a width of 8000; four 6000×4000 JPEGs to BMP); on two cores (taskset -c 0,1:
#     resize of eight 3000×2000 JPEGs to a width of 4000, rotate, convert); and on a busy
#     machine, as many busy threads as cores started by this script in its own session (rotate
#     of ten files, four of them 6000×4000, on every core; crop of the same under taskset -c 0,1)
#     or in a session of its own (convert of the ten files to JPEG), which the kernel's
#     autogroups give a share of their own;
#   - the time of the first file's event ("1/N") in a job of eight against the first file as a
#     job of its own (rotate and convert on every core; convert to PNG on one core, under
#     taskset -c 0): the first file must not wait behind the files made ahead.
# Each row is the minimum of RUNS (default 3) rounds, since other work on the machine only
# ever adds time; a round runs the job and its one-file jobs in turn. The processor time
# (user + system, all threads) is shown beside the wall time: on a busy machine it says more
# than the wall time of work spread over several cores. Peak memory is the largest max RSS of
# the rounds.
#
#   bench/job-vs-one-file.sh [BUILD_DIR]        DRIVER=path overrides the driver run
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver=${DRIVER:-$build/app/pixmarl-driver}
runs=${RUNS:-3}
source "$(dirname "$0")/inputs.bash"
require "$driver" /usr/bin/time /usr/bin/convert

# --- Inputs, made once and kept ------------------------------------------------------------
make_photo_inputs "$build"
photos=("$inputs"/photo-*.jpg)
# Eight 3000×2000 and four 6000×4000 pictures, scaled from the photo-like 4000×3000 ones.
sized_inputs() {
    local folder="$build/bench-inputs/$1" scale=$2 count=$3 f
    if [[ ! -f $folder/done ]]; then
        echo "making $count inputs in $folder ..." >&2
        rm -rf "$folder"
        mkdir -p "$folder"
        for f in "${photos[@]:0:count}"; do
            /usr/bin/convert "$f" -resize "$scale" -quality 90 "$folder/$(basename "$f")"
        done
        touch "$folder/done"
    fi
    echo "$folder"
}
small=$(sized_inputs convert-3000x2000 3000x2000! 8)
large=$(sized_inputs convert-6000x4000 6000x4000! 4)
eight=("$small"/photo-*.jpg)
four=("$large"/photo-*.jpg)
two=("${photos[@]:0:2}")

work=$(mktemp -d)

# --- Running the driver ----------------------------------------------------------------------
# start_line OP PARAMS PATH...: the driver's line starting that job into $work/out.
start_line() {
    local op=$1 params=$2 paths
    shift 2
    paths=$(printf '"%s",' "$@")
    printf '{"cmd":"start_op","args":{"op":"%s","paths":[%s],"outDir":"%s","params":%s}}\n' \
        "$op" "${paths%,}" "$work/out" "$params"
}

# drive LINES_FILE [PREFIX...]: runs the driver (under PREFIX, such as taskset) on those lines;
# every output line is kept in $work/events after its time in seconds since the start. Sets
# $wall, $cpu, $peak_mib and $first (the time of the first event that says one file is done).
drive() {
    local lines=$1 t0 jobs
    shift
    rm -rf "$work/out"
    mkdir "$work/out"
    t0=$EPOCHREALTIME
    "$@" /usr/bin/time -f '%M %U %S' -o "$work/mem" "$driver" <"$lines" | while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done | awk -v t0="$t0" '{ $1 = sprintf("%.3f", $1 - t0); print }' >"$work/events"
    wall=$(awk -v t0="$t0" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t - t0 }')
    peak_mib=$(awk '{ printf "%.0f", $1 / 1024 }' "$work/mem")
    cpu=$(awk '{ printf "%.2f", $2 + $3 }' "$work/mem")
    first=$(awk '/"event":"op-(progress|finished)"/ && /"done":1,|"op-finished"/ { print $1; exit }' \
        "$work/events")
    jobs=$(grep -c '"op-finished"' "$work/events" || true)
    if [[ $jobs -ne $(wc -l <"$lines") ]] || grep '"op-finished"' "$work/events" |
        grep -qv '"errors":\[\],.*"ok":true'; then
        echo "a job failed:" >&2
        grep '"op-finished"' "$work/events" | cut -c1-400 >&2
        exit 1
    fi
}

min_of() { sort -n | head -1; }
max_of() { sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
missed=()

# Busy threads for the busy-machine rows: `load same N` starts N in this script's session,
# `load other N` in a session of their own; `unload` ends them.
load_pids=()
load() {
    local i
    for ((i = 0; i < $2; ++i)); do
        if [[ $1 == same ]]; then
            yes >/dev/null &
        else
            setsid yes >/dev/null &
        fi
        load_pids+=($!)
    done
    sleep 1  # every one running before the first round
}
unload() {
    [[ ${#load_pids[@]} -eq 0 ]] && return 0
    kill "${load_pids[@]}" 2>/dev/null || true
    wait "${load_pids[@]}" 2>/dev/null || true
    load_pids=()
}
trap 'unload; rm -rf "$work"' EXIT

# against_one_file NAME OP PARAMS [PREFIX...] -- PATH...: the job over all paths against a job
# per path, both under PREFIX (such as taskset).
against_one_file() {
    local name=$1 op=$2 params=$3 prefix=() r walls=() singles=() peaks=() cpus=() single_cpus=()
    local f
    shift 3
    while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
    shift
    start_line "$op" "$params" "$@" >"$work/job-lines"
    : >"$work/single-lines"
    for f in "$@"; do start_line "$op" "$params" "$f" >>"$work/single-lines"; done
    for ((r = 0; r < runs; ++r)); do
        drive "$work/job-lines" "${prefix[@]}"
        walls+=("$wall") peaks+=("$peak_mib") cpus+=("$cpu")
        drive "$work/single-lines" "${prefix[@]}"
        singles+=("$wall") single_cpus+=("$cpu")
    done
    local job one job_cpu one_cpu
    job=$(printf '%s\n' "${walls[@]}" | min_of)
    one=$(printf '%s\n' "${singles[@]}" | min_of)
    job_cpu=$(printf '%s\n' "${cpus[@]}" | min_of)
    one_cpu=$(printf '%s\n' "${single_cpus[@]}" | min_of)
    printf '%-44s %5s %9.2f %11.2f %7s %9.2f %9.2f %7s %9s\n' "$name" $# "$job" "$one" \
        "$(ratio "$job" "$one")" "$job_cpu" "$one_cpu" "$(ratio "$job_cpu" "$one_cpu")" \
        "$(printf '%s\n' "${peaks[@]}" | max_of)"
    # A margin of 3% for the noise that remains in a minimum.
    over "$job" "$(awk -v o="$one" 'BEGIN { print o * 1.03 }')" && missed+=("$name")
    return 0
}

# first_event NAME OP PARAMS [PREFIX...] -- PATH...: the first file's event in the job against
# the first file as a job of its own, under the same PREFIX.
first_event() {
    local name=$1 op=$2 params=$3 prefix=() r firsts=() alone=() totals=() peaks=() apeaks=()
    shift 3
    while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
    shift
    start_line "$op" "$params" "$@" >"$work/job-lines"
    start_line "$op" "$params" "$1" >"$work/single-lines"
    for ((r = 0; r < runs; ++r)); do
        drive "$work/job-lines" "${prefix[@]}"
        firsts+=("$first") totals+=("$wall") peaks+=("$peak_mib")
        drive "$work/single-lines" "${prefix[@]}"
        alone+=("$first") apeaks+=("$peak_mib")
    done
    local f a
    f=$(printf '%s\n' "${firsts[@]}" | min_of)
    a=$(printf '%s\n' "${alone[@]}" | min_of)
    printf '%-44s %5s %9.2f %11.2f %7s %9s %9.2f %9s\n' "$name" $# "$f" "$a" "$(ratio "$f" "$a")" \
        "$(printf '%s\n' "${peaks[@]}" | max_of)" "$(printf '%s\n' "${totals[@]}" | min_of)" \
        "$(printf '%s\n' "${apeaks[@]}" | max_of)"
    over "$f" "$(awk -v o="$a" 'BEGIN { print o * 1.10 + 0.05 }')" && missed+=("$name")
    return 0
}

echo "jobs against one file after the other; minimum of $runs rounds; $(nproc) cores;" \
    "autogroups $(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null || echo absent)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-44s %5s %9s %11s %7s %9s %9s %7s %9s\n' "job against one-file jobs" files "job s" \
    "one-file s" ratio "job cpu" "one cpu" ratio "peak MiB"
against_one_file "convert 3000×2000 JPEG → BMP" convert '{"format":"bmp"}' -- "${eight[@]}"
against_one_file "convert 3000×2000 JPEG → TIFF" convert '{"format":"tiff"}' -- "${eight[@]}"
against_one_file "convert 3000×2000 JPEG → PNG" convert '{"format":"png"}' -- "${eight[@]}"
against_one_file "resize 4000×3000 to fitWidth 8000 → JPEG" resize \
    '{"resize":{"mode":"fitWidth","width":8000}}' -- "${two[@]}"
against_one_file "convert 6000×4000 JPEG → BMP" convert '{"format":"bmp"}' -- "${four[@]}"
if command -v taskset >/dev/null; then
    two_cores=(taskset -c 0,1)
    against_one_file "resize 3000×2000 to fitWidth 4000, 2 cores" resize \
        '{"resize":{"mode":"fitWidth","width":4000}}' "${two_cores[@]}" -- "${eight[@]}"
    against_one_file "rotate 90 3000×2000, 2 cores" rotate '{"deg":90}' "${two_cores[@]}" -- \
        "${eight[@]}"
    against_one_file "convert 3000×2000 JPEG → JPEG, 2 cores" convert '{"format":"jpg"}' \
        "${two_cores[@]}" -- "${eight[@]}"
fi
ten=("${four[@]}" "${eight[@]:0:6}")
busy=$(nproc)
load same "$busy"
against_one_file "rotate 90, busy in this session" rotate '{"deg":90}' -- "${ten[@]}"
if command -v taskset >/dev/null; then
    against_one_file "crop, 2 cores, busy in this session" crop \
        '{"x":100,"y":100,"width":2000,"height":1500}' taskset -c 0,1 -- "${ten[@]}"
fi
unload
load other "$busy"
against_one_file "convert → JPEG, busy in another session" convert '{"format":"jpg"}' -- \
    "${ten[@]}"
unload

echo
printf '%-44s %5s %9s %11s %7s %9s %9s %9s\n' "first file's event (1/N) against it alone" files \
    "1/N s" "alone s" ratio "peak MiB" "job s" "alone MiB"
first_event "rotate 90, all cores" rotate '{"deg":90}' -- "${eight[@]}"
first_event "convert → PNG, all cores" convert '{"format":"png"}' -- "${eight[@]}"
if command -v taskset >/dev/null; then
    first_event "convert → PNG, taskset -c 0" convert '{"format":"png"}' taskset -c 0 -- \
        "${eight[@]}"
fi
echo
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ ${#missed[@]} -eq 0 ]]; then
    echo "goal: met"
else
    printf -v text '%s; ' "${missed[@]}"
    echo "goal: missed (${text%; })"
fi
