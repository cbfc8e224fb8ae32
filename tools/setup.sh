#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and unpacks the
# header-only HTTP library from Debian's source package for the Windows build.
# Idempotent; prints short progress only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libcpp-httplib-dev picojson-dev libssl-dev libgtest-dev
  g++-mingw-w64-x86-64-posix wine wine64
  dpkg-dev openssh-server openssh-client busybox dash tar
  python3-onnx python3-numpy
  chromium fonts-noto-cjk nodejs npm
  emscripten
  ansible-core python3-voluptuous
)

LK_TAG=setup
. "$root/tools/lib.sh"

src_list=/etc/apt/sources.list.d/lumenkite-deb-src.sources
if [ ! -f "$src_list" ]; then
  say "adding a deb-src entry for Debian's source packages"
  # Same URIs and suites as the binary entries; the binary entries stay untouched.
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  # A nodejs build that bundles npm conflicts with Debian's npm package.
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ -n "${need_update:-}" ]; then
  say "apt-get update"
  quiet apt-get update
fi
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing ${missing[*]}"
  quiet apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Header-only httplib.h for the Windows build, from the source package of the
# same version as the installed binary package, Debian's patches applied.
third=$root/build-deps
hdr=$third/httplib/httplib.h
if [ ! -f "$hdr" ]; then
  say "unpacking cpp-httplib source package"
  version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
  work=$(mktemp -d)
  # The source lists may be missing when the binary packages were all present.
  (cd "$work" && quiet apt-get source "cpp-httplib=$version") || {
    quiet apt-get update
    (cd "$work" && quiet apt-get source "cpp-httplib=$version")
  }
  mkdir -p "$third/httplib"
  cp "$work"/cpp-httplib-*/httplib.h "$hdr"
  rm -rf "$work"
fi
# The browser test's driver library (it never downloads a browser: the test
# uses Debian's chromium). Re-installed only when the lock file changes.
browser=$root/tests/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.lk-installed-lock"; then
  say "installing the browser test's npm packages"
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 quiet npm ci --no-audit --no-fund --ignore-scripts)
  cp "$browser/package-lock.json" "$browser/node_modules/.lk-installed-lock"
fi
say "ready"
