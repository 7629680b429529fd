#!/usr/bin/env bash
# Runs every benchmark by hand (never part of make test): the kernel benchmarks built from
# bench/*_bench.cpp, then the whole-job scripts bench/*.sh, which time complete operations and
# compare them with other tools. Usage: scripts/run-bench.sh [BUILD_DIR] [NAME-FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-}

shopt -s nullglob
ran=0
for program in "$build"/bench/*_bench; do
    name=$(basename "$program")
    [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
    echo "== $name"
    "$program"
    ran=1
done
for script in bench/*.sh; do
    name=$(basename "$script" .sh)
    [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
    echo "== $name"
    bash "$script" "$build"
    ran=1
done
if [[ $ran -eq 0 ]]; then
    echo "no benchmark matched${filter:+ \"$filter\"} in $build/bench or bench/" >&2
    exit 1
fi
