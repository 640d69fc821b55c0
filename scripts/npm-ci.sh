#!/usr/bin/env bash
# Installs the front end's packages with `npm ci`, unless web/node_modules
# already holds what the lock file names. Every build folder of the checkout
# shares web/node_modules, and `npm ci` first deletes it: it must not run again
# for a second build folder while the first one's tests use it.
# Usage: npm-ci.sh <stamp>: the stamp is touched only when something changed.
set -euo pipefail
stamp=$1
cd "$(dirname "$0")/../web"
want=$(cat package.json package-lock.json | sha256sum | cut -d' ' -f1)
mark=node_modules/.zorvs-lock-sha256
if [ -f "$mark" ] && [ "$(cat "$mark")" = "$want" ]; then
  [ -f "$stamp" ] || touch "$stamp"
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" >"$mark"
touch "$stamp"
