#!/usr/bin/env bash
# Runs every test of Vorla on a fresh Debian 12 machine: installs what is missing (scripts/setup.sh),
# builds the plug-in and the test programs, then runs each layer and prints its own summary.
# Exits non-zero if any layer fails; later layers still run so one report shows everything.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
# shellcheck source=/dev/null
source "${VORLA_CACHE:-$HOME/.cache/vorla}/env.sh"

failed=()
layer() { # name command...
  local name="$1"; shift
  echo
  echo "==================== $name"
  local start=$SECONDS
  if "$@"; then
    echo "==================== $name: passed ($((SECONDS - start)) s)"
  else
    echo "==================== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

build_release() { bash scripts/build.sh; }
layer "build" build_release
if [[ " ${failed[*]} " == *" build "* ]]; then
  echo "test: the build failed; nothing to test" >&2
  exit 1
fi

bundle="$root/build/release/Vorla_artefacts/Release/VST3/Vorla.vst3"

native_units() { ctest --test-dir build/release -L native --output-on-failure -j "$(nproc)" 2>&1 | tail -n 25; return "${PIPESTATUS[0]}"; }
host_view()    { bash tests/host/run-host-tests.sh build/release 2>&1 | tail -n 40; return "${PIPESTATUS[0]}"; }
real_drag()    { ctest --test-dir build/release -L drag --output-on-failure 2>&1 | tail -n 15; return "${PIPESTATUS[0]}"; }
web_view()     { ctest --test-dir build/release -L webview --output-on-failure 2>&1 | tail -n 40; return "${PIPESTATUS[0]}"; }
validator()    { "$VORLA_VALIDATOR" "$bundle" > build/validator.log 2>&1; local a=$?
                 grep -E "^Result:" build/validator.log | sed 's/^/plain: /'
                 "$VORLA_VALIDATOR" -e "$bundle" > build/validator-e.log 2>&1; local b=$?
                 grep -E "^Result:" build/validator-e.log | sed 's/^/extensive: /'
                 [ $a -eq 0 ] && [ $b -eq 0 ]; }
ardour()       { bash tests/host/ardour-scan.sh "$bundle"; }
page_node()    { node --test tests/web/node/ 2>&1 | tail -n 9; return "${PIPESTATUS[0]}"; }
page_browser() { node --test --test-concurrency=1 tests/web/browser/ 2>&1 | tail -n 9; return "${PIPESTATUS[0]}"; }
# Optimised lightly and with line tables only: the sanitizer build compiles all of JUCE again.
tsan()         { VORLA_BUILD_NAME=tsan VORLA_BUILD_TYPE=RelWithDebInfo VORLA_BUILD_TARGETS=vorla_native_tests \
                   bash scripts/build.sh -DVORLA_SANITIZER=thread \
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null \
                 && TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/vorla_native_tests --gtest_filter='ProcessorState.*' 2>&1 | tail -n 3
                 return "${PIPESTATUS[0]}"; }

layer "native units (GoogleTest)" native_units
layer "the editor in the real web view (Xvfb)" web_view
layer "a real drag into an XDND drop target (Xvfb)" real_drag
layer "plug-in in a VST3 host" host_view
layer "Steinberg validator" validator
layer "Ardour's VST3 scanner" ardour
layer "page logic (node)" page_node
layer "page in Chromium" page_browser
layer "processor state under ThreadSanitizer" tsan

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]}"
  exit 1
fi
echo "test: all layers passed"
