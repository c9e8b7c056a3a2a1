#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the main window half-way through a run on two
# generated GIFs, the run's closing box, and the About window. Writes docs/screenshots/*.png.
# Needs the dev build (cmake --preset dev), Xvfb and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --build build --target kestrum-screenshots >/dev/null
work=$(mktemp -d /tmp/kestrum-shots.XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two animations: a ball crossing a sunset gradient (40 frames), and a bar growing (12 frames).
mkdir -p "$work/Pictures" "$work/Reversed"
for i in $(seq 0 39); do
  x=$((30 + i * 10)); y=$((200 - (i * (39 - i)) / 3))
  convert -size 480x270 gradient:'#1d3557'-'#f4a261' \
    -fill '#e63946' -draw "circle $x,$y $((x + 22)),$y" "$work/ball-$(printf %02d "$i").png"
done
convert -delay 4 -loop 0 "$work"/ball-*.png "$work/Pictures/bouncing-ball.gif"
for i in $(seq 0 11); do
  convert -size 320x180 xc:'#264653' -fill '#2a9d8f' \
    -draw "rectangle 20,70 $((40 + i * 22)),110" "$work/bar-$(printf %02d "$i").png"
done
convert -delay 8 -loop 0 "$work"/bar-*.png "$work/Pictures/progress-bar.gif"

display_number=97
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

mkdir -p "$root/docs/screenshots"
DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" \
  "$root/build/src/app/kestrum-screenshots" "$work/Reversed" "$root/docs/screenshots" \
  "$work/Pictures/bouncing-ball.gif" "$work/Pictures/progress-bar.gif"
ls -l "$work/Reversed"
