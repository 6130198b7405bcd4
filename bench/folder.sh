#!/usr/bin/env bash
# The folder map on a folder of camera photos (2-5 MB each, with EXIF thumbnails, some with a
# position), beside exiftool extracting the same thumbnails.
#
#   bench/folder.sh [FOLDER] [COUNT]   (default: COUNT=1000 copies of the larger sample photos,
#                                       made once in build/bench/folder-COUNT)
#
# The figures are taken twice: with the files in the page cache, and after the cache was
# dropped (root only; skipped otherwise).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GEODOT_BUILD:-$root/build}
count=${2:-1000}
folder=${1:-$build/bench/folder-$count}
if [[ ! -d $folder ]]; then
    samples=()
    for s in apple-iphone6-be-gps.jpg nikon-d90-be-app1-full.jpg samsung-sm-g930v-le-gps-sef-trailer.jpg \
        sony-e5823-le-unicode-usercomment-no-eoi.jpg motorola-xt1068-be-zero-trailer.jpg; do
        [[ -f $root/../shared/samples/$s ]] && samples+=("$root/../shared/samples/$s")
    done
    ((${#samples[@]})) || { echo "no sample photos in ../shared/samples" >&2; exit 2; }
    mkdir -p "$folder.part"
    for ((i = 1; i <= count; i++)); do
        cp "${samples[$((i % ${#samples[@]}))]}" "$folder.part/photo$i.jpg"
    done
    mv "$folder.part" "$folder"
fi
cmake --build "$build" --target bench_folder >/dev/null
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
run() {
    XDG_CONFIG_HOME=$state XDG_CACHE_HOME=$state XDG_STATE_HOME=$state QT_QPA_PLATFORM=offscreen \
        "$build/bench/bench_folder" "$folder" 2>/dev/null
}
exiftool_thumbnails() {
    local s
    s=$(date +%s%N)
    exiftool -q -b -ThumbnailImage -w "$state/thumbs/%f.jpg" "$folder" >/dev/null 2>&1 || true
    echo "exiftool -b -ThumbnailImage (same files): $(( ($(date +%s%N) - s) / 1000000 )) ms"
    rm -rf "$state/thumbs"
}
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches 2>/dev/null
}
echo "folder: $folder ($(ls "$folder" | wc -l) files, $(du -sh "$folder" | cut -f1))"
cat "$folder"/* >/dev/null
echo "== files in the page cache"
run
exiftool_thumbnails
if drop_caches; then
    echo "== cold cache"
    run
    drop_caches
    exiftool_thumbnails
else
    echo "(cold cache skipped: dropping the page cache needs root)"
fi
