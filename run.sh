#!/usr/bin/env bash
# Builds Vexilo's three programs (installing what is missing), starts the demo stream server in the background and
# the program beside it; the server stops when the program exits. Press "ON" to see the demo.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vexilo vexilo-demo-server vexilo-relay -j"$(nproc)"

# Without a display the program says so in one line and fails; no server is needed then.
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]]; then
    exec build/vexilo "$@"
fi

# The server listens on 127.0.0.2:23231, the program's default; if another server holds that
# port already, this one says so and the program uses the other.
build/vexilo-demo-server &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

status=0
build/vexilo "$@" || status=$?
exit "$status"
