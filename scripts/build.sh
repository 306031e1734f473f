#!/usr/bin/env bash
# Builds the front end into dist/ and then the native program (which embeds dist/) into build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
(cd "$root/web" && npm run --silent build)
# BUILD_JOBS limits the compile jobs on a shared machine; ccache, when installed, makes rebuilds of other checkouts
# cheap.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]+"${launcher[@]}"}" >/dev/null
log=$(mktemp)
if ! cmake --build "$root/build" -- -j"${BUILD_JOBS:-$(nproc)}" >"$log" 2>&1; then
  cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"
test -x "$root/build/morrin-halvane-companion"
