#!/usr/bin/env bash
# Runs the component's whole life under valgrind memcheck: the module loaded, every item created,
# a full pass under the default configuration, every method body with and without aborts, then
# everything released, DllCanUnloadNow true and the module unloaded (tests/LeakCheckTest.cpp, built
# alone as kvx_leakcheck); then ddhost making the whole dump. Any leak, invalid access or use of an
# uninitialised value fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if ! command -v valgrind >/dev/null 2>&1; then
  echo "installing: valgrind"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq valgrind >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kvx_leakcheck ddhost
memcheck=(valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect --error-exitcode=1)
"${memcheck[@]}" build/kvx_leakcheck
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"${memcheck[@]}" build/ddhost dump --component build/KVXFLOWDEV_00401.so --out "$out"
echo "memcheck: no leaks, no invalid accesses"
