#!/usr/bin/env bash
# Runs a command on a private Xvfb server, the one way every test layer that needs a display
# gets one (the host tests, the real drag, the programs of the web-view layer).
#
#   bash tests/support/with-xvfb.sh [--screen WxHxD] [--noreset] COMMAND [ARGS...]
#
# The server picks a free display number itself and reports it once it is ready; the command
# runs with DISPLAY pointing there (WAYLAND_DISPLAY dropped) and with VORLA_XVFB_DISPLAY set to
# the same value, by which a script can tell that it already runs under this launcher. The
# server stays in this script's process group, so that ending the group (as a layer's time limit
# does) ends it too; otherwise it is stopped once the command has finished. Exits with the
# command's exit code, or 1 when the server did not start.
#
#   --screen    the screen's size and depth (default 1280x800x24)
#   --noreset   the server keeps its state (atoms) when its last client goes, as a desktop does
set -uo pipefail
set +m   # no job control: the server stays in this script's process group

screen=1280x800x24
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --screen)  screen=${2:?--screen needs a size}; shift 2 ;;
        --noreset) extra+=(-noreset); shift ;;
        --)        shift; break ;;
        *)         break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh [--screen WxHxD] [--noreset] COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "with-xvfb: Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorla-xvfb.XXXXXX")
: > "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "${extra[@]}" 3> "$dir/display" > "$dir/xvfb.log" 2>&1 < /dev/null &
xvfb=$!

stop() {
    kill -TERM "$xvfb" 2> /dev/null
    wait "$xvfb" 2> /dev/null
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2> /dev/null || break
    sleep 0.1
done
if [ ! -s "$dir/display" ]; then
    cat "$dir/xvfb.log" >&2
    echo "with-xvfb: Xvfb did not start" >&2
    exit 1
fi

export DISPLAY=":$(tr -d '[:space:]' < "$dir/display")"
export VORLA_XVFB_DISPLAY="$DISPLAY"
unset WAYLAND_DISPLAY

"$@"
