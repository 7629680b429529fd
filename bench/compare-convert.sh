#!/usr/bin/env bash
# Times converting 20 photo-like 4000×3000 JPEGs to JPEGs of at most 1920 pixels, quality 85,
# with our convert and with other tools over the same files, each as whole processes, and
# prints the median wall time of each, its ratio to ours and our peak memory.
#
#   bench/compare-convert.sh [job] [BUILD_DIR]
#
# Without "job", ours is build/bench/convert_files_tool (the files one after another in one
# process, as a convert job runs them). With "job", ours is the same convert started as a job
# through build/app/pixmarl-driver, and the in-process tool is listed as one more row.
# RUNS (default 5) sets how many rounds are timed; each round runs every tool once, in turn,
# so that a change of load on the machine touches all of them alike.
set -euo pipefail

mode=files
if [[ ${1:-} == job ]]; then
    mode=job
    shift
fi
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
count=20
tool="$build/bench/convert_files_tool"
floor_tool="$build/bench/codec_floor_tool"
driver="$build/app/pixmarl-driver"
for t in "$tool" "$floor_tool"; do
    [[ -x $t ]] || { echo "build first: $t is missing" >&2; exit 1; }
done
if [[ $mode == job && ! -x $driver ]]; then
    echo "build first: $driver is missing" >&2
    exit 1
fi
# Debian's tools by their full names: a python or a convert earlier on PATH may be another.
im=/usr/bin/convert
python=/usr/bin/python3
for t in /usr/bin/time /usr/bin/djpeg /usr/bin/cjpeg "$im"; do
    [[ -x $t ]] || { echo "missing $t: run scripts/install-deps.sh" >&2; exit 1; }
done

# --- Inputs, made once and kept ------------------------------------------------------------
inputs="$build/bench-inputs/convert-4000x3000"
if [[ ! -f $inputs/done ]]; then
    echo "making $count inputs in $inputs ..."
    rm -rf "$inputs"
    mkdir -p "$inputs/ppm"
    # Plasma fractals: smooth areas with fine grain, about the size of a 12-megapixel photo.
    seq 1 $count | xargs -P 3 -I{} sh -c '
        n=$(printf %02d {})
        '"$im"' -seed {} -size 4000x3000 plasma:fractal -quality 90 "'"$inputs"'/photo-$n.jpg"
        # The codec floor encodes 1920 × 1440 pixels per file, made here once.
        '"$im"' "'"$inputs"'/photo-$n.jpg" -resize 1920x1920 "'"$inputs"'/ppm/photo-$n.ppm"'
    touch "$inputs/done"
fi
files=("$inputs"/photo-*.jpg)
ppms=("$inputs"/ppm/photo-*.ppm)
[[ ${#files[@]} -eq $count && ${#ppms[@]} -eq $count ]] || {
    echo "incomplete inputs in $inputs: remove it and run again" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The tools -----------------------------------------------------------------------------
# Each takes the output folder as $1 and converts all inputs into it.
run_ours() { "$tool" "$1" "${files[@]}" 2>/dev/null; }
run_job() {
    local paths
    paths=$(printf '"%s",' "${files[@]}")
    printf '{"cmd":"start_op","args":{"op":"convert","paths":[%s],"outDir":"%s","params":{"format":"jpg","quality":85,"resize":{"mode":"maxSide","value":1920}}}}\n' \
        "${paths%,}" "$1" | "$driver" >"$work/job-events"
    # Success with no failed file: "errors" empty and "ok" true in the op-finished payload.
    grep -q '"errors":\[\],.*"ok":true' "$work/job-events" || {
        echo "job failed:" >&2
        cat "$work/job-events" >&2
        return 1
    }
}
# libjpeg-turbo alone in one process: decode every input in full, encode a 1920 × 1440
# picture per input with our output settings (quality 85, no chroma subsampling, standard
# Huffman tables). This is the floor of the goal.
run_floor() {
    local args=() i
    for i in "${!files[@]}"; do args+=("${files[$i]}" "${ppms[$i]}"); done
    "$floor_tool" "$1" "${args[@]}"
}
# The same work with libjpeg-turbo's command-line tools, a process per file and step.
run_djpeg_cjpeg() {
    local f
    for f in "${files[@]}"; do /usr/bin/djpeg -outfile /dev/null "$f"; done
    for f in "${ppms[@]}"; do
        /usr/bin/cjpeg -quality 85 -sample 1x1 -outfile "$1/$(basename "$f" .ppm).jpg" "$f"
    done
}
run_vips_resize() {
    local f
    for f in "${files[@]}"; do
        vips resize "$f" "$1/$(basename "$f")[Q=85]" 0.48 --kernel lanczos3
    done
}
run_vipsthumbnail() { vipsthumbnail -s 1920x1920 -o "$1/%s.jpg[Q=85]" "${files[@]}"; }
run_imagemagick() {
    local f
    for f in "${files[@]}"; do
        "$im" "$f" -filter Lanczos -resize 1920x1920 -quality 85 "$1/$(basename "$f")"
    done
}
run_graphicsmagick() {
    local f
    for f in "${files[@]}"; do
        gm convert "$f" -filter Lanczos -resize 1920x1920 -quality 85 "$1/$(basename "$f")"
    done
}
run_pillow() {
    "$python" - "$1" "${files[@]}" <<'EOF'
import os, sys
from PIL import Image
out = sys.argv[1]
for path in sys.argv[2:]:
    with Image.open(path) as im:
        r = min(1920 / im.width, 1920 / im.height, 1.0)
        size = (max(1, round(im.width * r)), max(1, round(im.height * r)))
        im.resize(size, Image.LANCZOS).save(os.path.join(out, os.path.basename(path)), quality=85)
EOF
}

names=()
labels=()
add() { names+=("$1"); labels+=("$2"); }
if [[ $mode == job ]]; then
    add job "pixmarl convert job (driver)"
    add ours "pixmarl convert, one process"
else
    add ours "pixmarl convert, one process"
fi
add floor "codec floor (libjpeg-turbo, one process)"
add djpeg_cjpeg "djpeg + cjpeg, per file"
command -v vips >/dev/null && add vips_resize "vips resize lanczos3, per file"
command -v vipsthumbnail >/dev/null && add vipsthumbnail "vipsthumbnail"
add imagemagick "ImageMagick convert, per file"
command -v gm >/dev/null && add graphicsmagick "GraphicsMagick convert, per file"
"$python" -c 'import PIL' 2>/dev/null && add pillow "Pillow LANCZOS"

# --- Timing --------------------------------------------------------------------------------
# One timed run of tool $1: appends "wall maxrss_kib" to $work/times-$1.
time_one() {
    local out="$work/out-$1"
    rm -rf "$out"
    mkdir "$out"
    /usr/bin/time -f '%e %M' -o "$work/t" bash -c "$(declare -p files ppms tool floor_tool driver im python work); $(declare -f "run_$1"); run_$1 \"\$1\"" _ "$out" \
        || { echo "$1 failed" >&2; exit 1; }
    local made
    made=$(find "$out" -name '*.jpg' | wc -l)
    [[ $made -eq $count ]] || { echo "$1 wrote $made files, not $count" >&2; exit 1; }
    cat "$work/t" >>"$work/times-$1"
    rm -rf "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$count inputs of 4000x3000 → maxSide 1920, JPEG quality 85; $runs rounds; $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= runs; ++round)); do
    for n in "${names[@]}"; do time_one "$n"; done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

ref=${names[0]}
ref_wall=$(cut -d' ' -f1 "$work/times-$ref" | median)
printf '\n%-42s %10s %10s %14s\n' tool "median s" "÷ ours" "max RSS MiB"
goal=met
for i in "${!names[@]}"; do
    n=${names[$i]}
    wall=$(cut -d' ' -f1 "$work/times-$n" | median)
    rss=$(cut -d' ' -f2 "$work/times-$n" | sort -n | tail -1)
    ratio=$(awk -v a="$wall" -v b="$ref_wall" 'BEGIN { printf "%.2f", a / b }')
    printf '%-42s %10.2f %10s %14.1f\n' "${labels[$i]}" "$wall" "$ratio" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
    case $n in
        "$ref" | ours | djpeg_cjpeg) ;;
        floor) floor_wall=$wall ;;
        *) awk -v a="$wall" -v b="$ref_wall" 'BEGIN { exit !(a > b) }' || goal="missed (${labels[$i]} is not slower)" ;;
    esac
done
ref_rss=$(cut -d' ' -f2 "$work/times-$ref" | sort -n | tail -1)
echo
echo "ours ÷ codec floor: $(awk -v a="$ref_wall" -v b="$floor_wall" 'BEGIN { printf "%.2f", a / b }') (goal ≤ 1.6)"
echo "our peak memory: $(awk -v k="$ref_rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB (goal < 150)"
awk -v a="$ref_wall" -v b="$floor_wall" 'BEGIN { exit !(a > 1.6 * b) }' && goal="missed (over 1.6 × the codec floor)"
awk -v k="$ref_rss" 'BEGIN { exit !(k >= 150 * 1024) }' && goal="missed (peak memory)"
echo "goal: $goal"
