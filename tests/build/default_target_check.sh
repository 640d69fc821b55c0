#!/usr/bin/env bash
# The run command's build makes zorvs and its backend and no test program; the
# test build still makes every test program.
# Usage: default_target_check.sh <test-build-dir>
set -euo pipefail
cd "$(dirname "$0")/../.."
test_build=$1
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
ZORVS_CONFIGURE_ONLY=1 bash scripts/build-app.sh "$fresh/build" >/dev/null
# What the default target would link, from the build tool's own plan (the
# commands Ninja would run; a dry run would stop at re-checking the globs).
[ -f "$fresh/build/build.ninja" ] || { echo "the run command's build is not a Ninja build" >&2; exit 1; }
linked=$(ninja -C "$fresh/build" -t commands | grep -oE ' -o [^ ]+' | awk '{print $2}' |
  grep -vE '\.(o|a|so|cpp|hpp|gz)$' | xargs -n1 basename | sort -u)
programs=$(grep -ohE 'add_executable\(([A-Za-z0-9_-]+)' tests/*/CMakeLists.txt | sed 's/add_executable(//' | sort -u)
status=0
for expected in zorvs zorvs-backend; do
  grep -qx "$expected" <<<"$linked" || { echo "The run command's build does not make $expected" >&2; status=1; }
done
for program in $programs; do
  if grep -qx "$program" <<<"$linked"; then
    echo "The run command's build makes the test program $program" >&2; status=1
  fi
  case $program in fuzz_*) continue ;; esac  # the instrumented build's
  [ -n "$(find "$test_build/tests" -maxdepth 2 -type f -perm -u+x -name "$program" -print -quit)" ] ||
    { echo "The test build did not make $program" >&2; status=1; }
done
echo "The run command's build links: $(echo $linked)"
exit $status
