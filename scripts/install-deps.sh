#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when any is missing.
set -euo pipefail

packages=(cmake g++ make qt6-base-dev qt6-serialport-dev libgl-dev libbenchmark-dev
    qt6-httpserver-dev qt6-websockets-dev libpng-dev)
# The tests also build the Debian package and check it (its hardening, its systemd unit), drive
# the window under Xvfb (with a window manager) and read it through AT-SPI as a screen reader does;
# promtool checks the relay's metrics. (Chromium, for the status page's screenshot, is installed by
# scripts/status-screenshot.sh, which alone needs it.)
[ "${1:-}" = "--with-tests" ] && packages+=(socat xvfb xauth xdotool clang-format dpkg-dev lintian
    desktop-file-utils appstream openbox x11-utils dbus dbus-x11 at-spi2-core python3 python3-pyatspi
    devscripts systemd prometheus)
# --packages NAME...: just these (the Windows build and its tests name theirs).
if [ "${1:-}" = "--packages" ]; then
    shift
    packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2; exit 1; }
    sudo=sudo
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
