#!/usr/bin/env bash
# Builds the data-model fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/, apart from the main build, and runs it from the seed corpus in fuzz/corpus/ for
# KVX_FUZZ_SECONDS seconds (default 60). Inputs that find new paths are kept in
# build-fuzz/corpus/; a failing input is written to build-fuzz/ as crash-<hash>, and the script
# fails. Arguments after the script name go to the fuzzer (e.g. -jobs=4, or a crash file to
# replay it).
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_WITH_FUZZ=1 bash scripts/deps.sh
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
mkdir -p build-fuzz/corpus
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ $# -gt 0 ] && [ -f "$1" ]; then
  exec build-fuzz/kvx_fuzz_datamodel "$@"
fi
build-fuzz/kvx_fuzz_datamodel build-fuzz/corpus fuzz/corpus -max_total_time="${KVX_FUZZ_SECONDS:-60}" \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 "$@"
