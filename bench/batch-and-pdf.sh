#!/bin/sh
# Times the batch (50 twelve-megapixel JPEGs → maxSide 1920 + watermark → zip) and the
# 50-page PDF of JPEGs next to reading the same files, each case in its own process so that
# /usr/bin/time reports its peak memory. Usage: bench/batch-and-pdf.sh [BUILD_DIR]
set -eu
build=${1:-build}
bench="$build/bench/batch_pdf_bench"
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
export PIXMARL_BENCH_DATA="$build/bench-data"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --benchmark_filter="^generate_inputs/" >/dev/null
for case in read_files pdf_a4 batch_zip; do
    log=$(mktemp)
    /usr/bin/time -v "$bench" --benchmark_filter="^$case/" 2>"$log" | grep -E "^$case"
    grep -E 'Maximum resident set size' "$log" | sed "s/^\s*/    $case: /"
    rm -f "$log"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
