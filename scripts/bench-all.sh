#!/bin/bash
# Three runs of every benchmark, one after another, each run's output in a
# file of its own: the figures of a performance note (median and range).
#   scripts/bench-all.sh [log dir] [data dir]
# The data dir keeps the generated databases between calls (several GB at
# 1,000,000 taxpayers); the first call generates them.
set -u
cd "$(dirname "$0")/.."
B=build/bin
L=${1:-bench-logs}
D=${2:-bench-data}
mkdir -p "$L" "$D/startup" "$D/rep1m" "$D/rep100k"
export QT_QPA_PLATFORM=offscreen
for i in 1 2 3; do
  BENCH_STARTUP_DIR=$D/startup $B/bench_startup 300 100000 1000000 > "$L/startup.$i.log" 2>&1
done
for i in 1 2 3; do
  BENCH_REGISTRY_DB=$D/reg1m.mdb $B/bench_registry 1000000 > "$L/registry1m.$i.log" 2>&1
  BENCH_REGISTRY_DB=$D/reg100k.mdb $B/bench_registry 100000 > "$L/registry100k.$i.log" 2>&1
done
for i in 1 2 3; do
  $B/bench_reports "$D/rep1m" stats,chart 1000000 > "$L/reports1m.$i.log" 2>&1
  $B/bench_reports "$D/rep100k" stats,chart,list 100000 > "$L/reports100k.$i.log" 2>&1
done
for i in 1 2 3; do
  $B/bench_dataset > "$L/dataset.$i.log" 2>&1
  $B/bench_dataset 1000000 > "$L/dataset1m.$i.log" 2>&1
done
for i in 1 2 3; do
  $B/bench_transfer 1 > "$L/transfer.$i.log" 2>&1
  $B/bench_arkelle 1 > "$L/arkelle.$i.log" 2>&1
done
echo "logs in $L"
