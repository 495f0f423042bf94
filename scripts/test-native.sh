#!/usr/bin/env bash
# The build with warnings as errors in build/ (RelWithDebInfo) and every test of it through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure-native.sh
# VEXILO_JOBS caps the parallel jobs on a shared machine.
jobs=${VEXILO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
