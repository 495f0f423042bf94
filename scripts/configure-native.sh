#!/usr/bin/env bash
# build/ as the native step, the package step and the Windows step's end-to-end test use it:
# RelWithDebInfo with warnings as errors, the packages the tests need installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXILO_WERROR=ON >/dev/null
