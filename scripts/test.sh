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
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The instrumented pass, in one clang build of its own: every C++ test again
# under AddressSanitizer and UndefinedBehaviorSanitizer (not the walks, which
# drive the whole window), then each libFuzzer harness briefly from its seeds.
# A finding fails the test that made it; one in a child process (a backend a
# test started) lands in the report folder, and any report there fails the run.
san=${ZORVS_SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$san" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZORVS_SANITIZE=ON -DZORVS_FUZZ=ON -DZORVS_AUTOMATION=ON \
  -DZORVS_BUILD_WEB=OFF -DZORVS_UPDATER_ENDPOINTS="$updates" -DZORVS_WERROR=ON
cmake --build "$san" -j"$(nproc)"
reports=$PWD/$san/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0" \
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp" \
  ctest --test-dir "$san" --output-on-failure -j"$(nproc)" -LE fuzz -E '^e2e\.' || instrumented=failed
if compgen -G "$reports/*" >/dev/null; then
  echo "The sanitizers reported findings:" >&2
  cat "$reports"/* >&2
  instrumented=failed
fi
[ "${instrumented:-}" != failed ]
ctest --test-dir "$san" -L fuzz --output-on-failure -j"$(nproc)"
