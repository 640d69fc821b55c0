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

# Fuzz smoke run: each libFuzzer harness briefly, in an instrumented clang build
# of its own holding only the harnesses and their libraries; a crash fails.
fuzz_build=${ZORVS_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$fuzz_build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVS_FUZZ=ON \
  -DZORVS_BUILD_WEB=OFF -DZORVS_ONLY_TEST_AREAS=fuzz
cmake --build "$fuzz_build" --target fuzzers -j"$(nproc)"
ctest --test-dir "$fuzz_build" -L fuzz --output-on-failure -j"$(nproc)"
