#!/usr/bin/env bash
# Kills saves midway, on each of the three paths a save takes (an unnamed temporary file, a
# named one, a rewrite in place), and checks that every photo comes out old or new, never
# damaged, with nothing left beside it after the next run of geodot-cli in its folder.
#
#   tests/cli/killed_saves.sh GEODOT-CLI PHOTO KILL-SCRIPT
#
# The photo gets 8 MiB of data after its end-of-image marker, which saves copy unchanged, so
# that a save lasts long enough for the kills to land in it.
set -euo pipefail
cli=$1 photo=$2 script=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/geodot-killed.XXXXXX")
trap 'rm -rf "$work"' EXIT
{ cat "$photo"; head -c 8388608 /dev/urandom; } >"$work/photo.jpg"
export GEODOT_CLI=$cli
"$script" 100 "$work/photo.jpg"
GEODOT_TEST_NAMED_TEMPORARY_FILES=1 "$script" 50 "$work/photo.jpg"
GEODOT_KILL_LINKED=1 "$script" 50 "$work/photo.jpg"
