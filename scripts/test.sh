#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (CTest, and each unit-test program whole
# under the sanitizers), front end (Vitest), pages in a real browser, and the real program end to end. Everything
# graphical runs on a private Xvfb with a window manager and a tray; a private D-Bus session carries the Secret
# Service. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"

source "$root/scripts/x-session.sh"
export HOME_BEFORE_TESTS="$HOME"
test_home=$(mktemp -d /tmp/companion-test-home.XXXXXX)
trap '_cleanup_x; rm -rf "$test_home"' EXIT
export HOME="$test_home" XDG_CONFIG_HOME="$test_home/.config" XDG_STATE_HOME="$test_home/.local/state" \
       XDG_DATA_HOME="$test_home/.local/share" XDG_CACHE_HOME="$test_home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
start_private_x "$(free_display_number)"
start_session_bus

failed=()
phase() {
  local name=$1; shift
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
}

phase "native tests" ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
# The same programs again, each run whole (every case in one process) under AddressSanitizer and UBSan.
phase "native tests under the sanitizers" "$root/scripts/sanitized-tests.sh"
phase "fuzz targets" "$root/scripts/fuzz.sh" 5
phase "front-end tests" bash -c "cd '$root/web' && npm test --silent"
phase "page tests in the browser" bash -c "cd '$root/web' && npm run --silent test:browser"
# The update test needs the program built with the test key and the loopback feed server; without them it would
# only skip.
for need in morrin-halvane-companion-testkey src/update_manager/update_feed_server; do
  [[ -x "$root/build/$need" ]] || { echo "missing build/$need"; exit 1; }
done
if [[ -f "$root/e2e/package.json" ]]; then
  phase "end-to-end tests" bash -c "cd '$root/e2e' && COMPANION_BIN='$root/build/morrin-halvane-companion' npm test --silent"
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test phases passed."
