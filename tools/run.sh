#!/usr/bin/env bash
# Installs everything, builds the native program and starts it.
#
#   bash tools/run.sh [--no-browser]    against the demo robot (a local OpenSSH server)
#   bash tools/run.sh --target u@host   against a robot of your own (any program arguments)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
LK_TAG=run
. tools/lib.sh
bash tools/setup.sh
say "building the native program (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build build

# An address makes it a robot of one's own; the program's other flags keep the demo robot.
for arg in "$@"; do
  if [ "$arg" = --target ]; then
    say "starting build/release/LumenkiteImport $*"
    exec build/release/LumenkiteImport "$@"
  fi
done

# The demo robot: a real OpenSSH server on 127.0.0.1 with a login of its own.
robot=$root/build/demo-robot
tools/robot-sim/robot-sim stop "$robot" >/dev/null 2>&1 || true
mkdir -p "$robot"
{ read -r target; read -r robot_path; } < <(tools/robot-sim/robot-sim start "$robot")
trap 'tools/robot-sim/robot-sim stop "$robot" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM
say "demo robot $target is listening on 127.0.0.1 (stopped when the program ends)"
args=(--target "$target" "$@")
# Without a desktop there is no browser to open; the page address is printed anyway.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --no-browser "* ]]; then
  args+=(--no-browser)
fi
say "starting build/release/LumenkiteImport ${args[*]} (Ctrl+C ends it)"
say "open the address on the next line in a browser on this machine; the demo models are in release/models/"
PATH=$robot_path:$PATH build/release/LumenkiteImport "${args[@]}" || true
