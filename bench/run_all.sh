#!/bin/bash
# Builds the program and the bench tools, then runs the table of every figure
# (three rounds, with GNOME Clocks when bench/setup installed it) and every
# detailed benchmark in turn, keeping each one's figures as JSON beside its
# printed output.
#   bench/run_all.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-$build/bench-results}
cmake -S "$here/.." -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench
mkdir -p "$out"
export SUNHOLLOW_BINARY=$build/sunhollow
for b in table startup memory idle ring tick; do
  extra=()
  case $b in startup | memory | idle) extra=(--variants) ;; esac
  echo "== $b"
  /usr/bin/python3 -W ignore::ResourceWarning "$here/bench_$b.py" "${extra[@]}" \
    --json "$out/$b.json" | tee "$out/$b.txt"
done
