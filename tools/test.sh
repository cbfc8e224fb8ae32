#!/usr/bin/env bash
# Installs everything, builds the native and the Windows program, runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { printf '[test] %s\n' "$*"; }
jobs=$(nproc)

quiet() {  # runs a step, shows its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

bash tools/setup.sh
say "building the native program (build/)"
quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_WERROR=ON
quiet cmake --build build -j "$jobs"
say "building the Windows program (build-windows/)"
quiet cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DLK_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
quiet cmake --build build-windows -j "$jobs"
say "packing lumenkite-import-windows.zip"
quiet cmake --build build-windows --target package
/usr/bin/python3 - build-windows/lumenkite-import-windows.zip <<'PY'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
want = {"lumenkite-import-windows/" + n for n in (
    "LumenkiteImport.exe", "site/lumenkite-robot-import.html", "site/lumenkite-user-guide.html",
    "site/lumenkite-models/stage-lumenkite-models.sh", "site/lumenkite-released-models.js")}
missing = want - names
if missing:
    sys.exit("package lacks %s" % sorted(missing))
PY
# The first wine start creates the prefix; do it once, before tests run in parallel.
tools/wine-run cmd /c exit >/dev/null 2>&1 || true

say "running the native tests"
ctest --test-dir build --output-on-failure -j "$jobs"
say "running the Windows tests under wine"
ctest --test-dir build-windows --output-on-failure -j "$jobs"
