#!/usr/bin/env bash
# Installs what is missing, builds Geodot and starts its window; arguments are passed on (the
# first names a photo to open). Only the window program is built: the tests and benchmarks wait
# for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target geodot
exec build/geodot "$@"
