#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them. Usage: scripts/bench.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${UPDATER_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF -DUPDATER_BENCH=ON
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  # Programs only: the build also leaves folders named after them (generated sources).
  [ -f "$b" ] && [ -x "$b" ] || continue
  case "$(basename "$b")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b"
done
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  case "$(basename "$s")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$s")"
  UPDATER_BENCH_BUILD="$build" bash "$s"
done
