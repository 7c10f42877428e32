#!/usr/bin/env bash
# Installs what is missing, then runs every stage and says at the end how
# each one ended:
#   deps        tools/deps.sh: the Debian packages that building needs
#   graph       tools/check_graph.sh: folders include and link only downwards
#   format      every C++ source as .clang-format lays it out (clang-format)
#   build       the Release build in build/, warnings as errors
#   tests       every test of build/ (ctest)
#   clang-nogui build-clang by clang++ without the window (ISOPOW_GUI=OFF),
#               warnings as errors; isopow must link no Qt; its tests (ctest)
#   fuzz        tools/fuzz.sh: the libFuzzer targets, for a bounded time
#   asan-build  build-asan under AddressSanitizer and UndefinedBehaviorSanitizer
#   asan-tests  every test of build-asan
# A stage that fails does not stop the others; one that needs a build that
# failed is skipped. Exits 1 when any stage failed or was skipped.
set -uo pipefail
cd "$(dirname "$0")/.."

summary=()
status=0

# run NAME COMMAND...: runs one stage and records how it ended.
run() {
  local name=$1 began=$SECONDS rc=0
  shift
  echo "== test.sh: $name" >&2
  "$@" || rc=$?
  local took=$((SECONDS - began))
  if ((rc == 0)); then
    summary+=("$(printf '%-11s passed  (%d s)' "$name" "$took")")
  else
    summary+=("$(printf '%-11s FAILED  (exit %d, %d s)' "$name" "$rc" "$took")")
    status=1
  fi
  return "$rc"
}

# skip NAME WHY: records a stage that could not run.
skip() {
  summary+=("$(printf '%-11s skipped (%s)' "$1" "$2")")
  status=1
}

# The program without the window, built by the other compiler: every warning
# clang++ finds is an error, the program links no Qt library, and every test
# that needs no window passes.
clang_nogui() {
  cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DISOPOW_GUI=OFF \
    -DWITH_BENCH=OFF -DISOPOW_WERROR=ON &&
    cmake --build build-clang -j"$(nproc)" || return
  local libraries
  libraries=$(ldd build-clang/isopow) || return
  if grep -i qt <<< "$libraries" >&2; then
    echo "test.sh: build-clang/isopow, built with ISOPOW_GUI=OFF, links the Qt libraries above" >&2
    return 1
  fi
  ctest --test-dir build-clang --output-on-failure -j"$(nproc)" --timeout 300
}

# Lists the sources that clang-format would change (and how).
format_check() {
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

asan_build() {
  # Warnings are held to account in the Release build: the sanitizers'
  # instrumentation makes the compiler warn falsely (maybe-uninitialized in
  # <regex> at -O2).
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWITH_BENCH=OFF -DISOPOW_WERROR=OFF -DISOPOW_SANITIZE=ON &&
    cmake --build build-asan -j"$(nproc)"
}

run deps bash tools/deps.sh
run graph bash tools/check_graph.sh
run format format_check
if run build bash tools/build.sh -DISOPOW_WERROR=ON; then
  run tests ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
else
  skip tests "the build failed"
fi
run clang-nogui clang_nogui
run fuzz bash tools/fuzz.sh
if run asan-build asan_build; then
  run asan-tests ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 1200
else
  skip asan-tests "the build failed"
fi

echo
echo "test.sh: how each stage ended"
printf '  %s\n' "${summary[@]}"
if ((status != 0)); then
  echo "test.sh: FAILED"
else
  echo "test.sh: every stage passed"
fi
exit "$status"
