#!/usr/bin/env bash
# Renders the hicolor PNGs from vexilo.svg; run after changing the SVG and commit the results
# (the build installs the committed files). Needs librsvg2-bin.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" vexilo.svg -o "vexilo-$size.png"
done
