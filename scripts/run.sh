#!/usr/bin/env bash
# Builds the component and ddhost, then shows the device on the embedded default configuration:
# who it is, and its online menu tree. It shares build/ with scripts/test.sh and leaves the
# tests' setting there as it is; it builds only the component and ddhost.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ddhost KVXFLOWDEV_00401 >/dev/null
./build/ddhost info --component build/KVXFLOWDEV_00401.so
echo
./build/ddhost menu --component build/KVXFLOWDEV_00401.so "$@"
