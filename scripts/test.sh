#!/usr/bin/env bash
# Builds everything and runs the whole test suite. KVX_SANITIZE=1 builds with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-sanitize/. The tests are switched on whatever the build
# folder held before, and a run in which no test ran fails. The benchmarks are built too (not run),
# so that a change that breaks them is caught here.
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_WITH_BROWSER=1 KVX_WITH_BENCH=1 bash scripts/deps.sh
dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=ON -DKVX_BENCH=ON)
if [ "${KVX_SANITIZE:-0}" = 1 ]; then
  dir=build-sanitize
  flags=(-DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON -DKVX_TESTS=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cd "$dir" && ctest --output-on-failure --no-tests=error -j"$(nproc)"
