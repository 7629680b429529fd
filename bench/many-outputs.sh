#!/usr/bin/env bash
# Output names of many outputs under one stem: a convert job over N copies of one path (every
# output after the first takes the next free "-{n}" name) next to the same job over N distinct
# names, both in build/app/pixmarl-driver. The search for a free name must cost the same per
# output however many outputs share a stem, so the two times stay close; the goal is that one
# stem takes at most 1.5 × the time of distinct names. Usage: bench/many-outputs.sh [BUILD_DIR] [N]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
count=${2:-5000}
driver="$build/app/pixmarl-driver"
source "$(dirname "$0")/inputs.bash"
require "$driver" /usr/bin/time /usr/bin/convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
/usr/bin/convert -size 32x24 gradient:red-blue "$work/in/same.png"
# Distinct names are hard links: the same bytes, so only the names differ between the cases.
perl -e 'for (1 .. $ARGV[1]) { link "$ARGV[0]/same.png", "$ARGV[0]/p$_.png" or die "$!\n" }' \
    "$work/in" "$count"

# run_case NAME PATH...: a convert job to JPEG; checks that it succeeded with one file per path
# and sets $seconds.
run_case() {
    local name=$1 out="$work/out"
    shift
    rm -rf "$out"
    mkdir "$out"
    {
        printf '{"cmd":"start_op","args":{"op":"convert","outDir":"%s","params":{"format":"jpg"},"paths":[' "$out"
        printf '"%s",' "${@:1:$#-1}"
        printf '"%s"]}}\n' "${@: -1}"
    } >"$work/call"
    /usr/bin/time -f '%e' -o "$work/t" "$driver" <"$work/call" >"$work/events"
    grep -q '"errors":\[\],.*"ok":true' "$work/events" || {
        echo "$name: the job failed:" >&2
        tail -c 300 "$work/events" >&2
        exit 1
    }
    local made
    made=$(find "$out" -name '*.jpg' | wc -l)
    [[ $made -eq $# ]] || { echo "$name: $made files written, not $#" >&2; exit 1; }
    seconds=$(<"$work/t")
    rm -rf "$out"
}

distinct=()
same=()
for ((i = 1; i <= count; ++i)); do
    distinct+=("$work/in/p$i.png")
    same+=("$work/in/same.png")
done

echo "convert jobs of $count small PNGs to JPEG; $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run_case distinct "${distinct[@]}"
t_distinct=$seconds
run_case same "${same[@]}"
t_same=$seconds
printf '%-36s %9s\n' case seconds
printf '%-36s %9.2f\n' "$count distinct names" "$t_distinct"
printf '%-36s %9.2f\n' "$count copies of one path (one stem)" "$t_same"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
ratio=$(awk -v a="$t_same" -v b="$t_distinct" 'BEGIN { printf "%.2f", a / b }')
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'; then
    echo "one stem / distinct names: $ratio (goal ≤ 1.5): met"
else
    echo "one stem / distinct names: $ratio (goal ≤ 1.5): missed"
fi
