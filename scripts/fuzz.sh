#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each from its committed seeds for a few seconds, or as long as asked:
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default: 5 seconds, every target)
#
# Inputs found along the way are kept in build-fuzz/corpus/<target>/ for the next run. A crash (or a broken
# property) stops that target and leaves its input in build-fuzz/crashes/<target>/; the script then exits non-zero.
# Without clang it says so and does nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-5}
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2; exit 2; }
shift $(( $# > 0 ? 1 : 0 ))

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "[fuzz] clang is not installed: the fuzz targets are not built"
  exit 0
fi

build="$root/build-fuzz"
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi
for name in "${targets[@]}"; do
  [[ -f "$root/fuzz/${name}_fuzz.cpp" ]] || { echo "[fuzz] no target named $name (fuzz/${name}_fuzz.cpp)" >&2; exit 2; }
done

# Everything the targets link is instrumented; -O1 keeps the modules' asserts and the reports readable.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Build tools made in this folder (the front-end embedder) run under the sanitizers too; their leaks at exit are not
# what is being looked for.
export ASAN_OPTIONS=detect_leaks=0
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -Wno-dev \
  -DCOMPANION_FUZZ=ON -DCOMPANION_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  "${launcher[@]+"${launcher[@]}"}" >/dev/null
log=$(mktemp)
if ! cmake --build "$build" --target "${targets[@]/#/fuzz_}" -- -j"${BUILD_JOBS:-$(nproc)}" >"$log" 2>&1; then
  cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
failed=()
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name" crashes="$build/crashes/$name" logfile="$build/logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$logfile")"
  # The first folder receives new inputs; the committed seeds are only read.
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/seeds/$name" >"$logfile" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logfile" | grep -o '[0-9]*$' || echo "?")
    echo "[fuzz] $name: $runs inputs, no crash"
  else
    echo "[fuzz] $name: FAILED; input kept in ${crashes#"$root/"}/, log in ${logfile#"$root/"}"
    grep -E 'ERROR|property failed|SUMMARY|runtime error' "$logfile" | head -5 | sed 's/^/    /'
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "[fuzz] crashes in: ${failed[*]}"
  exit 1
fi
