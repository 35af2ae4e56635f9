#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/, apart from the main build, and runs each for KVX_FUZZ_SECONDS seconds (default
# 60): the data-model fuzzer from the seed corpus in fuzz/corpus/, then the wire fuzzer (comm/)
# from fuzz/corpus-comm/, then the explorer fuzzer (the explorer's request handling in process)
# from fuzz/corpus-explorer/. Inputs that find new paths are kept in build-fuzz/corpus/,
# build-fuzz/corpus-comm/ and build-fuzz/corpus-explorer/; a failing input is written to
# build-fuzz/ as crash-<hash> (the wire fuzzer's as comm-crash-<hash>, the explorer fuzzer's as
# explorer-crash-<hash>), and the script fails. Arguments after the script name go to the
# fuzzers (e.g. -jobs=4), or name a crash file to replay it with the fuzzer that wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_WITH_FUZZ=1 bash scripts/deps.sh
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
mkdir -p build-fuzz/corpus build-fuzz/corpus-comm build-fuzz/corpus-explorer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ $# -gt 0 ] && [ -f "$1" ]; then
  case "$(basename "$1")" in
    comm-*) exec build-fuzz/kvx_fuzz_comm "$@" ;;
    explorer-*) exec build-fuzz/kvx_fuzz_explorer "$@" ;;
    *) exec build-fuzz/kvx_fuzz_datamodel "$@" ;;
  esac
fi
build-fuzz/kvx_fuzz_datamodel build-fuzz/corpus fuzz/corpus -max_total_time="${KVX_FUZZ_SECONDS:-60}" \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 "$@"
build-fuzz/kvx_fuzz_comm build-fuzz/corpus-comm fuzz/corpus-comm -max_total_time="${KVX_FUZZ_SECONDS:-60}" \
  -artifact_prefix=build-fuzz/comm- -print_final_stats=1 "$@"
build-fuzz/kvx_fuzz_explorer build-fuzz/corpus-explorer fuzz/corpus-explorer \
  -max_total_time="${KVX_FUZZ_SECONDS:-60}" -artifact_prefix=build-fuzz/explorer- -print_final_stats=1 "$@"
