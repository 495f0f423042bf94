#!/usr/bin/env bash
# Every test again in build-sanitize/, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
jobs=${VEXILO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEXILO_WERROR=ON -DVEXILO_SANITIZE=ON \
    -DVEXILO_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
