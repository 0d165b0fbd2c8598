#!/usr/bin/env bash
# A second, independent host view: Ardour's own VST3 scanner lists the bundle as one effect
# with Vorla's identity, stereo in and out, and no MIDI.
set -euo pipefail
bundle="$1"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

out="$(HOME="$home" XDG_CACHE_HOME="$home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
       timeout 120 "$scanner" -f -v "$bundle" 2>&1)" || { echo "$out"; echo "ardour: the scanner failed"; exit 1; }

info="$(grep -o '<VST3Info [^>]*>' <<< "$out" || true)"
[ "$(grep -c '<VST3Info ' <<< "$info")" -eq 1 ] || { echo "$out"; echo "ardour: expected exactly one plug-in"; exit 1; }

failures=0
for attr in 'uid="ABCDEF019182FAEB566F726C5672706C"' 'name="Vorla"' 'vendor="Vorla"' 'category="Fx|Fx Tools"' \
            'version="0.1.0"' 'email=""' 'n_inputs="2"' 'n_outputs="2"' 'n_midi_inputs="0"' 'n_midi_outputs="0"'; do
  if ! grep -qF "$attr" <<< "$info"; then
    echo "ardour: missing $attr in: $info"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo "ardour: Vorla listed as one effect: $info"
