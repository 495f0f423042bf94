#!/usr/bin/env bash
# The build with warnings as errors in build/ (RelWithDebInfo) and every test of it through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
# VEXILO_JOBS caps the parallel jobs on a shared machine.
jobs=${VEXILO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXILO_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
