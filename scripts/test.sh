#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test: the C++
# tests, the front end's tests, the end-to-end suite under its own Xvfb, the
# shipped build's checks, and the C++ tests again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
phase_started=$SECONDS
report=()
phase() {
  report+=("$(printf '  %-44s %6ds' "$1" $((SECONDS - phase_started)))")
  phase_started=$SECONDS
}
summary() {
  echo
  echo "Phases of the test command:"
  printf '%s\n' "${report[@]}"
  [ -n "${e2e_line:-}" ] && echo "$e2e_line"
  printf '  %-44s %6ds\n' "whole command" $((SECONDS - started))
}
trap summary EXIT

bash scripts/install-deps.sh
phase "install what is missing"

jobs=$(nproc)
# The compiler cache serves every build of this machine, whichever folder the
# checkout sits in: paths are hashed relative to it. The test build compiles
# first with -Werror, so an object it leaves in the cache has no warning and
# the shipped build may take it.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_IGNOREOPTIONS=-Werror
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
generator() { [ -f "$1/CMakeCache.txt" ] || ! command -v ninja >/dev/null || echo -G Ninja; }

build=${ZORVS_TEST_BUILD_DIR:-build-test}
# The test build looks for releases on a local server that the update tests run.
updates="http://127.0.0.1:47631/releases/latest/download/latest.json;http://127.0.0.1:47631/releases/latest.json"
cmake -S . -B "$build" $(generator "$build") -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DZORVS_AUTOMATION=ON -DZORVS_TEST_PAGES=ON -DZORVS_UPDATER_ENDPOINTS="$updates" -DZORVS_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
phase "test build"

# In the background at the lowest priority, while the tests run: the shipped
# build exactly as the run command makes it, then the instrumented build (every
# C++ test again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# libFuzzer harnesses, in one clang build of its own, without the window).
app=${ZORVS_BUILD_DIR:-build}
san=${ZORVS_SANITIZE_BUILD_DIR:-build-sanitize}
mkdir -p "$san"
(
  set -e
  t=$SECONDS
  nice -n 19 env ZORVS_BUILD_DIR="$app" bash scripts/run.sh --build-only >"$san/run-output.log" 2>&1
  echo $((SECONDS - t)) >"$san/app-build.seconds"
  t=$SECONDS
  cmake -S . -B "$san" $(generator "$san") -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DBUILD_TESTING=ON -DZORVS_SANITIZE=ON -DZORVS_FUZZ=ON \
    -DZORVS_AUTOMATION=ON -DZORVS_BUILD_APP=OFF -DZORVS_BUILD_WEB=OFF -DZORVS_UPDATER_ENDPOINTS="$updates" \
    -DZORVS_WERROR=ON >"$san/build.log" 2>&1
  nice -n 19 cmake --build "$san" -j"$jobs" >>"$san/build.log" 2>&1
  echo $((SECONDS - t)) >"$san/build.seconds"
) &
background=$!

export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE e2e || first=failed
phase "C++ and front-end tests"

# Each walk has its own display, ports and home, so several run at once.
e2e_jobs=${ZORVS_E2E_JOBS:-$((jobs / 2 > 2 ? jobs / 2 : 2))}
e2e_log=$build/e2e-ctest.log
e2e_started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$e2e_jobs" -L e2e 2>&1 | tee "$e2e_log" || first=failed
e2e_wall=$((SECONDS - e2e_started))
e2e_sum=$(grep -oE 'Test +#[0-9]+: e2e\.[^ ]+ .* ([0-9.]+) sec' "$e2e_log" | grep -oE '[0-9.]+ sec$' |
  awk '{s += $1} END {printf "%d", s}')
e2e_ratio=$(awk -v w="$e2e_wall" -v s="$e2e_sum" 'BEGIN {printf "%.2f", s ? w / s : 0}')
e2e_line=$(printf '  %-44s %6ds, their own times add up to %ds (wall/sum %s)' \
  "end-to-end walks, $e2e_jobs at once" "$e2e_wall" "$e2e_sum" "$e2e_ratio")
phase "end-to-end walks"

if ! wait "$background"; then
  tail -n 60 "$san/run-output.log" >&2 || true
  grep -E -B2 -A8 'error|Error' "$san/build.log" | head -200 >&2 || true
  echo "The shipped or the instrumented build failed ($san/run-output.log, $san/build.log)." >&2
  exit 1
fi
report+=("$(printf '  %-44s %6ds' "  (background) shipped build" "$(cat "$san/app-build.seconds")")")
report+=("$(printf '  %-44s %6ds' "  (background) instrumented build" "$(cat "$san/build.seconds")")")
phase "waiting for the background builds"

# The run command's own output, up to the window, holds nothing that reads as
# breakage or advice; its default target builds nothing but what runs.
bash tests/build/run_output_check.sh "$san/run-output.log" || first=failed
bash tests/build/default_target_check.sh "$build" || first=failed
phase "the run command's build checked"

# The package, from that Release build: lintian, the desktop entry, the file
# list, and the unpacked package started on a virtual display.
bash scripts/check-package.sh "$app" || first=failed
phase "the package built and checked"

[ "${first:-}" != failed ]

# Not the walks, which drive the whole window, nor the checks that are not C++,
# nor the gateway's memory bound: the sanitizer's allocator keeps freed memory.
# A finding fails the test that made it; one in a child process (a backend a
# test started) lands in the report folder, and any report there fails the run.
reports=$root/$san/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1" \
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
  ctest --test-dir "$san" --output-on-failure -j"$jobs" -LE 'fuzz|e2e' -E '^(web|format|support|build)\.|^backups\.gateway_cid$' ||
  instrumented=failed
if compgen -G "$reports/*" >/dev/null; then
  echo "The sanitizers reported findings:" >&2
  cat "$reports"/* >&2
  instrumented=failed
fi
phase "C++ tests under the sanitizers"
[ "${instrumented:-}" != failed ]

# Fuzz smoke run: each harness briefly from its seeds; a crash fails.
ctest --test-dir "$san" -L fuzz --output-on-failure -j"$jobs"
phase "fuzz smoke run"
