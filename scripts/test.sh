#!/usr/bin/env bash
# Runs every test of Vorla on a fresh Debian 12 machine: installs what is missing (scripts/setup.sh),
# builds the plug-in and the test programs, then runs each layer and prints its own summary.
# Exits non-zero if any layer fails; later layers still run so one report shows everything.
#
# Each layer's whole output goes to build/logs/<layer>.log. A layer that passes prints its summary
# lines; one that fails prints its failures: each failing GoogleTest test with its messages, each
# failing node test with its error, every sanitizer report, then the log's last lines.
# Every layer has a time limit, so a hanging test fails its layer instead of stopping CI.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
# shellcheck source=/dev/null
source scripts/versions.sh
# shellcheck source=/dev/null
source "$(vorla_env_file)"

logs="$root/build/logs"
mkdir -p "$logs"

# The lines of a log that say what failed, at most 200 of them.
show_failures() { # log
  {
    # GoogleTest: a failing test's own output, from its RUN line to its FAILED line.
    awk '/^\[ RUN      \]/ { buf = $0; run = 1; next }
         run { buf = buf "\n" $0 }
         /^\[  FAILED  \] [^ ]+ \(/ { if (run) print buf; run = 0 }
         /^\[       OK \]/ { run = 0 }' "$1"
    # node --test (TAP) and the web-view program: each "not ok" with its details.
    awk '/^ *not ok / { p = 1 } p { print } /^ *\.\.\.$/ { p = 0 }' "$1"
    # Sanitizer reports and broken fuzz properties.
    grep -E -A25 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|WARNING: ThreadSanitizer|runtime error:|PROPERTY FAILED' "$1"
    echo "---- last lines of $1"
    tail -n 15 "$1"
  } | head -n 200
}

# The lines of a log that sum up a layer that passed.
show_summary() { # log
  grep -E '^(# (tests|pass|fail) |[0-9]+% tests passed|Total Test time|plain:|extensive:|fuzz |\[  PASSED  \]|run-host-tests: finished|ardour-scan:|ardour-gui:)' "$1" \
    || tail -n 3 "$1"
}

failed=()
layer() { # name limit-in-seconds function
  local name="$1" limit="$2" fn="$3"
  local log="$logs/$(echo "$name" | tr -cs 'A-Za-z0-9' '-' | sed 's/-$//').log"
  echo
  echo "==================== $name"
  local start=$SECONDS
  # The layer runs in a process group of its own, so that its time limit ends all of it.
  setsid bash -c "$(declare -f "$fn"); $fn" > "$log" 2>&1 &
  local pid=$! rc
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep "$limit" & nap=$!; wait "$nap"
    if kill -0 "$pid" 2>/dev/null; then
      echo "test: $name took longer than $limit s; stopped" >> "$log"
      kill -TERM -- "-$pid" 2>/dev/null
      sleep 10 & nap=$!; wait "$nap"
      kill -KILL -- "-$pid" 2>/dev/null
    fi
  ) &
  local watchdog=$!
  wait "$pid"; rc=$?
  kill "$watchdog" 2>/dev/null; wait "$watchdog" 2>/dev/null
  if [ $rc -eq 0 ]; then
    show_summary "$log"
    echo "==================== $name: passed ($((SECONDS - start)) s, log: ${log#"$root"/})"
  else
    show_failures "$log"
    echo "==================== $name: FAILED ($((SECONDS - start)) s, log: ${log#"$root"/})"
    failed+=("$name")
  fi
}
export root VORLA_JUCE_DIR VORLA_VALIDATOR

build_release() { bash scripts/build.sh; }
layer "build" 3600 build_release
if [[ " ${failed[*]} " == *" build "* ]]; then
  echo "test: the build failed; nothing to test" >&2
  exit 1
fi

# Each native test has its own time limit (tests/CMakeLists.txt); --timeout covers any without.
native_units() { ctest --test-dir build/release -L native --output-on-failure --timeout 120 -j "$(nproc)"; }
host_view()    { bash tests/host/run-host-tests.sh build/release; }
real_drag()    { ctest --test-dir build/release -L drag --output-on-failure --timeout 180; }
web_view()     { ctest --test-dir build/release -L webview --output-on-failure --timeout 300; }
validator()    { local bundle="build/release/Vorla_artefacts/Release/VST3/Vorla.vst3"
                 "$VORLA_VALIDATOR" "$bundle" > build/logs/validator-plain.log 2>&1; local a=$?
                 grep -E "^Result:" build/logs/validator-plain.log | sed 's/^/plain: /'
                 "$VORLA_VALIDATOR" -e "$bundle" > build/logs/validator-extensive.log 2>&1; local b=$?
                 grep -E "^Result:" build/logs/validator-extensive.log | sed 's/^/extensive: /'
                 [ $a -eq 0 ] || grep -iE "fail" build/logs/validator-plain.log | head -n 20
                 [ $b -eq 0 ] || grep -iE "fail" build/logs/validator-extensive.log | head -n 20
                 [ $a -eq 0 ] && [ $b -eq 0 ]; }
ardour()       { bash tests/host/ardour-scan.sh build/release/Vorla_artefacts/Release/VST3/Vorla.vst3; }
ardour_gui()   { bash tests/host/ardour-gui.sh build/release/Vorla_artefacts/Release/VST3/Vorla.vst3 build/logs/ardour-gui.png; }
page_node()    { node --test --test-timeout=120000 tests/web/node/; }
page_browser() { node --test --test-concurrency=1 --test-timeout=240000 tests/web/browser/; }

# One AddressSanitizer + UBSan build (clang) serves the native units, the host-side tests and the
# fuzz targets: the JUCE modules are compiled once for all of them. Optimised lightly, with line
# tables only.
sanitizer_build() {
  source tests/sanitizers/options.sh   # the test discovery during the build runs the units
  VORLA_BUILD_NAME=asan VORLA_BUILD_TYPE=RelWithDebInfo \
  VORLA_BUILD_TARGETS="vorla_native_tests vorla_host_tests Vorla_VST3 vorla_fuzzers" \
    bash scripts/build.sh -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DVORLA_SANITIZER=address,undefined -DVORLA_FUZZ=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"; }
asan_units()   { source tests/sanitizers/options.sh
                 ctest --test-dir build/asan -L native --output-on-failure --timeout 240 -j "$(nproc)"; }
# The host loads the sanitizer build of the module. The editor scenarios stay with the release
# layer: the web view's helper program that JUCE writes out cannot load a sanitized module, and
# the memory check of quick editor cycles is valgrind's there.
asan_host()    { source tests/sanitizers/options.sh
                 bash tests/host/run-host-tests.sh build/asan --gtest_filter='Host.*'; }
# About a minute in all; tests/fuzz/run-fuzzers.sh runs them for as long as asked.
fuzz()         { bash tests/fuzz/run-fuzzers.sh build/asan "${VORLA_FUZZ_SECONDS:-15}"; }
# ThreadSanitizer only for the tests that run threads of their own.
tsan()         { VORLA_BUILD_NAME=tsan VORLA_BUILD_TYPE=RelWithDebInfo VORLA_BUILD_TARGETS=vorla_native_tests \
                   bash scripts/build.sh -DVORLA_SANITIZER=thread \
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
                 && TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build/tsan -R '^ProcessorState[.]' --output-on-failure --timeout 600; }

layer "native units (GoogleTest)" 900 native_units
layer "the editor in the real web view (Xvfb)" 420 web_view
layer "a real drag into an XDND drop target (Xvfb)" 300 real_drag
layer "plug-in in a VST3 host" 1200 host_view
layer "Steinberg validator" 300 validator
layer "Ardour's VST3 scanner" 120 ardour
layer "Ardour's GUI opens the editor (Xvfb)" 600 ardour_gui
layer "page logic (node)" 600 page_node
layer "page in Chromium" 1500 page_browser
layer "AddressSanitizer and UBSan build" 3600 sanitizer_build
if [[ " ${failed[*]} " != *" AddressSanitizer and UBSan build "* ]]; then
  layer "native units under AddressSanitizer and UBSan" 1200 asan_units
  layer "plug-in in a VST3 host under AddressSanitizer and UBSan" 900 asan_host
  layer "fuzz targets (libFuzzer)" 300 fuzz
fi
layer "processor state under ThreadSanitizer" 3600 tsan

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]}"
  exit 1
fi
echo "test: all layers passed"
