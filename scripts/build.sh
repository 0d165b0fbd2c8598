#!/usr/bin/env bash
# Configures and builds into build/<name> (default: build/release). Extra arguments go to CMake.
#   scripts/build.sh                 the plug-in and every native test program
#   VORLA_BUILD_NAME=tsan scripts/build.sh -DVORLA_SANITIZER=thread
#
# Compiles go through ccache when it is installed. Its cache lies outside the repository, one per
# JUCE tree (JUCE version and patch set): ${VORLA_CACHE:-~/.cache/vorla}/ccache/<JUCE tree>. Paths
# are taken relative to the checkout, so another clone of the same sources hits it too. A JUCE tree
# of a new patch set starts a cache of its own and builds cold once. VORLA_CCACHE=0 turns it off.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${VORLA_CACHE:-$HOME/.cache/vorla}"
# shellcheck source=/dev/null
source "$root/scripts/versions.sh"
# shellcheck source=/dev/null
source "$(vorla_env_file)"

name="${VORLA_BUILD_NAME:-release}"
dir="$root/build/$name"
targets="${VORLA_BUILD_TARGETS:-all}"
jobs="${VORLA_JOBS:-$(nproc)}"

mkdir -p "$root/build"
# A build folder configured against another JUCE tree (another patch set) cannot be reconfigured:
# juceaide remembers its source path. Start that folder afresh.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "VORLA_JUCE_DIR:PATH=$VORLA_JUCE_DIR" "$dir/CMakeCache.txt"; then
  echo "build: $name was configured against another JUCE tree; starting it afresh"
  rm -rf "$dir"
fi
launcher=()
if [ "${VORLA_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  export CCACHE_DIR="$cache/ccache/$(basename "$VORLA_JUCE_DIR")"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  # Release, sanitizer builds and the JUCE copy of the host tests: about 2 GB per JUCE tree.
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${VORLA_BUILD_TYPE:-Release}" \
      -DVORLA_JUCE_DIR="$VORLA_JUCE_DIR" "${launcher[@]}" "$@" > "$dir.configure.log" 2>&1 \
  || { mkdir -p "$root/build"; cat "$dir.configure.log" >&2; echo "build: configuring $name failed" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$dir" --parallel "$jobs" --target $targets
