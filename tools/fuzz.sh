#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz with clang++ (ISOPOW_FUZZ, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time on a copy of its seed corpus: netline_fuzz (the line reader
# and stamps, tests/fuzz/corpus), serverdialogue_fuzz (the work server's
# dialogue, tests/fuzz/server_corpus) and checkpoint_fuzz (the checkpoint and
# finished-block readers, tests/fuzz/checkpoint_corpus). Exits non-zero when
# a fuzzer finds a crash (or an input that runs over 10 s); the input is kept
# in build-fuzz/crashes/.
# FUZZ_TIME (seconds per target, default 30) and JOBS (default: every
# processor) may be set in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DISOPOW_FUZZ=ON -DWITH_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz --target netline_fuzz serverdialogue_fuzz checkpoint_fuzz -j"${JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/crashes
status=0

# run TARGET CORPUS [OPTION...]: fuzzes TARGET on a copy of CORPUS. Each
# target works in a folder of its own under TMPDIR; UBSan findings count as
# crashes.
run() {
  local target=$1 corpus=$2
  shift 2
  cp -r "$corpus" "$work/$target"
  local rc=0
  TMPDIR="$work" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/$target" -max_total_time="${FUZZ_TIME:-30}" -seed=1 -timeout=10 \
    -artifact_prefix="$PWD/build-fuzz/crashes/$target-" "$@" "$work/$target" || rc=$?
  if ((rc != 0)); then
    echo "fuzz.sh: $target failed (exit $rc); inputs in build-fuzz/crashes/" >&2
    status=$rc
  fi
}

run netline_fuzz tests/fuzz/corpus
# The whole input goes into the socket before the dialogue starts: keep it
# within the socket buffers.
run serverdialogue_fuzz tests/fuzz/server_corpus -max_len=8192
run checkpoint_fuzz tests/fuzz/checkpoint_corpus -max_len=4096
exit "$status"
