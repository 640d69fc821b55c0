#!/usr/bin/env bash
# Builds what runs, zorvs and its backend, in the given folder (default
# build/): the shipped configuration, without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${ZORVS_BUILD_DIR:-build}}
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
[ -n "${ZORVS_CONFIGURE_ONLY:-}" ] && exit 0
# The build re-runs the configuration itself when a CMake file changed.
cmake --build "$build" -j"$(nproc)"
