#!/usr/bin/env bash
# A real external drag on X11. Under a private Xvfb, xdotool presses on a window holding the drag
# chip (vorla_drag_source), drags onto a GTK drop target (vorla_drop_target) and releases; the
# checks then read what GTK received. A second target answers every position with a move, which
# the chip's copy-only drag must refuse; a later drag shows the chip still takes new drags. Then
# Escape pressed over the target that would take the drop cancels the drag: the target is left and
# gets nothing, and the drag after it drops as usual. Last, one drag per press: Escape cancels a
# drag while the button stays held, over the source window or over the target, and the pointer
# goes on over the source and onto the target before the release. The source window keeps the
# press until its release, the chip starts no second drag for it, nothing is dropped, and a new
# press drops once.
#
#   bash run-real-drag.sh <vorla_drag_source> <vorla_drop_target>
#
# Needs Xvfb and xdotool. Ends with "drag: N passed, M failed" and a non-zero exit on any failure.
set -uo pipefail
set +m   # no job control: background jobs stay in this script's group (see start)

# The whole run happens on a private X server (tests/support/with-xvfb.sh).
if [ -z "${VORLA_XVFB_DISPLAY:-}" ] || [ "${DISPLAY:-}" != "$VORLA_XVFB_DISPLAY" ]; then
    exec bash "$(dirname "${BASH_SOURCE[0]}")/../support/with-xvfb.sh" --screen 1024x768x24 -- bash "${BASH_SOURCE[0]}" "$@"
fi

if [ $# -ne 2 ]; then
    echo "usage: $0 <vorla_drag_source> <vorla_drop_target>" >&2
    exit 2
fi

source_bin=$1
target_bin=$2

for tool in xdotool od; do
    command -v "$tool" > /dev/null || { echo "drag: $tool is missing (apt-get install xdotool)" >&2; exit 1; }
done

# Only unreserved characters in the folder's path (mktemp fills in letters and digits), so the URI
# below can be written out by hand.
work=$(mktemp -d /tmp/vorla-drag.XXXXXX)
groups=()

cleanup()
{
    local pgid i
    for pgid in "${groups[@]}"; do
        kill -- "-$pgid" 2> /dev/null
    done
    for pgid in "${groups[@]}"; do
        for ((i = 0; i < 100; ++i)); do
            kill -0 -- "-$pgid" 2> /dev/null || break
            sleep 0.05
        done
        kill -KILL -- "-$pgid" 2> /dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Runs a program in a process group of its own, remembered for the clean-up. A script's background
# job is not a group leader, so setsid makes the new session in place and $! leads it.
start()
{
    local log=$1
    shift
    setsid "$@" > "$work/$log" 2>&1 < /dev/null &
    groups+=("$!")
}

count() { local n; n=$(grep -cE -- "$1" "$work/$2" 2> /dev/null); echo "${n:-0}"; }

# wait_for <pattern> <log> [count]: until the log holds that many matching lines (30 s at most).
wait_for()
{
    local pattern=$1 log=$2 wanted=${3:-1} i
    for ((i = 0; i < 600; ++i)); do
        [ "$(count "$pattern" "$log")" -ge "$wanted" ] && return 0
        sleep 0.05
    done
    echo "drag: timed out waiting for \"$pattern\" (x$wanted) in $log" >&2
    return 1
}

# ---------------------------------------------------------------- the windows
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY

name="Song's Take 0'32-1'04 + 50% é.mid"
file="$work/drag/$name"
expected_uri="file://$work/drag/Song%27s%20Take%200%2732-1%2704%20%2B%2050%25%20%C3%A9.mid"
mkdir -p "$work/drag"
printf 'MThd\0\0\0\6\0\0\0\1\1\xe0' > "$file"
cp "$file" "$work/original.mid"

# The GTK windows come first: they create the window-manager atoms (WM_PROTOCOLS and the like) that
# JUCE only looks up in a plug-in build, and a JUCE window alone on a bare X server fails with
# BadAtom and is ended by Xlib's default error handler.
start copy.log "$target_bin" copy "vorla drop target" 40 200
start move.log "$target_bin" move "vorla move target" 500 200
wait_for '^ready$' copy.log || exit 1
wait_for '^ready$' move.log || exit 1
start source.log "$source_bin" "$file" "Song's Take"
wait_for '^ready$' source.log || exit 1

window_geometry()
{
    local id
    id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
    xdotool getwindowgeometry --shell "$id"
}
eval "$(window_geometry 'vorla drag source' | sed 's/^/S/')"
eval "$(window_geometry 'vorla drop target' | sed 's/^/C/')"
eval "$(window_geometry 'vorla move target' | sed 's/^/M/')"

# ---------------------------------------------------------------- one drag, press to release
# drag_over <n> <target log> <x> <y> <width> <height>: the n-th drag of the chip, held over the
# middle of the target's window until the target has answered.
drag_over()
{
    local n=$1 log=$2 i motions
    local sx=$((SX + 60)) sy=$((SY + SHEIGHT / 2))
    local tx=$(($3 + $5 / 2)) ty=$(($4 + $6 / 2))

    xdotool mousemove "$sx" "$sy" mousedown 1
    xdotool mousemove $((sx + 3)) "$sy"       # within the threshold
    xdotool mousemove $((sx + 12)) "$sy"      # past it
    wait_for '^drag-started$' source.log "$n" || return 1

    # Onto the target, nudging until it has answered two positions: the source has then read an
    # answer, so the release acts on it (drops, or cancels when the answer refuses).
    motions=$(count '^motion ' "$log")
    for ((i = 0; i < 600; ++i)); do
        xdotool mousemove $((tx + i % 2)) "$ty"
        [ "$(count '^motion ' "$log")" -ge $((motions + 2)) ] && break
        sleep 0.05
    done
}

# drag_onto <n> <target log> <x> <y> <width> <height>: the same, released there.
drag_onto()
{
    drag_over "$@" || return 1
    xdotool mouseup 1
}

passed=0
failed=0
check()
{
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
        passed=$((passed + 1))
    else
        echo "FAIL $what"
        failed=$((failed + 1))
    fi
}

hex_of() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
nth() { grep -E "^$2 " "$work/$1" | sed -n "${3}p" | cut -d' ' -f2-; }
only_copies_suggested() { [ -n "$(grep '^motion ' "$work/$1")" ] && ! grep '^motion ' "$work/$1" | grep -qv ' suggested 2$'; }

# 1. Onto a target that accepts a copy.
drag_onto 1 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && wait_for '^drop 1$' copy.log && wait_for '^drag-finished$' source.log 1
check "the drag was dropped on the target and the chip saw it end" [ $? -eq 0 ]
check "the target decoded the file's own path" [ "$(nth copy.log path 1)" = "$file" ]
check "the uri-list is the percent-encoded file URI" [ "$(nth copy.log uri-list 1)" = "$(hex_of "$expected_uri")" ]
check "the drop was received as a copy" \
    bash -c '[ "$1" = 2 ]' _ "$(nth copy.log action 1)"
check "the copy target was only ever asked to copy" only_copies_suggested copy.log
check "the file stayed in the drag folder unchanged" cmp -s "$file" "$work/original.mid"

# 2. Onto a target that answers with a move: the source must not drop.
drag_onto 2 move.log "$MX" "$MY" "$MWIDTH" "$MHEIGHT" && wait_for '^leave$' move.log && wait_for '^drag-finished$' source.log 2
check "a target asking to move gets no drop, and the drag ends" \
    bash -c '[ "$1" -eq 0 ] && ! grep -q "^drop " "$2"' _ $? "$work/move.log"
check "the file is still there after the refused move" cmp -s "$file" "$work/original.mid"

# 3. Once more onto the copy target: every completion reached the chip, which takes new drags.
drag_onto 3 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && wait_for '^drop 2$' copy.log && wait_for '^drag-finished$' source.log 3
check "a later drag of the same chip drops again" [ $? -eq 0 ]
check "with the same path" [ "$(nth copy.log path 2)" = "$file" ]

# 4. Escape while the drag is held over the copy target, which has answered that it takes a copy:
# the drag ends there and then. The target is told that the drag left, and the button's release
# afterwards drops nothing. The target handles its messages in order, so a drop from this drag
# would come before the next drag's.
leaves=$(count '^leave$' copy.log)
drag_over 4 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && xdotool key Escape \
    && wait_for '^leave$' copy.log $((leaves + 1)) && wait_for '^drag-finished$' source.log 4
check "Escape cancels the drag: the target is left and the chip sees the drag end" [ $? -eq 0 ]
releases=$(count '^release$' source.log)
xdotool mouseup 1
wait_for '^release$' source.log $((releases + 1))
check "the release over the target still reaches the source window, which kept the press" [ $? -eq 0 ]

# 5. The next drag onto the same target drops, and it is the only drop since the third.
drag_onto 5 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && wait_for '^drop 3$' copy.log && wait_for '^drag-finished$' source.log 5
check "the drag after a cancelled one drops" [ $? -eq 0 ]
check "the cancelled drag dropped nothing" \
    bash -c '[ "$(grep -c "^drop " "$1")" -eq 3 ] && [ "$(grep -c "^path " "$1")" -eq 3 ]' _ "$work/copy.log"
check "the last drop is the same file" [ "$(nth copy.log path 3)" = "$file" ]

# One drag per press. After Escape the button is still held, and the source window keeps the press
# until its release: the chip is handed drag events wherever the pointer goes, far from the press
# point, and must start nothing more. Each move waits for the source to report the drag event at
# the point the pointer was moved to, and the release waits for the chip to be handed it, so every
# event of the gesture has reached the chip before the starts are counted (the source reports each
# start as the chip makes it).
#
# held_move <x> <y>: the held pointer moved to that point of the screen, until the chip has been
# handed the drag event there (the point must differ from the pointer's last one).
held_move()
{
    local line="^drag $(($1 - SX)) $(($2 - SY))\$" seen
    seen=$(count "$line" source.log)
    xdotool mousemove "$1" "$2"
    wait_for "$line" source.log $((seen + 1))
}

# over_source_then_target <x>: the held pointer on over the source window to x (in the chip), then
# onto the middle of the copy target, and released there.
over_source_then_target()
{
    local tx=$((CX + CWIDTH / 2)) ty=$((CY + CHEIGHT / 2)) releases
    releases=$(count '^release$' source.log)

    held_move $((SX + $1)) $((SY + SHEIGHT / 2)) && held_move "$tx" "$ty" && held_move $((tx + 1)) "$ty" || return 1
    xdotool mouseup 1
    wait_for '^release$' source.log $((releases + 1))
}

# 6. Escape with the pointer still over the source window, before any target was reached.
sx=$((SX + 60)) sy=$((SY + SHEIGHT / 2))
xdotool mousemove "$sx" "$sy" mousedown 1
xdotool mousemove $((sx + 12)) "$sy"
wait_for '^drag-started$' source.log 6 && xdotool key Escape && wait_for '^drag-finished$' source.log 6
check "Escape over the source window cancels the drag" [ $? -eq 0 ]
over_source_then_target 300
check "the held pointer went on over the source and onto the target, and was released" [ $? -eq 0 ]
check "that press started no second drag" [ "$(count '^drag-started$' source.log)" -eq 6 ]

# 7. Escape over the copy target, then back over the source window and onto the target again.
leaves=$(count '^leave$' copy.log)
drag_over 7 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && xdotool key Escape \
    && wait_for '^leave$' copy.log $((leaves + 1)) && wait_for '^drag-finished$' source.log 7
check "Escape over the target cancels the drag" [ $? -eq 0 ]
over_source_then_target 400
check "the held pointer went back over the source and onto the target, and was released" [ $? -eq 0 ]
check "that press started no second drag" [ "$(count '^drag-started$' source.log)" -eq 7 ]

# 8. A new press and drag drops, once: the target handles its messages in order, so a drop of the
# cancelled gestures would have come before this one.
drag_onto 8 copy.log "$CX" "$CY" "$CWIDTH" "$CHEIGHT" && wait_for '^drop 4$' copy.log && wait_for '^drag-finished$' source.log 8
check "a new press after the cancelled ones drags and drops" [ $? -eq 0 ]
check "the cancelled gestures dropped nothing" \
    bash -c '[ "$(grep -c "^drop " "$1")" -eq 4 ] && [ "$(grep -c "^path " "$1")" -eq 4 ]' _ "$work/copy.log"
check "every press started one drag, and every drag ended" \
    bash -c '[ "$(grep -c "^press$" "$1")" -eq 8 ] && [ "$(grep -c "^drag-started$" "$1")" -eq 8 ] \
             && [ "$(grep -c "^drag-finished$" "$1")" -eq 8 ] \
             && [ -z "$(awk "/^press\$/ { n = 0 } /^drag-started\$/ && ++n > 1" "$1")" ]' _ "$work/source.log"
check "the last drop is the same file" [ "$(nth copy.log path 4)" = "$file" ]
check "the file stayed in the drag folder unchanged" cmp -s "$file" "$work/original.mid"

if [ "$failed" -ne 0 ]; then
    for log in source.log copy.log move.log; do
        echo "---- $log" >&2
        cat "$work/$log" >&2
    done
fi

echo "drag: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
