#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test: the C++
# tests, the front end's tests and the end-to-end suite under its own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${ZORVS_TEST_BUILD_DIR:-build-test}
# The test build looks for releases on a local server that the update tests run.
updates="http://127.0.0.1:47631/releases/latest/download/latest.json;http://127.0.0.1:47631/releases/latest.json"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVS_AUTOMATION=ON -DZORVS_TEST_PAGES=ON \
  -DZORVS_UPDATER_ENDPOINTS="$updates" -DZORVS_WERROR=ON
cmake --build "$build" -j"$(nproc)"

# The instrumented build: every C++ test again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer harnesses, in one clang build of
# its own. It builds at the lowest priority while the first build's tests run:
# the walks at their end take one at a time and leave most cores idle.
san=${ZORVS_SANITIZE_BUILD_DIR:-build-sanitize}
mkdir -p "$san"
(cmake -S . -B "$san" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZORVS_SANITIZE=ON -DZORVS_FUZZ=ON -DZORVS_AUTOMATION=ON \
   -DZORVS_BUILD_WEB=OFF -DZORVS_UPDATER_ENDPOINTS="$updates" -DZORVS_WERROR=ON &&
 nice -n 19 cmake --build "$san" -j"$(nproc)") >"$san/build.log" 2>&1 &
san_build=$!

export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || first=failed
if ! wait "$san_build"; then
  grep -E -B2 -A8 'error|Error' "$san/build.log" | head -200 >&2
  echo "The instrumented build failed ($san/build.log)." >&2
  exit 1
fi
[ "${first:-}" != failed ]

# Not the walks, which drive the whole window. A finding fails the test that
# made it; one in a child process (a backend a test started) lands in the
# report folder, and any report there fails the run.
reports=$PWD/$san/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1" \
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
  ctest --test-dir "$san" --output-on-failure -j"$(nproc)" -LE fuzz -E '^e2e\.' || instrumented=failed
if compgen -G "$reports/*" >/dev/null; then
  echo "The sanitizers reported findings:" >&2
  cat "$reports"/* >&2
  instrumented=failed
fi
[ "${instrumented:-}" != failed ]

# Fuzz smoke run: each harness briefly from its seeds; a crash fails.
ctest --test-dir "$san" -L fuzz --output-on-failure -j"$(nproc)"
