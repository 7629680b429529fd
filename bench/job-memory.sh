#!/usr/bin/env bash
# Peak memory of build/app/pixmarl-driver running one job, for the amounts of work whose memory
# must stay within a budget however many or however large the files are, and whatever the
# operation makes of them:
#   (a) a convert job over the 20 photo-like 4000×3000 JPEGs of compare-convert.sh;
#   (b) the same over 500 paths (those 20, repeated): the peak must not grow with the count;
#   (c) a convert job over a few JPEGs of about 100 megapixels: these must not all be held at
#       once, so the peak stays under two decoded pictures;
#   (d) the batch job (shrink, text watermark, one zip) over the 20;
#   (e), (f) resize jobs that enlarge: eight 64×64 JPEGs forced to 9000×9000, eight 640×480
#       JPEGs forced to 12000×9000 (each target alone is a quarter of a gigabyte or more);
#   (g) a PDF of eight 120×80 PNGs with a 200 MB tail each (each read whole once);
#   (h) a PDF of 200 pages of the 12 MP JPEGs (written as the pages come);
#   (i) the 20 photos converted to WebP (the encoder's own memory);
#   (j)-(l) 16-bit RGBA PNGs of 6000×4000 converted to PNG and to WebP and turned by 90°;
#   (m) 16-bit RGB TIFFs of 6000×4000 converted to PNG;
#   (n) a batch to BMP of one 7000×7000 noise PNG and 60 flat 3000×2000 PNGs (the zip step
#       deflates staged files ahead: what it holds is what it counts);
#   (o) eight 64×64 WebPs with a 400 MB tail each converted to PNG (files read whole);
#   (p) compress of a 320×240 JPEG with a 3 GB tail, and (q) a PDF of it (never held);
#   (r) six 8000×6000 JPEGs stored sideways (EXIF orientation 6) flipped (turned into a copy).
# The goal of every job: its peak stays within the memory that work made ahead may take
# (512 MiB) plus what the program holds anyway; (a) and (d) stay within 400 MiB. Converts of the photos go to a longest side of 1920
# at JPEG quality 85. Each case runs once: the peak of a job hardly changes between runs,
# unlike its time. Usage: bench/job-memory.sh [BUILD_DIR]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver="$build/app/pixmarl-driver"
source "$(dirname "$0")/inputs.bash"
require "$driver" /usr/bin/time /usr/bin/convert

# --- Inputs, made once and kept ------------------------------------------------------------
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

# The inputs of (e) to (m), made once: small and VGA JPEGs, PNGs with a long tail, and 16-bit
# pictures made from the first photo.
more="$build/bench-inputs/job-memory"
if [[ ! -f $more/done ]] && command -v vips >/dev/null; then
    echo "making inputs in $more ..."
    rm -rf "$more"
    mkdir -p "$more"
    for n in 1 2 3 4 5 6 7 8; do
        /usr/bin/convert -seed $n -size 64x64 plasma:fractal -quality 90 "$more/small-$n.jpg"
        /usr/bin/convert -seed $n -size 640x480 plasma:fractal -quality 90 "$more/vga-$n.jpg"
        /usr/bin/convert -seed $n -size 120x80 plasma:fractal "$more/tail-$n.png"
        truncate -s +200M "$more/tail-$n.png"
    done
    vips resize "${files[0]}" "$more/big.v" 1.5 --vscale 1.3334
    vips linear "$more/big.v" "$more/big16.v" 257 0
    vips cast "$more/big16.v" "$more/cast.v" ushort
    vips copy "$more/cast.v" "$more/rgb16.v" --interpretation rgb16
    vips bandjoin_const "$more/rgb16.v" "$more/rgba16.v" 40000
    vips pngsave "$more/rgba16.v" "$more/rgba16.png" --compression 1 --bitdepth 16
    vips tiffsave "$more/rgb16.v" "$more/rgb16.tif"
    rm -f "$more"/*.v
    touch "$more/done"
fi
# The inputs of (n) to (r).
edges="$build/bench-inputs/job-memory-edges"
if [[ ! -f $edges/done ]] && command -v vips >/dev/null; then
    echo "making inputs in $edges ..."
    rm -rf "$edges"
    mkdir -p "$edges"
    vips gaussnoise "$edges/noise.v" 7000 7000 --mean 128 --sigma 60
    vips cast "$edges/noise.v" "$edges/noise8.v" uchar
    vips bandjoin "$edges/noise8.v $edges/noise8.v $edges/noise8.v" "$edges/noise-rgb.v"
    vips pngsave "$edges/noise-rgb.v" "$edges/noise.png" --compression 1
    rm -f "$edges"/*.v
    /usr/bin/convert -size 3000x2000 xc:'#6080a0' "$edges/flat-01.png"
    for n in $(seq -w 2 60); do cp "$edges/flat-01.png" "$edges/flat-$n.png"; done
    for n in 1 2 3 4 5 6 7 8; do
        /usr/bin/convert -seed $n -size 64x64 plasma:fractal -quality 90 "$edges/tail-$n.webp"
        truncate -s +400M "$edges/tail-$n.webp"
    done
    /usr/bin/convert -seed 1 -size 320x240 plasma:fractal -quality 90 "$edges/tail3g.jpg"
    truncate -s +3G "$edges/tail3g.jpg"
    vips resize "${files[0]}" "$edges/sideways-1.jpg[Q=90]" 2
    exiftool -q -overwrite_original -Orientation#=6 "$edges/sideways-1.jpg"
    for n in 2 3 4 5 6; do cp "$edges/sideways-1.jpg" "$edges/sideways-$n.jpg"; done
    touch "$edges/done"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- One case ------------------------------------------------------------------------------
# run_case NAME OP PARAMS EXT PATH...: runs the job in the driver, checks that it succeeded with
# no failed file and wrote one EXT file per path (for the batch, as entries of its one zip; for
# a PDF, one file), and sets $seconds, $peak_mib and $written_mib (what the job wrote).
run_case() {
    local name=$1 op=$2 params=$3 ext=$4 out="$work/out" paths made want=$(($# - 4))
    shift 4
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
        made=$(zipinfo -1 "$out"/*.zip | grep -c "\.$ext\$" || true)
    else
        made=$(find "$out" -name "*.$ext" | wc -l)
        [[ $op == pdf ]] && want=1
    fi
    [[ $made -eq $want ]] || { echo "$name: $made files written, not $want" >&2; exit 1; }
    read -r seconds peak_kib <"$work/t"
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    written_mib=$(du -sm --apparent-size "$out" | cut -f1)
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
run_case a convert "$convert" jpg "${files[@]}"
report "(a) convert, 12 MP" ${#files[@]} "≤ 400 MiB" 400
peak_a=$peak_mib
run_case b convert "$convert" jpg "${many[@]}"
# The same peak as (a), with a margin for what the allocator keeps.
b_limit=$(awk -v a="$peak_a" 'BEGIN { v = 1.25 * a; print (v < 400 ? v : 400) }')
report "(b) convert, 12 MP, the 20 repeated" ${#many[@]} "≤ 1.25 × (a) and ≤ 400 MiB" "$b_limit"
if [[ -f $huge/done ]]; then
    # Each huge picture decoded is width × height × 3 bytes; one at a time stays under two.
    one_mib=$(awk -v w=$huge_w -v h=$huge_h 'BEGIN { printf "%.0f", w * h * 3 / 1048576 }')
    run_case c convert "$convert" jpg "$huge"/*.jpg
    report "(c) convert, $((huge_w * huge_h / 1000000)) MP" $huge_count \
        "< 2 decoded pictures ($((2 * one_mib)) MiB; all $huge_count: $((huge_count * one_mib)) MiB)" $((2 * one_mib))
else
    echo "(c) skipped: making its inputs needs vips"
fi
if command -v zipinfo >/dev/null; then
    run_case d batch "$batch" jpg "${files[@]}"
    report "(d) batch into a zip, 12 MP" ${#files[@]} "≤ 400 MiB" 400
else
    echo "(d) skipped: checking its archive needs zipinfo"
fi
# The budget of work made ahead, and what the driver holds besides: its pool's scratch memory
# and the libraries.
budget=512 margin=96
ahead_limit=$((budget + margin))
if [[ -f $more/done ]]; then
    run_case e resize '{"resize":{"mode":"force","width":9000,"height":9000}}' jpg "$more"/small-*.jpg
    report "(e) resize 64×64 → 9000×9000" 8 "≤ $ahead_limit MiB" $ahead_limit
    run_case f resize '{"resize":{"mode":"force","width":12000,"height":9000}}' jpg "$more"/vga-*.jpg
    report "(f) resize 640×480 → 12000×9000" 8 "≤ $ahead_limit MiB" $ahead_limit
    run_case g pdf '{"mode":"a4"}' pdf "$more"/tail-*.png
    report "(g) PDF, 120×80 PNGs + 200 MB tails" 8 "≤ $ahead_limit MiB" $ahead_limit
    pages=()
    for ((i = 0; i < 10; ++i)); do pages+=("${files[@]}"); done
    run_case h pdf '{"mode":"a4"}' pdf "${pages[@]}"
    report "(h) PDF, 12 MP JPEG pages ($written_mib MiB)" ${#pages[@]} "≤ $ahead_limit MiB" $ahead_limit
    run_case i convert '{"format":"webp","quality":85}' webp "${files[@]}"
    report "(i) convert 12 MP JPEG → WebP" ${#files[@]} "≤ $ahead_limit MiB" $ahead_limit
    deep=()
    for ((i = 0; i < 8; ++i)); do deep+=("$more/rgba16.png"); done
    run_case j convert '{"format":"png"}' png "${deep[@]}"
    report "(j) convert 16-bit RGBA PNG → PNG" ${#deep[@]} "≤ $ahead_limit MiB" $ahead_limit
    run_case k convert '{"format":"webp"}' webp "${deep[@]}"
    report "(k) convert 16-bit RGBA PNG → WebP" ${#deep[@]} "≤ $ahead_limit MiB" $ahead_limit
    run_case l rotate '{"deg":90}' png "${deep[@]}"
    report "(l) rotate 16-bit RGBA PNG by 90°" ${#deep[@]} "≤ $ahead_limit MiB" $ahead_limit
    tiffs=()
    for ((i = 0; i < 8; ++i)); do tiffs+=("$more/rgb16.tif"); done
    run_case m convert '{"format":"png"}' png "${tiffs[@]}"
    report "(m) convert 16-bit TIFF → PNG" ${#tiffs[@]} "≤ $ahead_limit MiB" $ahead_limit
else
    echo "(e)-(m) skipped: making their inputs needs vips"
fi
if [[ -f $edges/done ]] && command -v zipinfo >/dev/null; then
    run_case n batch '{"format":"bmp"}' bmp "$edges/noise.png" "$edges"/flat-*.png
    report "(n) batch to BMP, 7000² noise + 60 flat" 61 "≤ $ahead_limit MiB" $ahead_limit
    run_case o convert '{"format":"png"}' png "$edges"/tail-*.webp
    report "(o) convert WebP + 400 MB tails → PNG" 8 "≤ $ahead_limit MiB" $ahead_limit
    run_case p compress '{"quality":75}' jpg "$edges/tail3g.jpg"
    report "(p) compress JPEG + 3 GB tail" 1 "≤ $ahead_limit MiB" $ahead_limit
    run_case q pdf '{"mode":"a4"}' pdf "$edges/tail3g.jpg"
    report "(q) PDF of it ($written_mib MiB)" 1 "≤ $ahead_limit MiB" $ahead_limit
    run_case r flip '{"horizontal":true}' jpg "$edges"/sideways-*.jpg
    report "(r) flip 8000×6000 JPEGs stored sideways" 6 "≤ $ahead_limit MiB" $ahead_limit
else
    echo "(n)-(r) skipped: making their inputs needs vips and zipinfo"
fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ ${#missed[@]} -eq 0 ]]; then
    echo "goal: met"
else
    echo "goal: missed (${missed[*]})"
fi
