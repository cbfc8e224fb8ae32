# Shared by the setup, run and test commands: progress lines and quiet steps.
# Source it after setting LK_TAG (the word in brackets before each line).

say() { printf '[%s] %s\n' "${LK_TAG:-lk}" "$*"; }

# Runs a step with its output in a log, shown (the last 60 lines) only when it
# fails. A long step says every 10 seconds that it is still running, with the
# last line it wrote (a build's [done/total] counter, say).
quiet() {
  local log pid rc waited=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % 10)) -eq 0 ]; then
      say "  ... ${waited} s: $(tail -n 1 "$log" | cut -c1-100)"
    fi
  done
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
  fi
  rm -f "$log"
  return "$rc"
}

# Configures a build folder, keeping the generator it was made with.
configure() {
  local dir=$1 generator=Ninja
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  fi
  if ! quiet cmake -S . -B "$dir" -G "$generator" "$@"; then
    say "cannot configure $dir as it is; remove that folder and run again"
    return 1
  fi
}
