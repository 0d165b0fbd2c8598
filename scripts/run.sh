#!/usr/bin/env bash
# Builds Vorla, installs it where Linux hosts look (~/.vst3), and opens it with its window in
# JUCE's AudioPluginHost (built once from the same JUCE tree and cached).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cache="${VORLA_CACHE:-$HOME/.cache/vorla}"
# shellcheck source=/dev/null
source scripts/versions.sh
# shellcheck source=/dev/null
source "$(vorla_env_file)"

VORLA_BUILD_TARGETS=Vorla_VST3 bash scripts/build.sh -DVORLA_BUILD_TESTS=OFF
bundle="$root/build/release/Vorla_artefacts/Release/VST3/Vorla.vst3"
version="$(sed -n 's/^project(Vorla VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

dest="$HOME/.vst3/Vorla.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$dest"
cp -a "$bundle" "$dest"
echo "run: installed $dest"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY is not set): Vorla is installed, but no host window can be opened here."
  exit 0
fi

host_dir="$cache/audiopluginhost-$(basename "$VORLA_JUCE_DIR")"
host_bin="$host_dir/AudioPluginHost"
if [ ! -x "$host_bin" ]; then
  echo "run: building JUCE's AudioPluginHost (once; cached in $host_dir)"
  cmake -S scripts/host -B "$host_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVORLA_JUCE_DIR="$VORLA_JUCE_DIR" > "$host_dir.log" 2>&1 \
    || { tail -n 30 "$host_dir.log"; echo "run: configuring AudioPluginHost failed" >&2; exit 1; }
  cmake --build "$host_dir/build" --target AudioPluginHost >> "$host_dir.log" 2>&1 \
    || { tail -n 30 "$host_dir.log"; echo "run: building AudioPluginHost failed" >&2; exit 1; }
  cp "$(find "$host_dir/build" -type f -name AudioPluginHost -perm -u+x | head -n 1)" "$host_bin"
fi

graph="$root/build/vorla.filtergraph"
sed -e "s#@BUNDLE@#$dest#" -e "s#@VERSION@#$version#" scripts/host/vorla.filtergraph.in > "$graph"
echo "run: opening Vorla in AudioPluginHost"
exec "$host_bin" "$graph"
