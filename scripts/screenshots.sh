#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the main window idle with two generated GIFs listed,
# the folder dialog, the main window half-way through a run on them, the run's closing box and
# the About window; then the idle main window again at 1.5x scaling. Writes
# docs/screenshots/*.png. Needs the dev build (cmake --preset dev), Xvfb and ImageMagick.
# The program runs in a home of its own; nothing reaches the real home or configuration folder.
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
home="$work/home"
mkdir -p "$home/.config"
for folder in Desktop Documents Downloads Music Pictures Public Reversed Templates Videos; do
  mkdir -p "$home/$folder"
done
for i in $(seq 0 39); do
  x=$((30 + i * 10)); y=$((200 - (i * (39 - i)) / 3))
  convert -size 480x270 gradient:'#1d3557'-'#f4a261' \
    -fill '#e63946' -draw "circle $x,$y $((x + 22)),$y" "$work/ball-$(printf %02d "$i").png"
done
convert -delay 4 -loop 0 "$work"/ball-*.png "$home/Pictures/bouncing-ball.gif"
for i in $(seq 0 11); do
  convert -size 320x180 xc:'#264653' -fill '#2a9d8f' \
    -draw "rectangle 20,70 $((40 + i * 22)),110" "$work/bar-$(printf %02d "$i").png"
done
convert -delay 8 -loop 0 "$work"/bar-*.png "$home/Pictures/progress-bar.gif"

display_number=97
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

mkdir -p "$root/docs/screenshots" "$work/scaled" "$work/runtime"
chmod 700 "$work/runtime"
# shoot SHOTS-FOLDER [VARIABLE=VALUE...]
shoot() {
  local shots=$1
  shift
  env DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" "$@" "$root/build/src/app/kestrum-screenshots" \
    "$home/Reversed" "$shots" "$home/Pictures/bouncing-ball.gif" "$home/Pictures/progress-bar.gif"
}
shoot "$root/docs/screenshots"
shoot "$work/scaled" QT_SCALE_FACTOR=1.5
cp "$work/scaled/main-window-idle.png" "$root/docs/screenshots/main-window-idle-1.5x.png"
ls -l "$home/Reversed"
if [ -n "$(ls -A "$home/.config")" ]; then
  echo "screenshots: the program wrote into its configuration folder:" >&2
  ls -lA "$home/.config" >&2
  exit 1
fi
