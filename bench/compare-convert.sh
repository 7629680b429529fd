#!/usr/bin/env bash
# Times converting 20 photo-like 4000×3000 JPEGs to JPEGs of at most 1920 pixels, quality 85,
# with our convert and with other tools over the same files, each as whole processes, and
# prints the median wall time of each, its ratio to ours and our peak memory.
#
#   bench/compare-convert.sh [job] [BUILD_DIR]
#
# Without "job", ours is build/bench/convert_files_tool (the files one after another in one
# process) and the goal is against the tools that run in one process. With "job", ours is the
# same convert started as a job through build/app/pixmarl-driver, which may use every core:
# the in-process tool is listed as one more row, and so are tools running 8 processes at once,
# the 8-process decode floor and our batch job (shrink, watermark, zip) over the same files;
# the goal is then against 8 vips processes, and the one-process goal is shown as information.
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
tool="$build/bench/convert_files_tool"
floor_tool="$build/bench/codec_floor_tool"
driver="$build/app/pixmarl-driver"
par=8  # processes at once in the 8-process rows, as in the goal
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
source "$(dirname "$0")/inputs.bash"
make_photo_inputs "$build"
count=$photo_count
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
# A driver call line starting job $1 over every input into folder $2 with params $3.
start_op_line() {
    local paths
    paths=$(printf '"%s",' "${files[@]}")
    printf '{"cmd":"start_op","args":{"op":"%s","paths":[%s],"outDir":"%s","params":%s}}\n' \
        "$1" "${paths%,}" "$2" "$3"
}
run_job() {
    start_op_line convert "$1" '{"format":"jpg","quality":85,"resize":{"mode":"maxSide","value":1920}}' |
        "$driver" >"$work/job-events"
    # Success with no failed file: "errors" empty and "ok" true in the op-finished payload.
    grep -q '"errors":\[\],.*"ok":true' "$work/job-events" || {
        echo "job failed:" >&2
        cat "$work/job-events" >&2
        return 1
    }
}
# The batch job: every input shrunk to 1920, watermarked and written into one zip archive.
run_batch() {
    start_op_line batch "$1" '{"format":"jpg","quality":85,"maxSide":1920,"watermarkText":"Pixmarl 样张"}' |
        "$driver" >"$work/batch-events"
    # No failed image, the archive listed as the one output, "ok" true.
    grep -q '"errors":\[\],"files":\[{[^]]*\.zip"[^]]*\],.*"ok":true' "$work/batch-events" || {
        echo "batch job failed:" >&2
        cat "$work/batch-events" >&2
        return 1
    }
}
# libjpeg-turbo alone in one process: decode every input in full, encode a 1920 × 1440
# picture per input with our output settings (quality 85, no chroma subsampling, standard
# Huffman tables). This is the floor of the one-process goal.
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
# Decoding alone, $par processes at once: no job that decodes every input in full can be
# faster on this machine. It writes nothing.
run_decode_par() {
    printf '%s\0' "${files[@]}" | xargs -0 -n1 -P"$par" /usr/bin/djpeg -outfile /dev/null
}
run_vips_resize() {
    local f
    for f in "${files[@]}"; do
        vips resize "$f" "$1/$(basename "$f")[Q=85]" 0.48 --kernel lanczos3
    done
}
# The same files as run_vips_resize, $par single-threaded processes at once: how a user with
# many cores and a shell loop gets the work done.
run_vips_par() {
    printf '%s\0' "${files[@]}" | VIPS_CONCURRENCY=1 xargs -0 -n1 -P"$par" \
        sh -c 'vips resize "$2" "$1/${2##*/}[Q=85]" 0.48 --kernel lanczos3' _ "$1"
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
# Pillow: python3 -c "$pillow_py" PROCESSES OUT_DIR FILE...; more than one process is a
# multiprocessing pool doing the same per file.
pillow_py='
import os, sys
from multiprocessing import Pool
from PIL import Image
procs, out = int(sys.argv[1]), sys.argv[2]
def convert(path):
    with Image.open(path) as im:
        r = min(1920 / im.width, 1920 / im.height, 1.0)
        size = (max(1, round(im.width * r)), max(1, round(im.height * r)))
        im.resize(size, Image.LANCZOS).save(os.path.join(out, os.path.basename(path)), quality=85)
if procs == 1:
    for path in sys.argv[3:]:
        convert(path)
else:
    with Pool(procs) as pool:
        pool.map(convert, sys.argv[3:], chunksize=1)
'
run_pillow() { "$python" -c "$pillow_py" 1 "$1" "${files[@]}"; }
run_pillow_par() { "$python" -c "$pillow_py" "$par" "$1" "${files[@]}"; }

names=()
labels=()
add() { names+=("$1"); labels+=("$2"); }
have_vips=$(command -v vips >/dev/null && echo yes || true)
have_pil=$("$python" -c 'import PIL' 2>/dev/null && echo yes || true)
if [[ $mode == job ]]; then
    add job "pixmarl convert job (driver)"
    command -v zipinfo >/dev/null && add batch "pixmarl batch job (driver, zip)"
fi
add ours "pixmarl convert, one process"
add floor "codec floor (libjpeg-turbo, one process)"
add djpeg_cjpeg "djpeg + cjpeg, per file"
[[ $mode == job ]] && add decode_par "decode floor, $par djpeg at once"
[[ $have_vips ]] && add vips_resize "vips resize lanczos3, per file"
[[ $mode == job && $have_vips ]] && add vips_par "vips resize lanczos3, $par processes"
command -v vipsthumbnail >/dev/null && add vipsthumbnail "vipsthumbnail"
add imagemagick "ImageMagick convert, per file"
command -v gm >/dev/null && add graphicsmagick "GraphicsMagick convert, per file"
[[ $have_pil ]] && add pillow "Pillow LANCZOS"
[[ $mode == job && $have_pil ]] && add pillow_par "Pillow, pool of $par"

# --- Timing --------------------------------------------------------------------------------
# How many pictures tool $1 left in folder $2: the batch job's are the entries of its one zip.
made_files() {
    if [[ $1 == batch ]]; then
        local zips=("$2"/*.zip)
        [[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] && zipinfo -1 "${zips[0]}" | grep -c '\.jpg$'
    else
        find "$2" -name '*.jpg' | wc -l
    fi
}

# One timed run of tool $1: appends "wall maxrss_kib cpu_seconds" to $work/times-$1. For a row
# of several processes /usr/bin/time reports the largest one's memory and the sum of their CPU.
time_one() {
    local out="$work/out-$1"
    rm -rf "$out"
    mkdir "$out"
    /usr/bin/time -f '%e %M %U %S' -o "$work/t" bash -c "$(declare -p files ppms tool floor_tool driver im python work par pillow_py); $(declare -f start_op_line "run_$1"); run_$1 \"\$1\"" _ "$out" \
        || { echo "$1 failed" >&2; exit 1; }
    local made want=$count
    [[ $1 == decode_par ]] && want=0
    made=$(made_files "$1" "$out" || true)
    [[ $made -eq $want ]] || { echo "$1 wrote ${made:-no} files, not $want" >&2; exit 1; }
    awk '{ print $1, $2, $3 + $4 }' "$work/t" >>"$work/times-$1"
    rm -rf "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { cut -d' ' -f1 "$work/times-$1" | median; }
mib_of() { cut -d' ' -f2 "$work/times-$1" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

echo "$count inputs of 4000x3000 → maxSide 1920, JPEG quality 85; $runs rounds; $(nproc) cores"
# Processor time the whole machine spent, in seconds: what our runs did not spend of it was
# other work, which slows the rows of 8 processes far more than one process.
busy_seconds() { awk -v hz="$(getconf CLK_TCK)" '/^cpu / { printf "%.2f\n", ($2 + $3 + $4 + $7 + $8 + $9) / hz }' /proc/stat; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
busy_start=$(busy_seconds) start=$(date +%s.%N)
for ((round = 1; round <= runs; ++round)); do
    for n in "${names[@]}"; do time_one "$n"; done
done
others=$(awk -v busy="$(busy_seconds)" -v b0="$busy_start" -v t="$(date +%s.%N)" -v t0="$start" \
    '{ ours += $3 } END { printf "%.1f", (busy - b0 - ours) / (t - t0) }' "$work"/times-*)
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "other work while timing: $others of $(nproc) cores on average"

ref=${names[0]}
ref_wall=$(wall_of "$ref")
vips_par_wall=
[[ -f $work/times-vips_par ]] && vips_par_wall=$(wall_of vips_par)
printf '\n%-42s %10s %10s %14s' tool "median s" "÷ ours" "max RSS MiB"
[[ $vips_par_wall ]] && printf ' %12s' "÷ vips ×$par"
echo
# The tools that convert in one process, or one process at a time: ours must be faster.
not_slower=
for i in "${!names[@]}"; do
    n=${names[$i]}
    wall=$(wall_of "$n")
    printf '%-42s %10.2f %10s %14s' "${labels[$i]}" "$wall" "$(ratio "$wall" "$ref_wall")" "$(mib_of "$n")"
    [[ $vips_par_wall ]] && printf ' %12s' "$(ratio "$wall" "$vips_par_wall")"
    echo
    case $n in
        vips_resize | vipsthumbnail | imagemagick | graphicsmagick | pillow)
            over "$wall" "$ref_wall" || not_slower=${labels[$i]} ;;
    esac
done

echo
ours_wall=$(wall_of ours)
floor_ratio=$(ratio "$ours_wall" "$(wall_of floor)")
ours_mib=$(mib_of ours)
if [[ $mode == files ]]; then
    # One process, one file at a time: the codec floor of one process bounds it.
    echo "ours ÷ codec floor: $floor_ratio (goal ≤ 1.6)"
    echo "our peak memory: $ours_mib MiB (goal < 150)"
    goal=met
    [[ $not_slower ]] && goal="missed ($not_slower is not slower)"
    over "$floor_ratio" 1.6 && goal="missed (over 1.6 × the codec floor)"
    over 150 "$ours_mib" || goal="missed (peak memory)"
    echo "goal: $goal"
    exit 0
fi

# The job may use every core: the one-process goals describe only the one-process row now.
echo "one-process tools all slower than the convert job: ${not_slower:+no, not }${not_slower:-yes}"
echo "one-process convert ÷ codec floor: $floor_ratio (≤ 1.6 wanted of one process)"
echo "one-process convert peak memory: $ours_mib MiB (< 150 wanted of one process)"
echo
if [[ ! $vips_par_wall ]]; then
    echo "goal: not checked (needs vips)"
    exit 0
fi
missed=()
job_ratio=$(ratio "$ref_wall" "$vips_par_wall")
echo "convert job ÷ vips ×$par: $job_ratio (goal ≤ 0.5)"
over "$job_ratio" 0.5 && missed+=("convert job over 0.5 × vips ×$par")
job_rows=(job)
if [[ -f $work/times-batch ]]; then
    batch_ratio=$(ratio "$(wall_of batch)" "$vips_par_wall")
    echo "batch job ÷ vips ×$par: $batch_ratio (goal ≤ 0.7)"
    over "$batch_ratio" 0.7 && missed+=("batch job over 0.7 × vips ×$par")
    job_rows+=(batch)
else
    missed+=("batch job not measured: needs zipinfo")
fi
for n in "${job_rows[@]}"; do
    echo "${n/#job/convert} job peak memory: $(mib_of "$n") MiB (goal ≤ 400)"
    over "$(mib_of "$n")" 400 && missed+=("${n/#job/convert} job peak memory")
done
# A busy machine slows 8 processes more than one: the ratios above then flatter a job that
# runs on fewer cores.
over "$others" 0.5 && echo "the machine was busy: run again on an idle one before judging the goal"
if [[ ${#missed[@]} -eq 0 ]]; then
    echo "goal: met"
else
    printf -v text '%s; ' "${missed[@]}"
    echo "goal: missed (${text%; })"
fi
