#!/usr/bin/env bash
# Builds the libFuzzer targets of image-ops/fuzz with clang into build-fuzz and runs them.
#
#   scripts/run-fuzz.sh short                   every target for a fixed number of runs from its
#                                               seeds, in a temporary folder (make test)
#   scripts/run-fuzz.sh long [SECONDS] [NAME…]  every target (or the named ones; a name given
#                                               twice runs twice, sharing its corpus) for
#                                               SECONDS each (default 600), two at a time; the
#                                               corpus grows in build-fuzz/corpus/NAME and
#                                               inputs that fail are kept in
#                                               build-fuzz/finds/NAME
#
# FUZZ_ARGS adds libFuzzer options to a long run (-max_len=65536, say).
#
# Seeds: image-ops/fuzz/corpus/<target> and the inputs that once failed,
# image-ops/fuzz/crashers/<target>; neither folder is ever written. A crash, a leak, a hang, an
# uncaught exception or a single allocation above the decoding limit ends the run non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-short}
case "$mode" in
    short | long) ;;
    *) echo "usage: $0 short | long [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac
shift || true

BUILD_FUZZ=${BUILD_FUZZ:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
SHORT_RUNS=${SHORT_RUNS:-20000}
SHORT_SECONDS=${SHORT_SECONDS:-30}

if ! command -v clang++ >/dev/null; then
    echo "run-fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_FUZZ" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPIXMARL_FUZZ=ON >/dev/null
cmake --build "$BUILD_FUZZ" -j "$JOBS"

targets=()
if [ "$mode" = long ] && [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
else
    seconds=600
fi
if [ $# -gt 0 ]; then
    targets=("$@")
else
    for source in image-ops/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# The decoders may allocate 512 MiB for one image: a single allocation of 513 MiB or more is a
# fault, and so is a process that grows past 2 GiB. A unit that takes longer than the timeout
# is a hang; a legitimate 512 MiB decode under the sanitizers takes a few seconds.
common=(-rss_limit_mb=2048 -malloc_limit_mb=513 -timeout=60 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d "${TMPDIR:-/tmp}/pixmarl-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_target LOG NAME CORPUS ARTIFACTS ARGS…: one libFuzzer run, its output in LOG.
run_target() {
    local log=$1 name=$2 corpus=$3 artifacts=$4
    shift 4
    local seeds=(image-ops/fuzz/corpus/"${name%_fuzz}")
    [ -d "image-ops/fuzz/crashers/${name%_fuzz}" ] && seeds+=("image-ops/fuzz/crashers/${name%_fuzz}")
    local dict=()
    [ -f "image-ops/fuzz/$name.dict" ] && dict=(-dict="image-ops/fuzz/$name.dict")
    mkdir -p "$corpus" "$artifacts" "$work/tmp-$name"
    TMPDIR="$work/tmp-$name" "$BUILD_FUZZ/image-ops/fuzz/$name" "${common[@]}" "${dict[@]}" \
        -artifact_prefix="$artifacts/" "$@" "$corpus" "${seeds[@]}" >"$log" 2>&1
}

# Runs every target, two at a time; prints each one's summary and the log of any that failed.
failed=0
report() {
    local name=$1 log=$2 status=$3
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    local secs
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    if [ "$status" -eq 0 ]; then
        echo "fuzz $name: ${runs:-?} runs in ${secs:-?} s, no failure"
    else
        failed=1
        echo "fuzz $name: FAILED (exit $status)"
        tail -n 60 "$log"
    fi
}

pids=()
names=()
logs=()
wait_one() {
    local status=0
    wait "${pids[0]}" || status=$?
    report "${names[0]}" "${logs[0]}" "$status"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
    logs=("${logs[@]:1}")
}

index=0
for name in "${targets[@]}"; do
    index=$((index + 1))
    log="$work/$index-$name.log"
    if [ ! -x "$BUILD_FUZZ/image-ops/fuzz/$name" ]; then
        echo "run-fuzz: no target $name" >&2
        exit 2
    fi
    if [ "$mode" = short ]; then
        run_target "$log" "$name" "$work/corpus-$name" "$work/finds-$name" \
            -seed=1 -runs="$SHORT_RUNS" -max_total_time="$SHORT_SECONDS" &
    else
        run_target "$log" "$name" "$BUILD_FUZZ/corpus/$name" "$BUILD_FUZZ/finds/$name" \
            -max_total_time="$seconds" -max_len=8192 ${FUZZ_ARGS:-} &
    fi
    pids+=($!)
    names+=("$name")
    logs+=("$log")
    [ ${#pids[@]} -ge 2 ] && wait_one
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

if [ "$failed" -ne 0 ] && [ "$mode" = long ]; then
    echo "failing inputs: $BUILD_FUZZ/finds/" >&2
fi
exit "$failed"
