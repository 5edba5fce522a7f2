#!/bin/sh
# Runs a test program on an X display of its own (Xvfb, on a free display number) under openbox, the way a user's
# desktop stacks and focuses windows, then stops both. Fails, saying why, when either is missing.
set -u
for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing: scripts/install-dependencies.sh installs it (xvfb, openbox)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb=
openbox=
stop() {
    [ -n "$openbox" ] && kill "$openbox" 2>/dev/null && wait "$openbox" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

# Xvfb picks a free display and writes its number once it accepts clients; the read waits for that line (or for
# Xvfb ending without one).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r display <"$work/display" || display=
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

DISPLAY=":$display" openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox=$!

# The test program waits for openbox to take over the display before it opens any window.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
if [ "$status" -ne 0 ] && [ -s "$work/openbox.log" ]; then
    echo "openbox said:" >&2
    cat "$work/openbox.log" >&2
fi
exit "$status"
