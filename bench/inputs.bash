# Sourced by the scripts in bench/ that time and measure jobs over the same files. Not a
# benchmark itself: scripts/run-bench.sh runs only bench/*.sh.
#
# require DRIVER TOOL...: ends the script unless the driver is built and each tool installed.
#
# make_photo_inputs BUILD_DIR makes, once, $photo_count photo-like 4000×3000 JPEGs under
# BUILD_DIR/bench-inputs and sets $inputs to their folder; $inputs/ppm holds each reduced to
# 1920 × 1440 as PPM, the picture the codec floor encodes.
photo_count=20

require() {
    [[ -x $1 ]] || { echo "build first: $1 is missing" >&2; exit 1; }
    local t
    for t in "${@:2}"; do
        [[ -x $t ]] || { echo "missing $t: run scripts/install-deps.sh" >&2; exit 1; }
    done
}

make_photo_inputs() {
    local im=/usr/bin/convert
    inputs="$1/bench-inputs/convert-4000x3000"
    [[ -f $inputs/done ]] && return 0
    echo "making $photo_count inputs in $inputs ..."
    rm -rf "$inputs"
    mkdir -p "$inputs/ppm"
    # Plasma fractals: smooth areas with fine grain, about the size of a 12-megapixel photo.
    seq 1 $photo_count | xargs -P 3 -I{} sh -c '
        n=$(printf %02d {})
        '"$im"' -seed {} -size 4000x3000 plasma:fractal -quality 90 "'"$inputs"'/photo-$n.jpg"
        '"$im"' "'"$inputs"'/photo-$n.jpg" -resize 1920x1920 "'"$inputs"'/ppm/photo-$n.ppm"'
    touch "$inputs/done"
}
