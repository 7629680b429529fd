#!/usr/bin/env bash
# Peak memory of build/app/pixmarl-driver running one job, for the amounts of work whose memory
# must stay within a budget however many or however large the files are:
#   (a) a convert job over the 20 photo-like 4000×3000 JPEGs of compare-convert.sh;
#   (b) the same over 500 paths (those 20, repeated): the peak must not grow with the count;
#   (c) a convert job over a few JPEGs of about 100 megapixels: these must not all be held at
#       once, so the peak stays under two decoded pictures;
#   (d) the batch job (shrink, text watermark, one zip) over the 20.
# Converts go to a longest side of 1920 at JPEG quality 85. Each case runs once: the peak of a
# job hardly changes between runs, unlike its time. Usage: bench/job-memory.sh [BUILD_DIR]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver="$build/app/pixmarl-driver"
[[ -x $driver ]] || { echo "build first: $driver is missing" >&2; exit 1; }
for t in /usr/bin/time /usr/bin/convert; do
    [[ -x $t ]] || { echo "missing $t: run scripts/install-deps.sh" >&2; exit 1; }
done

# --- Inputs, made once and kept ------------------------------------------------------------
source "$(dirname "$0")/inputs.bash"
make_photo_inputs "$build"
files=("$inputs"/photo-*.jpg)
# The huge ones are the first photos enlarged three times (12000 × 9000). ImageMagick refuses
# pictures this large under Debian's resource policy; vips makes them in about a second each.
huge_count=4 huge_w=12000 huge_h=9000
huge="$build/bench-inputs/convert-${huge_w}x${huge_h}"
if [[ ! -f $huge/done ]] && command -v vips >/dev/null; then
    echo "making $huge_count inputs in $huge ..."
    rm -rf "$huge"
    mkdir -p "$huge"
    for f in "${files[@]:0:huge_count}"; do
        vips resize "$f" "$huge/$(basename "$f")[Q=90]" 3 --kernel linear
    done
    touch "$huge/done"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- One case ------------------------------------------------------------------------------
# run_case NAME OP PARAMS PATH...: runs the job in the driver, checks that it succeeded with
# no failed file and wrote one picture per path (for the batch, as entries of its one zip),
# and sets $seconds and $peak_mib.
run_case() {
    local name=$1 op=$2 params=$3 out="$work/out" paths made
    shift 3
    rm -rf "$out"
    mkdir "$out"
    paths=$(printf '"%s",' "$@")
    printf '{"cmd":"start_op","args":{"op":"%s","paths":[%s],"outDir":"%s","params":%s}}\n' \
        "$op" "${paths%,}" "$out" "$params" |
        /usr/bin/time -f '%e %M' -o "$work/t" "$driver" >"$work/events"
    grep -q '"errors":\[\],.*"ok":true' "$work/events" || {
        echo "$name: the job failed:" >&2
        tail -1 "$work/events" >&2
        exit 1
    }
    if [[ $op == batch ]]; then
        made=$(zipinfo -1 "$out"/*.zip | grep -c '\.jpg$' || true)
    else
        made=$(find "$out" -name '*.jpg' | wc -l)
    fi
    [[ $made -eq $# ]] || { echo "$name: $made pictures written, not $#" >&2; exit 1; }
    read -r seconds peak_kib <"$work/t"
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    rm -rf "$out"
}

over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
missed=()
# report NAME FILES GOAL_TEXT LIMIT_MIB: one row of the table, the limit checked.
report() {
    local verdict=met
    if over "$peak_mib" "$4"; then
        verdict=missed
        missed+=("${1%% *}")
    fi
    printf '%-40s %6s %9.2f %10s   %s: %s\n' "$1" "$2" "$seconds" "$peak_mib" "$3" "$verdict"
}

convert='{"format":"jpg","quality":85,"resize":{"mode":"maxSide","value":1920}}'
batch='{"format":"jpg","quality":85,"maxSide":1920,"watermarkText":"Pixmarl 样张"}'
many=()
for ((i = 0; i < 25; ++i)); do many+=("${files[@]}"); done

echo "driver jobs, peak memory (max RSS); $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %6s %9s %10s   %s\n' case files seconds "peak MiB" goal
run_case a convert "$convert" "${files[@]}"
report "(a) convert, 12 MP" ${#files[@]} "≤ 400 MiB" 400
peak_a=$peak_mib
run_case b convert "$convert" "${many[@]}"
# The same peak as (a), with a margin for what the allocator keeps.
b_limit=$(awk -v a="$peak_a" 'BEGIN { v = 1.25 * a; print (v < 400 ? v : 400) }')
report "(b) convert, 12 MP, the 20 repeated" ${#many[@]} "≤ 1.25 × (a) and ≤ 400 MiB" "$b_limit"
if [[ -f $huge/done ]]; then
    # Each huge picture decoded is width × height × 3 bytes; one at a time stays under two.
    one_mib=$(awk -v w=$huge_w -v h=$huge_h 'BEGIN { printf "%.0f", w * h * 3 / 1048576 }')
    run_case c convert "$convert" "$huge"/*.jpg
    report "(c) convert, $((huge_w * huge_h / 1000000)) MP" $huge_count \
        "< 2 decoded pictures ($((2 * one_mib)) MiB; all $huge_count: $((huge_count * one_mib)) MiB)" $((2 * one_mib))
else
    echo "(c) skipped: making its inputs needs vips"
fi
if command -v zipinfo >/dev/null; then
    run_case d batch "$batch" "${files[@]}"
    report "(d) batch into a zip, 12 MP" ${#files[@]} "≤ 400 MiB" 400
else
    echo "(d) skipped: checking its archive needs zipinfo"
fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ ${#missed[@]} -eq 0 ]]; then
    echo "goal: met"
else
    echo "goal: missed (${missed[*]})"
fi
