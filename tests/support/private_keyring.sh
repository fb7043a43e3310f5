#!/usr/bin/env bash
# Runs a test program against a Secret Service of its own: a private session bus (dbus-run-session) with
# gnome-keyring-daemon unlocked on a throw-away keyring in a temporary folder. The user's session bus and
# keyring are never reached: the program sees only the private bus's address.
#
#     private_keyring.sh PROGRAM [ARGS…]
set -euo pipefail

if [ "${VARNEL_PRIVATE_KEYRING:-}" != "1" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  exec_status=0
  mkdir -p "$scratch/home" "$scratch/data" "$scratch/run" "$scratch/config"
  # The T3 Code double's SDK stays where the user's cache has it, whatever the throw-away home.
  export VARNEL_FAKE_T3_MODULES="${VARNEL_FAKE_T3_MODULES:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel/fake-t3/node_modules}"
  chmod 700 "$scratch/run"
  VARNEL_PRIVATE_KEYRING=1 HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" \
    dbus-run-session -- "$0" "$@" || exec_status=$?
  exit "$exec_status"
fi

# Inside the private bus. The keyring's password is only this throw-away keyring's; `--unlock` makes the
# login collection with it, and the daemon ends with the bus.
printf 'private-test-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
exec "$@"
