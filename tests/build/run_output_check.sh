#!/usr/bin/env bash
# The run command's output up to the window reads as a clean build: no compiler
# warning, no npm notice, no bundler advice.
# Usage: run_output_check.sh <saved output of `scripts/run.sh --build-only`>
set -euo pipefail
log=$1
if grep -nE 'warning:|npm (notice|WARN)|^\(!\)|npm install -g' "$log" >&2; then
  echo "The run command printed the lines above ($log)." >&2
  exit 1
fi
echo "The run command's output ($(wc -l <"$log") lines) holds no warning or notice."
