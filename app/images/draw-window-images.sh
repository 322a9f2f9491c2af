#!/usr/bin/env bash
# Draws the main window's tool-bar pictures and the program icon (96 x 96 PNG) with ImageMagick.
# The PNGs are committed; run this again only to change the pictures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Written without timestamps or other metadata so that a re-run yields the same bytes.
png_out() { convert "$@" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$out"; }

# Exit: a power symbol, an open red ring with a bar through its gap.
out="$here/shutdown-96px.png"
png_out -size 96x96 xc:none \
  -fill '#c62828' -draw 'circle 48,48 48,4' \
  -fill none -stroke white -strokewidth 9 -draw 'arc 22,24 74,76 -55,235' \
  -stroke white -strokewidth 9 -draw 'line 48,14 48,46'

# Installing the issuer's certificates: a certificate sheet with text lines and a seal with ribbons.
out="$here/certificate-96px.png"
png_out -size 96x96 xc:none \
  -fill '#fdf6e3' -stroke '#1f4e8c' -strokewidth 4 -draw 'roundrectangle 6,10 89,74 6,6' \
  -stroke '#1f4e8c' -strokewidth 4 -draw 'line 18,26 76,26' -draw 'line 18,38 60,38' -draw 'line 18,50 52,50' \
  -stroke none -fill '#c62828' -draw 'polygon 62,68 56,92 66,85 72,93 74,70' \
  -fill '#c62828' -draw 'polygon 78,68 84,92 74,85 70,93 68,70' \
  -fill '#e0a800' -stroke '#a06800' -strokewidth 3 -draw 'circle 70,62 70,48'

# The certificate details: a certificate sheet with its seal under a magnifying glass.
out="$here/certificate-details-96px.png"
png_out -size 96x96 xc:none \
  -fill '#fdf6e3' -stroke '#1f4e8c' -strokewidth 4 -draw 'roundrectangle 6,6 72,86 6,6' \
  -stroke '#1f4e8c' -strokewidth 4 -draw 'line 16,20 60,20' -draw 'line 16,32 52,32' -draw 'line 16,44 40,44' \
  -fill '#e0a800' -stroke '#a06800' -strokewidth 3 -draw 'circle 23,68 23,59' \
  -stroke '#37474f' -strokewidth 11 -draw 'line 73,73 89,89' \
  -fill '#d6ecff' -stroke '#37474f' -strokewidth 6 -draw 'circle 60,60 60,40' \
  -stroke '#1f4e8c' -strokewidth 3 -draw 'line 51,56 69,56' -draw 'line 51,64 64,64'

# The program: a health-professional card with its chip and a green cross.
out="$here/kalvo-96px.png"
png_out -size 96x96 xc:none \
  -fill '#1f4e8c' -draw 'roundrectangle 4,16 91,79 10,10' \
  -fill '#e0b040' -stroke '#8a6a10' -strokewidth 2 -draw 'roundrectangle 14,34 36,54 4,4' \
  -stroke '#8a6a10' -strokewidth 2 -draw 'line 14,44 36,44' -draw 'line 25,34 25,54' \
  -stroke none -fill white -draw 'rectangle 59,30 71,66' -draw 'rectangle 47,42 83,54' \
  -fill '#1e9e3e' -draw 'rectangle 62,33 68,63' -draw 'rectangle 50,45 80,51'
