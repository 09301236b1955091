#!/usr/bin/env bash
# Runs a command on a virtual X server of its own with a light window manager.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    for _ in $(seq 100); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q ATOM && break; sleep 0.05; done
    "$@"' with-x "$@"
