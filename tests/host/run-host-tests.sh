#!/usr/bin/env bash
# Runs the host-side tests (vorla_host_tests) under a private Xvfb server (tests/support/with-xvfb.sh).
#
#   tests/host/run-host-tests.sh BUILD_DIR [gtest options...]
#
# BUILD_DIR is the CMake build folder that built the targets Vorla_VST3 and vorla_host_tests.
# VORLA_VST3 (the bundle) and VORLA_HOST_TESTS_BIN (the test program) override what is found
# there. Everything the run starts is found again through a marker in its environment and
# stopped at the end, however the run ends; the temporary folder of the run is removed.
# Exits non-zero if a test fails or if the run left a process or a web-view helper file behind.
set -euo pipefail

# The whole run happens on a private X server.
if [ -z "${VORLA_XVFB_DISPLAY:-}" ] || [ "${DISPLAY:-}" != "$VORLA_XVFB_DISPLAY" ]; then
    exec bash "$(dirname "${BASH_SOURCE[0]}")/../support/with-xvfb.sh" --screen 1280x800x24 --noreset -- bash "${BASH_SOURCE[0]}" "$@"
fi

build="${1:?usage: run-host-tests.sh BUILD_DIR [gtest options...]}"
shift

bin="${VORLA_HOST_TESTS_BIN:-$(find "$build/tests" -type f -name vorla_host_tests -perm -u+x 2>/dev/null | head -n 1)}"
[ -x "$bin" ] || { echo "run-host-tests: no vorla_host_tests under $build/tests (build the target first)" >&2; exit 2; }

if [ -z "${VORLA_VST3:-}" ]; then
    VORLA_VST3="$(find "$build/Vorla_artefacts" -maxdepth 3 -type d -name Vorla.vst3 2>/dev/null | head -n 1)"
fi
[ -d "$VORLA_VST3" ] || { echo "run-host-tests: no Vorla.vst3 under $build/Vorla_artefacts" >&2; exit 2; }
export VORLA_VST3

for tool in setsid valgrind unshare; do
    command -v "$tool" >/dev/null || { echo "run-host-tests: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

run_id="vorla-host-$$-$RANDOM$RANDOM"
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/$run_id.XXXXXX")"

tests_pid=""

# Every process of this run carries VORLA_HOST_RUN=<run id> in its environment: the test
# program, each scenario it starts in a session of its own, the web view's helper and WebKit.
processes_of_run() {
    local f pid
    for f in /proc/[0-9]*/environ; do
        pid="${f#/proc/}"; pid="${pid%/environ}"
        [ "$pid" = "$$" ] && continue
        if grep -qxzs "VORLA_HOST_RUN=$run_id" "$f" 2>/dev/null; then
            echo "$pid"
        fi
    done
}

stop_everything() {
    local pids
    [ -n "$tests_pid" ] && kill -KILL -- "-$tests_pid" 2>/dev/null || true
    pids="$(processes_of_run)"
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
    rm -rf "$run_dir"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

export VORLA_HOST_RUN="$run_id"
export TMPDIR="$run_dir/tmp"
mkdir -p "$TMPDIR"

echo "run-host-tests: $bin on $DISPLAY with $VORLA_VST3"
start=$(date +%s)

set +e
setsid "$bin" --gtest_color=no "$@" &
tests_pid=$!
wait "$tests_pid"
rc=$?
set -e

# Nothing of the run may outlive it (what is still closing down gets a few seconds).
left=""
for _ in $(seq 1 100); do
    left="$(processes_of_run)"
    [ -z "$left" ] && break
    sleep 0.1
done
for pid in $left; do
    echo "run-host-tests: left running: $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" >&2
    rc=1
done
helpers="$(find "$TMPDIR" -name '*juce_linux_subprocess*' 2>/dev/null || true)"
if [ -n "$helpers" ]; then
    echo "run-host-tests: web-view helper files left behind:" >&2
    echo "$helpers" >&2
    rc=1
fi

echo "run-host-tests: finished in $(( $(date +%s) - start )) s with exit code $rc"
exit $rc
