#!/usr/bin/env bash
# Builds the front end into dist/ and then the native program (which embeds dist/) into build/. What is up to date
# is skipped: the front end when its inputs are unchanged since the last build, the configure step when its
# settings are, and Ninja rebuilds only what changed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

# The front end's inputs: the files git sees in web/ (tracked, and new ones it does not ignore; the lock file among
# them) and the settings it reads from the environment (VITE_*, SOURCE_DATE_EPOCH). Outside a git checkout there is
# no stamp and the front end is always built.
web_inputs() {
  git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 1
  { (cd "$root" && git ls-files -z -co --exclude-standard web | xargs -0 -r sha256sum 2>&1 || true)
    env | grep -E '^(VITE_[^=]*|SOURCE_DATE_EPOCH)=' | sort || true; } | sha256sum
}
web_stamp="$root/web/node_modules/.dist-inputs"
inputs=$(web_inputs || echo none)
if [[ "$inputs" != none && -f "$root/dist/index.html" && -f "$web_stamp" && "$(cat "$web_stamp")" == "$inputs" ]]; then
  echo "[build] front end up to date"
else
  rm -f "$web_stamp"
  (cd "$root/web" && npm run --silent build)
  [[ "$inputs" == none ]] || printf '%s\n' "$inputs" >"$web_stamp"
fi

# BUILD_JOBS limits the compile jobs on a shared machine; ccache, when installed, makes rebuilds of other checkouts
# cheap.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
configure=(-S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]+"${launcher[@]}"}")
# Ninja runs CMake again by itself when a CMakeLists.txt changes; the configure step is needed only for a new build
# folder or other settings.
configure_stamp="$root/build/.configure-arguments"
if [[ ! -f "$root/build/build.ninja" || ! -f "$configure_stamp" ||
      "$(cat "$configure_stamp")" != "${configure[*]}" ]]; then
  rm -f "$configure_stamp"
  cmake "${configure[@]}" >/dev/null
  printf '%s\n' "${configure[*]}" >"$configure_stamp"
fi
log=$(mktemp)
if ! cmake --build "$root/build" -- -j"${BUILD_JOBS:-$(nproc)}" >"$log" 2>&1; then
  cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"
test -x "$root/build/morrin-halvane-companion"
