#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz with clang++ (ISOPOW_FUZZ, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs netline_fuzz for
# a bounded time on a copy of its seed corpus. Exits non-zero when the fuzzer
# finds a crash (or an input that runs over 10 s); the input is kept in
# build-fuzz/crashes/.
# FUZZ_TIME (seconds, default 60) and JOBS (default: every processor) may be
# set in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DISOPOW_FUZZ=ON -DWITH_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz --target netline_fuzz -j"${JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r tests/fuzz/corpus "$work/corpus"
mkdir -p build-fuzz/crashes
status=0
# The target works in a folder of its own under TMPDIR; UBSan findings
# count as crashes.
TMPDIR="$work" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/netline_fuzz -max_total_time="${FUZZ_TIME:-60}" -seed=1 -timeout=10 \
  -artifact_prefix="$PWD/build-fuzz/crashes/" "$work/corpus" || status=$?
if ((status != 0)); then
  echo "fuzz.sh: netline_fuzz failed (exit $status); inputs in build-fuzz/crashes/" >&2
fi
exit "$status"
