#!/usr/bin/env bash
# Draws Kestrum's icons with ImageMagick. Run once by hand; the PNGs it writes are committed
# (resources/icons/). The artwork: three stacked film frames on a dark rounded square, with an
# amber "play backwards" arrow over the front frame. ImgList's 19 x 19 glyph: a yellow
# down-pointing triangle in a yellow square frame on a transparent ground.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"

convert -size 256x256 xc:none \
  -fill '#1f2a36' -stroke '#0d141c' -strokewidth 4 -draw 'roundrectangle 8,8 247,247 44,44' \
  -stroke none -fill '#3a4d61' -draw 'roundrectangle 70,44 214,144 10,10' \
  -fill '#4f6780' -draw 'roundrectangle 56,64 200,164 10,10' \
  -fill '#e8eef4' -draw 'roundrectangle 42,84 186,184 10,10' \
  -fill '#1f2a36' -draw 'rectangle 48,90 56,96' -draw 'rectangle 48,172 56,178' \
  -draw 'rectangle 172,90 180,96' -draw 'rectangle 172,172 180,178' \
  -fill '#f5a623' -stroke '#8a5a0b' -strokewidth 3 \
  -draw 'polygon 70,134 118,104 118,164' -draw 'polygon 118,134 166,104 166,164' \
  -stroke none -fill '#f5a623' -draw 'roundrectangle 60,198 196,212 7,7' \
  PNG32:kestrum-256.png
convert kestrum-256.png -filter Lanczos -resize 128x128 PNG32:kestrum-128.png
for s in 16 32 48 64; do
  convert kestrum-256.png -filter Lanczos -resize ${s}x${s} PNG32:kestrum-${s}.png
done

convert -size 19x19 xc:none +antialias \
  -fill none -stroke '#ffd21f' -strokewidth 1 -draw 'rectangle 0,0 18,18' \
  -stroke none -fill '#ffd21f' -draw 'polygon 4,7 14,7 9,12' \
  PNG32:imglist.png
