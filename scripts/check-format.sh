#!/usr/bin/env bash
# Every tracked C++ file is formatted as .clang-format says (Debian 12's clang-format 14).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --packages clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: $(git ls-files '*.cpp' '*.h' | wc -l) files as .clang-format says"
