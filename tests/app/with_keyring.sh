#!/usr/bin/env bash
# with_keyring.sh COMMAND...: runs the command on a private D-Bus session bus with a secret
# service of its own (an unlocked keyring in a temporary folder), so that tests keep and read
# passwords the way the desktop does, never in the user's own keyring. The bus and the
# service end with the command.
set -euo pipefail

if [ "${TBX_KEYRING_INNER:-}" != 1 ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/tbx-keyring-XXXXXX")"
  trap 'rm -rf "$dir"' EXIT
  status=0
  TBX_KEYRING_DIR="$dir" TBX_KEYRING_INNER=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

export HOME="$TBX_KEYRING_DIR/home" XDG_DATA_HOME="$TBX_KEYRING_DIR/home/data"
export XDG_RUNTIME_DIR="$TBX_KEYRING_DIR/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The login keyring, made and unlocked with this password, is the default collection.
printf '%s' "tbx-test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  sleep 0.05
done
export TBX_TEST_KEYRING=1
exec "$@"
