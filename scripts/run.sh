#!/usr/bin/env bash
# Installs what is missing, builds Zorvs and starts it. With no display (a bare
# server), it starts on a virtual one. `--build-only` stops before the start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${ZORVS_BUILD_DIR:-build}
bash scripts/build-app.sh "$build"
[ "${1:-}" = --build-only ] && exit 0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Zorvs on a virtual X display (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" env NO_AT_BRIDGE=1 "$build/zorvs"
fi
exec "$build/zorvs"
