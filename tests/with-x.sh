#!/usr/bin/env bash
# Runs a command on a virtual X server of its own with a light window manager.
#
# Xvfb picks a free display itself and names it (-displayfd): a scan of lock files, as
# xvfb-run -a does, cannot see the displays of another file-system root on this machine
# (a container, a chroot), whose X sockets it shares.
set -euo pipefail

dir=$(mktemp -d)
xvfb= wm=
cleanup() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 400); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[ -s "$dir/display" ] || { echo "with-x: Xvfb named no display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q ATOM && break; sleep 0.05; done
"$@"
