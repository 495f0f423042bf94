#!/usr/bin/env bash
# Takes docs/status-page.png, the README's picture of the relay's status page: the demo server on
# 127.0.0.2, the relay on a pseudo-terminal with --status on a free loopback port, and the page
# shown in headless Chromium (Debian's chromium) once a few seconds of stream have gone by.
# Needs the Linux build in build/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh --packages chromium python3
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The far end of the line: a pseudo-terminal whose output is read and thrown away.
python3 -c '
import os, select, sys
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
while True:
    if select.select([master], [], [], 1)[0]:
        os.read(master, 65536)
' > "$work/line" &
pids+=($!)
until [ -s "$work/line" ]; do sleep 0.1; done

"$build/vexilo-demo-server" --listen 127.0.0.2:23231 --fps 25 --size 32x16 > "$work/demo.log" 2>&1 &
pids+=($!)
"$build/vexilo-relay" --server 127.0.0.2:23231 --serial "$(cat "$work/line")" --speed 500000 \
    --status 127.0.0.1:0 > "$work/relay.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    grep -qs 'status page at' "$work/relay.log" && break
    sleep 0.1
done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/relay.log")
sleep 3

# The flags keep Chromium off the network it cannot reach here; as root it needs --no-sandbox.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
    --hide-scrollbars --window-size=540,960 --screenshot=docs/status-page.png "$url" 2>/dev/null
echo "docs/status-page.png from $url"
