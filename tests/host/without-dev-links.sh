#!/bin/sh
# Runs a command as on a machine that has only the runtime packages of WebKitGTK, GTK and
# GLib: in a private mount namespace, the unversioned library names that only the -dev
# packages install (libwebkit2gtk-4.1.so, ...) are hidden.
#
#   sh without-dev-links.sh COMMAND [ARGS...]
#
# A bind mount over such a name would not do: mount(2) follows the symbolic link and would
# hide the real library. Instead each library folder gets a read-only overlay whose top
# layer holds a whiteout for each name. Needs root (CAP_SYS_ADMIN) and overlayfs.
set -eu

if [ "${VORLA_IN_PRIVATE_MOUNTS:-}" != 1 ]; then
    VORLA_IN_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
unset VORLA_IN_PRIVATE_MOUNTS

names="libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so libgtk-3.so libglib-2.0.so
       libwebkit2gtk-4.0.so libjavascriptcoregtk-4.0.so libsoup-2.4.so"
multiarch="$(gcc -print-multiarch 2>/dev/null || echo "$(uname -m)-linux-gnu")"

layers="$(mktemp -d)"
mount -t tmpfs vorla-whiteouts "$layers"

hidden=""
for dir in "/usr/lib/$multiarch" /usr/lib "/lib/$multiarch" /lib; do
    [ -d "$dir" ] || continue
    real="$(readlink -f "$dir")"
    layer="$layers/$(echo "$real" | tr / _)"
    [ -d "$layer" ] && continue   # /lib is /usr/lib on merged-/usr systems
    mkdir "$layer"
    for n in $names; do
        if [ -e "$real/$n" ] || [ -L "$real/$n" ]; then
            mknod "$layer/$n" c 0 0
            hidden="$hidden $real/$n"
        fi
    done
    if [ -n "$(ls -A "$layer")" ]; then
        mount -t overlay vorla-runtime-only -o "ro,lowerdir=$layer:$real" "$real"
    fi
done

for n in $hidden; do
    if [ -e "$n" ] || [ -L "$n" ]; then
        echo "without-dev-links: $n is still visible" >&2
        exit 97
    fi
done
for n in libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0 libgtk-3.so.0 libglib-2.0.so.0; do
    if [ ! -e "/usr/lib/$multiarch/$n" ]; then
        echo "without-dev-links: the runtime library $n is missing" >&2
        exit 97
    fi
done

echo "without-dev-links: hidden:${hidden:- nothing (no -dev names installed)}"
exec "$@"
