#!/usr/bin/env bash
# Builds the optimised component and the benchmarks in build-bench/ and runs them, then the wire
# benchmarks (comm/) in build-comm-bench/. The figures
# come last, each beside its target. Arguments go to the benchmark program, for example
# --benchmark_filter=Dispatch. Run it on an otherwise idle machine: the scale figure needs both
# cores to itself.
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_WITH_BENCH=1 bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKVX_BENCH=ON -DKVX_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target kvx_bench KVXFLOWDEV_00401 kvx_sim_bench kvx_live_bench kvx_store_bench kvx_plant_bench
./build-bench/kvx_bench "$@"
# ddsim: transactions per second it serves on loopback UDP to one client and to two.
./build-bench/sim/kvx_sim_bench
# ddhost on a live device: a full upload against bare round trips, two devices at once, a paced
# serial line against its physical floor (the serial upload alone takes about a minute).
./build-bench/kvx_live_bench
# The configuration history store: recording against its upload, history and changes as the store
# grows, bytes per unchanged snapshot; SQLite and a throwaway PostgreSQL cluster.
./build-bench/kvx_store_bench
# A plant: 32 transmitters behind 4 ddsim I/O systems uploaded with --jobs 4 against --jobs 1;
# ddhost's memory with 64 devices at once.
./build-bench/kvx_plant_bench
# The wire (comm/): loopback HART-IP transactions against a bare asio echo, and frame encoding.
cmake -S comm -B build-comm-bench -DCMAKE_BUILD_TYPE=Release -DKVX_BENCH=ON -DKVX_TESTS=OFF >/dev/null
cmake --build build-comm-bench -j"$(nproc)" --target kvx_comm_bench
./build-comm-bench/kvx_comm_bench
