#!/usr/bin/env bash
# Builds the native unit-test programs with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# each program whole: every case of a program in one process, one after the other, as CTest does not (it runs each
# case alone), so that a case whose threads outlive it, or use what an earlier case left behind, is caught. Any
# report fails the run. Only the test programs are built, not the program and its web engine shell.
#
#   scripts/sanitized-tests.sh [test-program...]     (default: every unit-test program)
#
# Needs what the tests need (scripts/test.sh provides an X display and a session bus). Logs: build-asan/logs/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Build tools made in this folder (the front-end embedder) run under the sanitizers too; their leaks at exit are not
# what is being looked for.
export ASAN_OPTIONS=detect_leaks=0
configure=(-S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo
           -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
           -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
           -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
           "${launcher[@]+"${launcher[@]}"}")
configure_stamp="$build/.configure-arguments"
if [[ ! -f "$build/build.ninja" || ! -f "$configure_stamp" || "$(cat "$configure_stamp")" != "${configure[*]}" ]]; then
  rm -f "$configure_stamp"
  cmake "${configure[@]}" >/dev/null
  printf '%s\n' "${configure[*]}" >"$configure_stamp"
fi
programs=("$@")
targets=("${programs[@]+"${programs[@]}"}")
((${#targets[@]})) || targets=(sanitized_tests)
log=$(mktemp)
if ! cmake --build "$build" --target "${targets[@]}" -- -j"${BUILD_JOBS:-$(nproc)}" >"$log" 2>&1; then
  cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"

if ((${#programs[@]} == 0)); then
  mapfile -t programs <"$build/sanitized-tests.txt"
else
  for i in "${!programs[@]}"; do
    found=$(grep -E "/${programs[$i]}\$" "$build/sanitized-tests.txt" || true)
    [[ -n "$found" ]] || { echo "[sanitizers] no unit-test program named ${programs[$i]}" >&2; exit 2; }
    programs[i]=$found
  done
fi

# A report ends the program with a failure (halt_on_error); leaks count too.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/logs"
failed=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  logfile="$build/logs/$name.log"
  # From its own folder, as CTest runs it.
  if (cd "$(dirname "$program")" && "$program" --gtest_brief=1) >"$logfile" 2>&1; then
    echo "[sanitizers] $name: clean ($(grep -oE '[0-9]+ tests? from [0-9]+ test suites? ran' "$logfile" | head -1))"
  else
    echo "[sanitizers] $name: FAILED, log in ${logfile#"$root/"}"
    grep -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error|SUMMARY|FAILED  ' "$logfile" | head -8 | sed 's/^/    /'
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "[sanitizers] failed: ${failed[*]}"
  exit 1
fi
