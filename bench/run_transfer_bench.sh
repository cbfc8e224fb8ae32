#!/bin/sh
# Builds and runs the transfer benchmark against robot-sim (native build).
# Usage: bench/run_transfer_bench.sh [BUILD_DIR]   (default build/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target lk_robot_transfer_bench >/dev/null
exec "$build/bench/lk_robot_transfer_bench"
