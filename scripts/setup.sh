#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Idempotent: a second run finds everything in place and costs seconds.
#
#   - bookworm packages (compiler, JUCE's Linux dependencies, Xvfb, Chromium, ...)
#   - JUCE 8.0.6 from Debian trixie's source package, with Debian's patches and ours
#   - Steinberg's VST3 validator, built from trixie's vst3sdk source tarballs
#   - the npm packages of the page's tests
#
# JUCE and the validator are cached outside the repository, keyed by version:
#   ${VORLA_CACHE:-~/.cache/vorla}/juce-<version>-<patch hash>/
#   ${VORLA_CACHE:-~/.cache/vorla}/vst3sdk-<version>/
# The script never edits /etc/apt: trixie is reached through a private source list.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
source "$here/versions.sh"

cache="${VORLA_CACHE:-$HOME/.cache/vorla}"
mkdir -p "$cache"

step=""
fail() { echo "setup: FAILED: $*" >&2; exit 1; }
trap 'rc=$?; [ $rc -ne 0 ] && [ -n "$step" ] && echo "setup: FAILED during: $step" >&2; exit $rc' EXIT
say() { echo "setup: $*"; }

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# A fresh Debian machine often runs its automatic upgrades in its first minutes, and apt refuses
# at once while another process holds one of its locks ("Could not get lock ..."). Every apt step
# goes through here: it runs the command, and while the command fails on a held lock it says once
# what it waits for and runs it again every 5 s, for up to 10 minutes. apt takes its locks before
# it changes anything, so running it again is safe. Any other failure, or a lock still held after
# 10 minutes, fails as before. The command's output goes to the log file given.
lock_wait_s=600
apt_step() { # log command...
  local log="$1" start=$SECONDS said=0 rc holder
  shift
  while :; do
    rc=0
    "$@" > "$log" 2>&1 || rc=$?
    [ $rc -ne 0 ] || return 0
    grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log" || return $rc
    holder="$(grep -oE 'held by process [0-9]+( \([^)]*\))?' "$log" | head -n 1)"
    holder="${holder:-held by another process}"
    if [ $((SECONDS - start)) -ge "$lock_wait_s" ]; then
      tail -n 5 "$log" >&2
      fail "the package manager's lock is still $holder after $((lock_wait_s / 60)) minutes; try again when it is free"
    fi
    if [ $said -eq 0 ]; then
      say "the package manager is busy (its lock is $holder); waiting up to $((lock_wait_s / 60)) minutes for it before: $step"
      said=1
    fi
    sleep 5
  done
}

# ---------------------------------------------------------------- apt packages
apt_packages=(
  # build
  cmake ninja-build g++ pkg-config dpkg-dev xz-utils ca-certificates
  libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxext-dev
  libxrender-dev libxcursor-dev libxinerama-dev libxrandr-dev libasound2-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev zlib1g-dev libpng-dev libjpeg-dev
  libgtest-dev ccache
  # the fuzz targets and the AddressSanitizer/UBSan build: clang and libFuzzer of one version
  clang-14 libfuzzer-14-dev
  # JUCE's AudioPluginHost (the run command's host)
  ladspa-sdk libvorbis-dev
  # tests
  xvfb xauth xdotool libxtst-dev imagemagick sox valgrind chromium nodejs npm
  # a desktop at 200 % for the web view's scale test: an XSETTINGS daemon
  xsettingsd
  # a second, independent host view: Ardour's VST3 scanner, and Ardour's GUI opening the editor
  ardour
)

step="checking installed apt packages"
missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodesource's nodejs provides npm itself
if [[ " ${missing[*]} " == *" npm "* ]] && command -v npm >/dev/null; then
  missing=("${missing[@]/npm}")
fi
if [[ " ${missing[*]} " == *" nodejs "* ]] && command -v node >/dev/null; then
  missing=("${missing[@]/nodejs}")
fi
read -r -a missing <<< "${missing[*]:-}"
if [ ${#missing[@]} -gt 0 ]; then
  step="apt-get update (bookworm)"
  say "installing apt packages: ${missing[*]}"
  log="$cache/apt-update.log"
  apt_step "$log" "${sudo_cmd[@]}" apt-get update -qq \
    || { tail -n 30 "$log" >&2; fail "apt-get update: the Debian registry is not reachable (full log: $log)"; }
  step="apt-get install ${missing[*]}"
  log="$cache/apt-install.log"
  if ! apt_step "$log" "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    tail -n 30 "$log" >&2
    fail "apt-get install ${missing[*]} (full log: $log)"
  fi
else
  say "apt packages present"
fi

# ---------------------------------------------------------------- trixie source list
trixie_apt() {
  local dir="$cache/apt-trixie"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  cat > "$dir/trixie-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get -o Dir::Etc::sourcelist="$dir/trixie-src.sources" -o Dir::Etc::sourceparts=- \
          -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
          -o APT::Sandbox::User=root "$@"
}
trixie_apt_in() { # folder apt-arguments...: apt-get source writes into the current folder
  local dir="$1"
  shift
  (cd "$dir" && trixie_apt "$@")
}
trixie_updated=0
trixie_update() {
  if [ $trixie_updated -eq 0 ]; then
    step="apt-get update of the private trixie source list"
    apt_step "$cache/apt-trixie-update.log" trixie_apt -qq update \
      || { tail -n 30 "$cache/apt-trixie-update.log" >&2; fail "apt-get update (trixie deb-src): the Debian registry is not reachable"; }
    trixie_updated=1
  fi
}

check_sha256() { # file expected
  local got
  got="$(sha256sum "$1" | cut -d' ' -f1)"
  [ "$got" = "$2" ] || fail "sha256 of $(basename "$1") is $got, expected $2"
}

# ---------------------------------------------------------------- JUCE
juce_dir="$cache/juce-$JUCE_DEB_VERSION-$(juce_patch_key)"
if [ ! -f "$juce_dir/.complete" ]; then
  say "fetching JUCE $JUCE_DEB_VERSION from Debian trixie"
  trixie_update
  work="$(mktemp -d "$cache/juce-work.XXXXXX")"
  step="apt-get source juce=$JUCE_DEB_VERSION"
  apt_step "$cache/apt-juce-source.log" trixie_apt_in "$work" -qq source "juce=$JUCE_DEB_VERSION" \
    || { tail -n 30 "$cache/apt-juce-source.log" >&2; fail "apt-get source juce=$JUCE_DEB_VERSION (is the version still in trixie?)"; }
  step="checking the JUCE tarball"
  check_sha256 "$work/$JUCE_ORIG_TARBALL" "$JUCE_ORIG_SHA256"
  src="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'juce-*' | head -n 1)"
  [ -n "$src" ] && [ -d "$src/modules" ] || fail "apt-get source juce produced no source tree"
  step="applying Vorla's JUCE patches"
  for p in "${JUCE_PATCHES[@]}"; do
    name="${p%%:*}"; sum="${p##*:}"
    check_sha256 "$root/cmake/juce-patches/$name" "$sum"
    # No fuzz: against the pinned tree a patch applies exactly or not at all.
    patch -d "$src" -p1 --forward --fuzz=0 --no-backup-if-mismatch --batch --quiet \
      < "$root/cmake/juce-patches/$name" || fail "patch $name does not apply"
  done
  rm -rf "$juce_dir"
  mv "$src" "$juce_dir"
  touch "$juce_dir/.complete"
  rm -rf "$work"
fi
say "JUCE at $juce_dir"

# ---------------------------------------------------------------- VST3 validator
sdk_dir="$cache/vst3sdk-$VST3SDK_DEB_VERSION"
if [ ! -x "$sdk_dir/build/bin/Release/validator" ]; then
  say "building Steinberg's VST3 validator from trixie's vst3sdk $VST3SDK_DEB_VERSION"
  trixie_update
  work="$(mktemp -d "$cache/vst3sdk-work.XXXXXX")"
  step="apt-get source --download-only vst3sdk=$VST3SDK_DEB_VERSION"
  # The .dsc is gone from the mirror; apt still fetches (and hash-checks) the orig tarballs.
  apt_step "$cache/apt-vst3sdk-source.log" trixie_apt_in "$work" -qq source --download-only "vst3sdk=$VST3SDK_DEB_VERSION" || true
  main_tar="$(ls "$work"/vst3sdk_*.orig.tar.* 2>/dev/null | head -n 1 || true)"
  [ -n "$main_tar" ] || fail "apt-get source --download-only vst3sdk=$VST3SDK_DEB_VERSION fetched no tarball"
  step="assembling the VST3 SDK"
  rm -rf "$sdk_dir"; mkdir -p "$sdk_dir"
  tar -xf "$main_tar" -C "$sdk_dir" --strip-components=1
  for comp in base cmake pluginterfaces public-sdk vstgui4; do
    t="$(ls "$work"/vst3sdk_*.orig-"$comp".tar.* 2>/dev/null | head -n 1 || true)"
    [ -n "$t" ] || fail "vst3sdk component tarball '$comp' missing"
    dest="$comp"; [ "$comp" = public-sdk ] && dest=public.sdk
    rm -rf "${sdk_dir:?}/$dest"; mkdir -p "$sdk_dir/$dest"
    tar -xf "$t" -C "$sdk_dir/$dest" --strip-components=1
  done
  rm -rf "$sdk_dir/public.sdk/samples/vst-hosting/editorhost"
  step="building the VST3 validator"
  cmake -S "$sdk_dir" -B "$sdk_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=ON \
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_RUN_VST_VALIDATOR=OFF >/dev/null \
    || fail "configuring the VST3 SDK"
  cmake --build "$sdk_dir/build" --target validator >/dev/null || fail "building the VST3 validator"
  [ -x "$sdk_dir/build/bin/Release/validator" ] || fail "the validator was not built"
  rm -rf "$work"
fi
say "VST3 validator at $sdk_dir/build/bin/Release/validator"

# ---------------------------------------------------------------- npm
step="npm ci"
if [ -f "$root/package-lock.json" ]; then
  stamp="$root/node_modules/.vorla-lock-sha"
  want="$(sha256sum "$root/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    say "installing npm packages"
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci"
    echo "$want" > "$stamp"
  else
    say "npm packages present"
  fi
fi

step=""
# What later scripts need to know.
cat > "$(vorla_env_file)" <<ENV
export VORLA_JUCE_DIR="$juce_dir"
export VORLA_VALIDATOR="$sdk_dir/build/bin/Release/validator"
ENV
say "done"
