#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test, then builds again in build-asan under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test once more. In between,
# tools/fuzz.sh fuzzes the network line reader for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/check_graph.sh
bash tools/deps.sh
bash tools/build.sh -DISOPOW_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
bash tools/fuzz.sh
# Warnings are held to account above: the sanitizers' instrumentation makes
# the compiler warn falsely (maybe-uninitialized in <regex> at -O2).
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWITH_BENCH=OFF -DISOPOW_WERROR=OFF -DISOPOW_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 1200
