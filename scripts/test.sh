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

# The C++ tests once more under ASan and UBSan, in a build of their own that
# embeds the front end the test build made (the web and end-to-end tests ran
# above). Every instrumented process, the backends the tests start among them,
# writes its findings to a file of its own, so one in a child fails the run too.
sanitize_build=${ZORVS_SANITIZE_BUILD_DIR:-build-sanitize}
# -O1 with line tables only: the sanitizers' own advice, and it builds in far
# less time than -O2 -g while every report still names file and line.
cmake -S . -B "$sanitize_build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DZORVS_SANITIZE=ON -DZORVS_BUILD_WEB=OFF -DZORVS_UPDATER_ENDPOINTS="$updates"
cmake --build "$sanitize_build" -j"$(nproc)"
reports="$PWD/$sanitize_build/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
sanitized=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  ctest --test-dir "$sanitize_build" --output-on-failure -j"$(nproc)" -LE fuzz || sanitized=$?
if compgen -G "$reports/*" > /dev/null; then
  for report in "$reports"/*; do echo "== $report"; cat "$report"; done
  echo "The sanitizers reported the findings above" >&2
  exit 1
fi
[ "$sanitized" -eq 0 ] || exit "$sanitized"

# Fuzz smoke run: each libFuzzer harness briefly, in an instrumented clang build
# of its own holding only the harnesses and their libraries; a crash fails.
fuzz_build=${ZORVS_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$fuzz_build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVS_FUZZ=ON \
  -DZORVS_BUILD_WEB=OFF -DZORVS_ONLY_TEST_AREAS=fuzz
cmake --build "$fuzz_build" --target fuzzers -j"$(nproc)"
ctest --test-dir "$fuzz_build" -L fuzz --output-on-failure -j"$(nproc)"
