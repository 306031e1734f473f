#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the companion: on the current X display, or on a private
# Xvfb (with a window manager and a tray) when there is none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
source "$root/scripts/x-session.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  n=$(free_display_number)
  echo "[run] no X display: starting the companion on a private Xvfb at :$n (take a screenshot with: xwd -display :$n -root)"
  start_private_x "$n"
  [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || start_session_bus
fi
# Chromium's sandbox refuses to run as root; a normal user keeps it.
if [[ $(id -u) == 0 ]]; then
  echo "[run] running as root: the web engine's sandbox is off for this run"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
"$root/build/morrin-halvane-companion" "$@"
