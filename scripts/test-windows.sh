#!/usr/bin/env bash
# The Windows leg of the tests: the cross-build and its zip (scripts/build-windows.sh), the test
# programs that run on Windows under Wine through CTest, and the zip's vexilo.exe end to end
# against the Linux demo server (tests/app/tst_windowsbuild, which needs the Linux build in
# build/). Wine's prefix is this checkout's own, in the cache outside the tree: Wine's server
# belongs to a prefix, so another checkout's leg neither ends nor sees this one's programs. The
# X server is the leg's own.
#
# Arguments go to CTest under Wine (`-R framerenderer` runs that test alone).
#
# Without a Qt for MinGW the leg says what it needs and is skipped, except under CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VEXILO_JOBS:-$(nproc)}
started=$SECONDS

scripts/install-deps.sh --packages wine wine64 xvfb xauth xdotool socat
status=0
scripts/build-windows.sh || status=$?
if [ "$status" -eq 3 ]; then
    [ "${CI:-}" != "true" ] && exit 0
    echo "CI=true: the Windows leg may not be skipped" >&2
fi
[ "$status" -eq 0 ] || exit "$status"
zip=$(ls build-windows/vexilo-*-windows-x86_64.zip)
size=$(stat -c %s "$zip")
echo "zip: $zip, $((size / 1024)) KiB"
if [ "$size" -gt $((15 * 1024 * 1024)) ]; then
    echo "the zip is larger than 15 MB" >&2
    exit 1
fi

checkout=$(basename "$PWD")-$(printf %s "$PWD" | sha256sum | cut -c1-12)
export WINEPREFIX=${VEXILO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vexilo/wine-$checkout}
mkdir -p "$(dirname "$WINEPREFIX")"
# Two legs of one checkout at once would share the prefix: the second waits for the first.
exec 9>"$WINEPREFIX.lock"
if ! flock -n 9; then
    echo "waiting for the other Windows leg of this checkout ($WINEPREFIX)"
    flock 9
fi
export WINEDEBUG=-all
export VEXILO_QT_MINGW
VEXILO_QT_MINGW=$(sed -n 's/^VEXILO_QT_MINGW:PATH=//p' build-windows/CMakeCache.txt)
display_file=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$display_file" 2>/dev/null 9>&- &
xvfb=$!
socat=""
lines=""
cleanup() {
    [ -n "$socat" ] && kill "$socat" 2>/dev/null
    [ -n "$lines" ] && rm -rf "$lines"
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
export DISPLAY=:$(cat "$display_file")
# Wine's prefix and its server come after the X server: the desktop process that Wine starts with
# them picks its display driver once, so a server left from a run without this display goes.
wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 9>&-
fi
# One Wine server for the whole leg, so that none is left to a test's process to start and end.
wineserver -p >/dev/null 2>&1 9>&- || true  # status 2: one runs already

# COM7 and COM8: the two ends of one pseudo-terminal pair, for the serial tests.
lines=$(mktemp -d)
socat PTY,link="$lines/com7",raw,echo=0 PTY,link="$lines/com8",raw,echo=0 9>&- &
socat=$!
for _ in $(seq 100); do
    [ -e "$lines/com7" ] && [ -e "$lines/com8" ] && break
    sleep 0.1
done
for n in 7 8; do
    ln -sfn "$(readlink "$lines/com$n")" "$WINEPREFIX/dosdevices/com$n"
done

echo "== build-windows (under Wine)"
ctest --test-dir build-windows --output-on-failure -j"$jobs" "$@"

echo "== the zip end to end (under Wine)"
# The Linux build beside it, configured as the native step does when this step runs alone.
[ -f build/CMakeCache.txt ] || scripts/install-deps.sh --with-tests
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXILO_WERROR=ON >/dev/null
cmake --build build --target tst_windowsbuild -j"$jobs" >/dev/null
env -u QT_QPA_PLATFORM VEXILO_WINDOWS_ZIP="$PWD/$zip" build/tests/app/tst_windowsbuild
echo "Windows leg: $((SECONDS - started)) s"
