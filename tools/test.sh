#!/usr/bin/env bash
# Installs everything, builds the native, the Windows and the sanitizer
# program, and runs every test; the three suites run side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
LK_TAG=test
. tools/lib.sh
jobs=$(nproc)

bash tools/setup.sh
say "building the native program (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_WERROR=ON
quiet cmake --build build -j "$jobs"
say "building the Windows program (build-windows/)"
configure build-windows -DCMAKE_BUILD_TYPE=Release -DLK_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
quiet cmake --build build-windows -j "$jobs"
say "building with AddressSanitizer, UBSan and the fuzz targets (build-sanitize/)"
configure build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DLK_SANITIZE=ON -DLK_FUZZ=ON
quiet cmake --build build-sanitize -j "$jobs"
say "packing lumenkite-import-windows.zip"
quiet cmake --build build-windows --target package
# The first wine start creates the prefix; do it once, before tests run in parallel.
tools/wine-run cmd /c exit >/dev/null 2>&1 || true

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
suite() {  # NAME DIR [CTEST ARGS...]: runs one build's tests into $logs/NAME
  local name=$1 dir=$2
  shift 2
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.rc"
}
say "running the native, the Windows (under wine) and the sanitizer tests side by side"
suite native build &
suite windows build-windows &
suite sanitize build-sanitize -LE browser &
wait
failed=0
for name in native windows sanitize; do
  if [ "$(cat "$logs/$name.rc")" -eq 0 ]; then
    say "$name: $(grep -E 'tests passed' "$logs/$name.log")"
  else
    failed=1
    say "$name: FAILED"
    cat "$logs/$name.log"
  fi
done
# Screenshots and other artifacts the tests leave, for a person to look at.
find build/test-artifacts -name '*.png' 2>/dev/null | sort | sed 's/^/[test] artifact: /' || true
exit "$failed"
