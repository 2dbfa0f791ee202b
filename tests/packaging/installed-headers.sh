#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and compiles every
# installed header on its own, with nothing but what pkg-config gives.
set -euo pipefail
build=$1; cxx=$2
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
export PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig"
cflags=$(pkg-config --cflags ovelandi)
find "$prefix/usr/include/ovelandi" -name '*.h' | sort >"$prefix/headers"
[ -s "$prefix/headers" ] || { echo "no headers installed"; exit 1; }
# One compiler per header, a few at a time; each failure is printed.
export cxx cflags
if ! xargs -P 4 -I{} bash -c '
    out=$("$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -x c++ $cflags "$1" 2>&1) ||
      { printf "== %s does not compile alone:\n%s\n" "$1" "$(head -8 <<<"$out")"; exit 1; }' _ {} <"$prefix/headers"; then
  exit 1
fi
echo "every installed header compiles alone"
