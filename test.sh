#!/usr/bin/env bash
# Every check and test, as named steps run in order (each is a script in scripts/ that also runs
# alone; CONTRIBUTING.md says what each does and leaves on disk). Stops at the first step that
# fails and says which.
set -uo pipefail
cd "$(dirname "$0")"

steps=(check-format check-architecture test-native check-package test-windows test-sanitize)
started=$SECONDS
duration() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

scripts/install-deps.sh --with-tests || { echo "test.sh: installing the packages failed" >&2; exit 1; }
for i in "${!steps[@]}"; do
    step=${steps[$i]}
    echo "== step $((i + 1))/${#steps[@]}: $step"
    began=$SECONDS
    if ! "scripts/$step.sh"; then
        echo "test.sh: step $step FAILED after $(duration $((SECONDS - began)))" >&2
        exit 1
    fi
    echo "== $step passed in $(duration $((SECONDS - began)))"
done
echo "test.sh: all ${#steps[@]} steps passed in $(duration $((SECONDS - started)))"
