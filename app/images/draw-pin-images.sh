#!/usr/bin/env bash
# Draws the two pictures of the PIN dialog's hold-to-reveal buttons (96 x 96 PNG) with ImageMagick.
# The PNGs are committed; run this again only to change the pictures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Written without timestamps or other metadata so that a re-run yields the same bytes.
png_out() { convert "$@" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$out"; }

# Released: a PIN field with three masked digits and a green tick, "the code is fine".
out="$here/good-pincode-96px.png"
png_out -size 96x96 xc:none \
  -fill '#1f4e8c' -draw 'roundrectangle 4,18 91,70 12,12' \
  -fill white -draw 'circle 22,44 22,53' -draw 'circle 44,44 44,53' -draw 'circle 66,44 66,53' \
  -fill '#1e9e3e' -stroke white -strokewidth 4 -draw 'circle 70,70 70,93' \
  -fill none -stroke white -strokewidth 8 -draw 'polyline 58,70 67,80 83,61'

# Pressed: a keypad of nine keys, "the code itself".
out="$here/pin-code-96px.png"
keys=()
for row in 0 1 2; do
  for col in 0 1 2; do
    x=$((14 + col * 27)); y=$((14 + row * 27))
    keys+=(-draw "roundrectangle $x,$y $((x + 20)),$((y + 20)) 5,5")
  done
done
png_out -size 96x96 xc:none \
  -fill '#1f4e8c' -draw 'roundrectangle 2,2 93,93 14,14' \
  -fill white "${keys[@]}"
