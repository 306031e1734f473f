#!/usr/bin/env bash
# Sourced by run.sh and test.sh: starts a private X server (Xvfb) with a window manager and a system tray, and a
# D-Bus session with a Secret Service, and stops them when the caller exits.
#   start_private_x <display-number>      sets DISPLAY
#   start_session_bus                      sets DBUS_SESSION_BUS_ADDRESS, unlocks a login keyring of its own
_x_pids=()
_keyring_home=
_cleanup_x() {
  for p in "${_x_pids[@]+"${_x_pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  [[ -z "$_keyring_home" ]] || rm -rf "$_keyring_home"
}
trap _cleanup_x EXIT

start_private_x() {
  local n=$1
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  _x_pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 1 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  _x_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 64 --height 24 >/dev/null 2>&1 &
  _x_pids+=($!)
  # Ready once openbox manages the screen (it names its check window on the root) and the tray's panel is up.
  for _ in $(seq 1 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
      xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
    sleep 0.1
  done
}

start_session_bus() {
  eval "$(dbus-launch --sh-syntax)"
  _x_pids+=("$DBUS_SESSION_BUS_PID")
  export DBUS_SESSION_BUS_ADDRESS
  # A login keyring, unlocked, so the Secret Service answers without a prompt. The daemon makes the login keyring
  # (the default collection) only when it is given a password: with an empty input it has none, and every save
  # fails with "Object does not exist at path .../collection/login". A line feed is the password here, so the
  # keyring lives in a folder of this session's own, removed with it: a keyring with a known password never lands
  # in the user's home.
  # The daemon runs in the foreground so that it ends with the session; the keyring is there once its login
  # collection answers, unlocked.
  _keyring_home=$(mktemp -d /tmp/companion-keyring.XXXXXX)
  printf '\n' | XDG_DATA_HOME="$_keyring_home" gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  _x_pids+=($!)
  # (Asked before the daemon owns its name, the bus would start another one, on the user's own keyrings.)
  for _ in $(seq 1 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
      grep -q 'boolean false' && break
    sleep 0.1
  done
}

free_display_number() {
  local n
  for n in $(seq 90 140); do
    [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] || { echo "$n"; return; }
  done
  echo 99
}
