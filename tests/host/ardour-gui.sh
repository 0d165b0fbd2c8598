#!/usr/bin/env bash
# The real thing: Ardour 7's own GUI (GTK2, whose X error handler ends the process on any X
# error) opens Vorla's editor from the mixer strip, as a user does with a double-click on the
# plug-in. Ardour must still be running afterwards, with the page shown in the plug-in window.
# Then the plug-in window is closed as a window manager's close button closes it (Ardour hides it
# and keeps the plug-in's view; the page is unloaded meanwhile) and opened again: Ardour must still
# be running, with the page shown again.
#
#   tests/host/ardour-gui.sh BUNDLE [SCREENSHOT]
#
# Runs on a private Xvfb server (tests/support/with-xvfb.sh), in a fresh HOME: Ardour's engine is
# the Dummy backend, its new-user wizard is skipped (an empty ~/.config/ardour7/.a7), and the
# session, one track with Vorla on it, is made beforehand with ardour7-lua. Everything waits by
# polling with generous limits. SCREENSHOT (default build/logs/ardour-gui.png) is where the
# screen is saved at the end, for a person to look at.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${VORLA_XVFB_DISPLAY:-}" ] || [ "${DISPLAY:-}" != "$VORLA_XVFB_DISPLAY" ]; then
    exec bash "$here/../support/with-xvfb.sh" --screen 1600x1000x24 -- bash "${BASH_SOURCE[0]}" "$@"
fi

bundle="$(realpath "${1:?usage: ardour-gui.sh BUNDLE [SCREENSHOT]}")"
shot="${2:-$here/../../build/logs/ardour-gui.png}"
mkdir -p "$(dirname "$shot")"
for tool in ardour ardour7-lua xdotool import convert setsid cc; do
    command -v "$tool" > /dev/null || { echo "ardour-gui: $tool is missing (scripts/setup.sh installs it)"; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vorla-ardour.XXXXXX")"
ardour_pid=""
stop() {
    [ -n "$ardour_pid" ] && kill -KILL -- "-$ardour_pid" 2> /dev/null
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" TMPDIR="$work/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/.config/ardour7" "$HOME/.vst3" "$TMPDIR"
# With its times kept: Ardour takes its cache of a plug-in as stale unless the cache is newer
# than the module, and a copy made in the same second as the scan would not be.
cp -a "$bundle" "$HOME/.vst3/Vorla.vst3"

# No new-user wizard; the Dummy engine (which Ardour hides unless asked) as the saved setup.
: > "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="Silence" output-device="Silence" sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0" input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option="" lru="1765000000">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# A window manager's close button and a double-click that stays one under load.
cc -o "$work/x11-user-actions" "$here/x11-user-actions.c" -lXtst -lX11 \
    || { echo "ardour-gui: building x11-user-actions failed (libx11-dev, libxtst-dev?)"; exit 2; }

# Ardour's scanner puts the plug-in in its cache, where the session maker finds it.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Vorla.vst3" \
    > "$work/scan.log" 2>&1 || { cat "$work/scan.log"; echo "ardour-gui: the scanner failed"; exit 1; }

cat > "$work/make-session.lua" << EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$work/song", "song", 48000), "no session")
local track = Session:new_audio_track (2, 2, nil, 1, "Piano", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local vorla = ARDOUR.LuaAPI.new_plugin (Session, "Vorla", ARDOUR.PluginType.VST3, "")
assert (not vorla:isnil (), "Ardour does not know Vorla")
assert (track:add_processor_by_index (vorla, 0, nil, true) == 0, "Vorla was not added")
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("session made")
EOF
timeout 120 ardour7-lua "$work/make-session.lua" > "$work/lua.log" 2>&1 && grep -q "session made" "$work/lua.log" \
    || { cat "$work/scan.log" "$work/lua.log"; find "$HOME/.cache" -type f; echo "ardour-gui: making the session failed"; exit 1; }

# Polls a command every half second until it succeeds; fails after the limit (seconds).
wait_for() { # limit description command...
    local limit="$1" what="$2"; shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        alive || { echo "ardour-gui: Ardour ended while waiting for $what"; return 1; }
        [ $SECONDS -lt $end ] || { echo "ardour-gui: no $what within $limit s"; return 1; }
        sleep 0.5
    done
}
alive() { [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2> /dev/null; }
visible() { xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1; }
save_screen() { import -window root "$shot" 2> /dev/null || true; }
fail() {
    save_screen
    echo "ardour-gui: $1 (screen: $shot)"
    echo "---- Ardour's last lines"; tail -n 25 "$work/ardour.log"
    exit 1
}

setsid ardour -a -n "$work/song/song.ardour" > "$work/ardour.log" 2>&1 &
ardour_pid=$!
disown "$ardour_pid"
echo "ardour-gui: Ardour started ($ardour_pid)"

# Up to the editor window: Ardour may first say that the session's engine differs from the one
# it started and show its audio setup (the Dummy engine chosen): OK, then Start.
main_window_up() {
    local setup
    setup="$(visible '^Audio/MIDI Setup$')"
    if [ -n "$setup" ]; then
        eval "$(xdotool getwindowgeometry --shell "$setup")"
        xdotool mousemove $((X + WIDTH - 57)) $((Y + HEIGHT - 30)) click 1
        return 1
    fi
    main="$(visible ' - Ardour$')"
    [ -n "$main" ] && return 0
    # A message box without a title is in the middle of the screen: Return is its OK (every
    # few rounds, so that a box has the time to take it).
    tries=$((tries + 1))
    [ $((tries % 6)) -eq 0 ] && xdotool mousemove 800 500 key Return
    return 1
}
tries=0
main=""
wait_for 180 "editor window" main_window_up || fail "Ardour did not come up"
echo "ardour-gui: session open"

# The mixer (Alt+M), then a double-click on Vorla, the first entry of the track's strip, which
# Ardour draws in its plug-in red.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 400)) $((Y + 400)) key alt+m
vorla_x=$((X + 360)) vorla_y=$((Y + 206))
strip_shows_vorla() {
    save_screen
    convert "$shot" -format "%[fx:int(255*p{$vorla_x,$vorla_y}.r)] %[fx:int(255*p{$vorla_x,$vorla_y}.g)]" info: 2> /dev/null \
        | awk '{ exit !($1 > $2 + 30) }'
}
wait_for 60 "Vorla in the mixer strip" strip_shows_vorla || fail "the mixer strip shows no plug-in where expected"
open_plugin_window() { "$work/x11-user-actions" double-click "$vorla_x" "$vorla_y"; }
open_plugin_window

plugin_window() { plugin="$(xdotool search --onlyvisible --name 'Vorla' 2> /dev/null | grep -vx "$main" | head -n 1)"; [ -n "$plugin" ]; }
plugin=""
wait_for 60 "plug-in window" plugin_window || fail "the plug-in window did not open"
echo "ardour-gui: plug-in window open: $(xdotool getwindowname "$plugin")"

# The page is shown once the plug-in window is mostly the page's ink with the amber button of
# the sign-in screen on it (a web view without its page is white).
page_shown() {
    local geometry
    geometry="$(xdotool getwindowgeometry --shell "$plugin" 2> /dev/null)" || return 1
    eval "$geometry"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$work/plugin.png" 2> /dev/null || return 1
    convert "$work/plugin.png" -format %c histogram:info:- 2> /dev/null | awk -v total=$((WIDTH * HEIGHT)) '
        /#12100B/ { ink += $1 } /#E8A33D/ { amber += $1 }
        END { exit !(total > 0 && ink / total > 0.5 && amber > 200) }'
}
wait_for 180 "page in the plug-in window" page_shown || fail "the page did not show"
echo "ardour-gui: page shown in the plug-in window ($(xdotool getwindowgeometry "$plugin" | tail -n 1 | xargs))"
alive || fail "Ardour ended"

# Closed as a window manager's close button closes it, then opened again from the strip.
"$work/x11-user-actions" close "$plugin" || fail "sending WM_DELETE_WINDOW to the plug-in window failed"
plugin_hidden() { ! plugin_window; }
wait_for 60 "plug-in window closed" plugin_hidden || fail "the plug-in window did not close on WM_DELETE_WINDOW"
alive || fail "Ardour ended as its plug-in window closed"
echo "ardour-gui: plug-in window closed by WM_DELETE_WINDOW"

open_plugin_window
wait_for 60 "plug-in window opened again" plugin_window || fail "the plug-in window did not open again"
wait_for 180 "page in the plug-in window opened again" page_shown || fail "the page did not show again"
echo "ardour-gui: page shown again in the reopened plug-in window"

# Ardour is still there.
alive || fail "Ardour ended"
save_screen
echo "ardour-gui: Ardour still running with the page shown; screen saved to $shot"
