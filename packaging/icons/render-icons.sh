#!/usr/bin/env bash
# Renders kalvo.svg into the PNG sizes of the hicolor theme. The PNGs are committed, so a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" kalvo.svg -o "kalvo-$size.png"
done
