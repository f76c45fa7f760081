#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs the command against a private Xvfb server (OpenGL through Mesa's
# software renderer). The server picks its own display number, so test programs running side by
# side do not race for one. It never resets: a server that resets when its last client leaves
# drops a connection made during the reset, and Xvfbs started side by side in one network
# namespace take each other's socket file, which the server then makes again at each reset
# (a test polling the screen with xwininfo while its program connects lost the program so).
set -uo pipefail
tmp="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 1 500); do
  [ -s "$tmp/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.02
done
display="$(head -n 1 "$tmp/display")"
if [ -z "$display" ]; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
