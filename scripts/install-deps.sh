#!/usr/bin/env bash
# Installs the Debian packages of the named sets (all of them when none is named):
#   run    building and running the program        (scripts/deps/run/*.txt)
#   test   the tests, the fuzz targets and their judges  (scripts/deps/test/*.txt)
#   bench  the tools the benchmarks time against    (scripts/deps/bench/*.txt)
# Each list holds one package per line. When everything is already installed, apt is not
# touched at all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

sets=("$@")
[[ ${#sets[@]} -gt 0 ]] || sets=(run test bench)
lists=()
for set in "${sets[@]}"; do
    if [[ ! -d "$here/deps/$set" ]]; then
        echo "install-deps: no package set '$set' (known: run, test, bench)" >&2
        exit 2
    fi
    lists+=("$here/deps/$set"/*.txt)
done

wanted=$(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# The page's tests install their npm packages with npm, which Debian ships apart from nodejs;
# other node builds bring their own.
if [[ " ${sets[*]} " == *" test "* ]] && ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
