#!/usr/bin/env bash
# Installs everything, builds the native program and starts it.
# Arguments are passed to the program (for example --target user@host --no-browser).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { printf '[run] %s\n' "$*"; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash tools/setup.sh
say "building the native program (build/)"
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build; } >"$log" 2>&1; then
  tail -n 60 "$log"
  exit 1
fi
rm -f "$log"
say "starting build/release/LumenkiteImport $*"
exec build/release/LumenkiteImport "$@"
