#!/usr/bin/env bash
# Makes the bench set of the optimised output: eighteen animations of our own making, generated
# with ffmpeg, Pillow, gifsicle and ImageMagick (nothing is committed but this script). The set
# is split, here and for good, into a tuning half and a held-out half; bench/compare.sh reports
# the two apart, and a change to the coder is kept only if it wins on both.
#
#   bench/make-bench-set.sh DIR
#
# writes DIR/<name>.gif and DIR/halves.txt ("<name> tuning" or "<name> held-out" a line).
# Files already in DIR are kept. Needs ffmpeg, gifsicle, ImageMagick's convert and python3
# with Pillow (KESTRUM_BENCH_PEERS=1 scripts/install-deps.sh).
set -euo pipefail

dir=${1:?usage: bench/make-bench-set.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-set-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Pillow is the system Python's (python3-pil), which a python3 earlier in PATH may not see.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
for tool in ffmpeg gifsicle convert; do
  command -v "$tool" >/dev/null || { echo "make-bench-set.sh: $tool is needed" >&2; exit 2; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "make-bench-set.sh: Pillow is needed" >&2; exit 2; }

# name half: what it is
tuning=(screen-windows screen-scroll camera-mandel cartoon-life sticker-dispose2 gifsicle-O3
  tiny-spinner hd-window small-2000)
held_out=(screen-typing terminal-scroll camera-noise pixel-art sticker-dispose3 magick-optimized
  tiny-emoji hd-slides small-1500)
: >"$dir/halves.txt"
for n in "${tuning[@]}"; do echo "$n tuning" >>"$dir/halves.txt"; done
for n in "${held_out[@]}"; do echo "$n held-out" >>"$dir/halves.txt"; done

ff() { ffmpeg -nostdin -v error -y "$@"; }
need() { [ ! -s "$dir/$1.gif" ]; }
# gifsicle cannot unoptimize a file with local colour tables and transparent differences, and
# its reversal, a peer here, would then be wrong; such files get the global table alone.
global_palette() { gifsicle --colors 256 "$1" >"$2" 2>/dev/null; }
# PNG frames in $1 (f%05d.png) to a GIF with one palette, differences stored by ffmpeg.
frames_to_gif() {
  local frames=$1 out=$2 rate=$3 dither=${4:-none}
  ff -framerate "$rate" -i "$frames/f%05d.png" -vf palettegen=stats_mode=full "$tmp/pal.png"
  ff -framerate "$rate" -i "$frames/f%05d.png" -i "$tmp/pal.png" \
    -filter_complex "[0][1]paletteuse=dither=$dither" "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$out"
}

# Synthetic screens, pixel art and stickers drawn with Pillow into PNG frames (or a GIF).
draw() {
  local kind=$1 out=$2
  rm -rf "$tmp/frames" && mkdir -p "$tmp/frames"
  "$py" - "$kind" "$tmp/frames" "$out" <<'EOF'
import math, random, sys
from PIL import Image, ImageDraw, ImageFont
kind, frames, out = sys.argv[1], sys.argv[2], sys.argv[3]
font = ImageFont.load_default()
rnd = random.Random(kind)
words = ("the quick brown fox jumps over a lazy dog while forty seven gifs reverse "
         "in batch and every frame stays exact as it was drawn ").split()
def text_lines(n, width):
    lines, line = [], ""
    while len(lines) < n:
        w = rnd.choice(words)
        if len(line) + len(w) + 1 > width:
            lines.append(line); line = ""
        line += w + " "
    return lines
def desktop(w, h):
    im = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=(20 + y * 60 // h, 60 + y * 80 // h, 120 + y * 100 // h))
    for i in range(8):
        d.rectangle([20, 20 + i * 70, 70, 70 + i * 70], fill=(200, 200, 210), outline=(40, 40, 40))
    d.rectangle([0, h - 36, w, h], fill=(30, 30, 36))
    return im
def window(d, x, y, w, h, title, body):
    d.rectangle([x, y, x + w, y + h], fill=(245, 245, 245), outline=(90, 90, 90))
    d.rectangle([x, y, x + w, y + 22], fill=(60, 110, 200))
    d.text((x + 8, y + 5), title, fill=(255, 255, 255), font=font)
    for i, line in enumerate(body):
        if 30 + i * 14 > h - 14: break
        d.text((x + 10, y + 30 + i * 14), line, fill=(20, 20, 20), font=font)
save = lambda im, i: im.save(f"{frames}/f{i:05d}.png")

if kind == "screen-windows":
    bg = desktop(1024, 640); body = text_lines(30, 50)
    for i in range(120):
        im = bg.copy(); d = ImageDraw.Draw(im)
        window(d, 120 + i * 4, 80 + int(60 * math.sin(i / 9)), 380, 260, "Files", body)
        window(d, 600 - i * 2, 300 + i, 300, 200, "Notes", body[5:])
        d.text((900, 612), f"12:{i // 60:02d}:{i % 60:02d}", fill=(230, 230, 230), font=font)
        save(im, i)
elif kind == "screen-typing":
    bg = desktop(800, 500); text = " ".join(text_lines(20, 60))
    for i in range(150):
        im = bg.copy(); d = ImageDraw.Draw(im)
        typed = text[: i * 3]
        lines = [typed[k:k + 60] for k in range(0, len(typed), 60)] or [""]
        window(d, 60, 40, 640, 380, "Editor - notes.txt", lines)
        if i % 10 < 5:
            cx = 70 + len(lines[-1]) * 6; cy = 40 + 30 + (len(lines) - 1) * 14
            d.rectangle([cx, cy, cx + 1, cy + 11], fill=(0, 0, 0))
        save(im, i)
elif kind == "screen-scroll":
    page = Image.new("RGB", (640, 3000), (255, 255, 255)); d = ImageDraw.Draw(page)
    for i, line in enumerate(text_lines(200, 90)):
        d.text((20, 10 + i * 15), line, fill=(30, 30, 30), font=font)
        if i % 25 == 0:
            d.rectangle([20, 10 + i * 15, 300, 8 + i * 15 + 13], fill=(230, 240, 255))
    for k in range(6):
        y = 300 + k * 450
        d.rectangle([40, y, 600, y + 120], fill=(120 + k * 20, 160, 200 - k * 15))
        d.ellipse([60, y + 10, 160, y + 110], fill=(250, 220, 80))
    for i in range(100):
        save(page.crop((0, i * 9, 640, i * 9 + 480)), i)
elif kind == "terminal-scroll":
    lines = text_lines(400, 80)
    for i in range(160):
        im = Image.new("RGB", (560, 360), (16, 16, 24)); d = ImageDraw.Draw(im)
        top = max(0, i - 22)
        for k, line in enumerate(lines[top:i + 1]):
            d.text((6, 4 + k * 15), ("$ " if (top + k) % 5 == 0 else "  ") + line,
                   fill=(120, 230, 120) if (top + k) % 5 == 0 else (210, 210, 210), font=font)
        save(im, i)
elif kind == "pixel-art":
    pal = [(20, 12, 28), (68, 36, 52), (48, 52, 109), (78, 74, 78), (133, 76, 48), (52, 101, 36),
           (208, 70, 72), (117, 113, 97), (89, 125, 206), (210, 125, 44), (133, 149, 161),
           (109, 170, 44), (210, 170, 153), (109, 194, 202), (218, 212, 94), (222, 238, 214)]
    for i in range(150):
        im = Image.new("RGB", (96, 64), pal[2]); d = ImageDraw.Draw(im)
        for x in range(0, 96, 8):
            h = 40 + (x * 7 + i // 3) % 9
            d.rectangle([x, h, x + 7, 63], fill=pal[5 if (x // 8) % 2 else 11])
        for c in range(5):
            cx = (c * 29 - i) % 120 - 12
            d.rectangle([cx, 8 + c * 3, cx + 12, 12 + c * 3], fill=pal[15])
        hx = 20 + (i * 2) % 60; hy = 30 - abs((i % 16) - 8)
        d.rectangle([hx, hy, hx + 7, hy + 9], fill=pal[6])
        d.rectangle([hx + 2, hy + 2, hx + 5, hy + 4], fill=pal[12])
        d.point([(hx + 3, hy + 3)], fill=pal[0])
        save(im.resize((384, 256), Image.NEAREST), i)
elif kind in ("sticker-dispose2", "sticker-dispose3", "tiny-spinner", "tiny-emoji"):
    size = {"sticker-dispose2": (240, 200), "sticker-dispose3": (200, 200),
            "tiny-spinner": (32, 32), "tiny-emoji": (48, 48)}[kind]
    count = {"sticker-dispose2": 72, "sticker-dispose3": 60, "tiny-spinner": 60,
             "tiny-emoji": 40}[kind]
    ims = []
    for i in range(count):
        im = Image.new("RGBA", size, (0, 0, 0, 0)); d = ImageDraw.Draw(im)
        w, h = size
        if kind == "tiny-spinner":
            for k in range(8):
                a = (k + i) * math.pi / 4
                x, y = 16 + 10 * math.cos(a), 16 + 10 * math.sin(a)
                g = 60 + 24 * k
                d.ellipse([x - 3, y - 3, x + 3, y + 3], fill=(g, g, 255, 255))
        elif kind == "tiny-emoji":
            r = 20 + (i % 10 < 5) * 2
            d.ellipse([24 - r, 24 - r, 24 + r, 24 + r], fill=(255, 204, 77, 255),
                      outline=(150, 100, 20, 255))
            d.ellipse([15, 16, 20, 22 - (i % 20 == 0) * 4], fill=(60, 40, 20, 255))
            d.ellipse([28, 16, 33, 22], fill=(60, 40, 20, 255))
            d.arc([14, 20, 34, 36 + (i % 8)], 20, 160, fill=(120, 40, 20, 255), width=2)
        else:
            x = int(20 + (w - 100) * (0.5 + 0.5 * math.sin(i / 7)))
            y = int(20 + (h - 100) * abs(math.sin(i / 5)))
            d.ellipse([x, y, x + 60, y + 60], fill=(230, 80, 60, 255), outline=(40, 20, 20, 255),
                      width=3)
            d.rectangle([x + 15, y + 62, x + 45, y + 75], fill=(80, 160, 230, 255))
            d.text((x + 12, y + 24), "HEY!", fill=(255, 255, 255, 255), font=font)
            if kind == "sticker-dispose3":
                d.rectangle([0, h - 10, w - 1, h - 1], fill=(60, 60, 60, 255))
                d.rectangle([0, h - 10, (i * w) // count, h - 1], fill=(90, 200, 90, 255))
        ims.append(im)
    disposal = 3 if kind == "sticker-dispose3" else 2
    pims = []
    for im in ims:
        alpha = im.getchannel("A")
        p = im.convert("RGB").quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=0)
        p.paste(255, mask=Image.eval(alpha, lambda a: 255 if a < 128 else 0))
        pims.append(p)
    pims[0].save(out, save_all=True, append_images=pims[1:], duration=50, loop=0,
                 transparency=255, disposal=disposal, optimize=False)
EOF
}

if need screen-windows; then draw screen-windows "$tmp/x"; frames_to_gif "$tmp/frames" "$dir/screen-windows.gif" 20; fi
if need screen-typing; then draw screen-typing "$tmp/x"; frames_to_gif "$tmp/frames" "$dir/screen-typing.gif" 20; fi
if need screen-scroll; then draw screen-scroll "$tmp/x"; frames_to_gif "$tmp/frames" "$dir/screen-scroll.gif" 20; fi
if need terminal-scroll; then draw terminal-scroll "$tmp/x"; frames_to_gif "$tmp/frames" "$dir/terminal-scroll.gif" 15; fi
if need pixel-art; then draw pixel-art "$tmp/x"; frames_to_gif "$tmp/frames" "$dir/pixel-art.gif" 12; fi
for s in sticker-dispose2 sticker-dispose3 tiny-spinner tiny-emoji; do
  if need "$s"; then draw "$s" "$tmp/$s.gif"; cp "$tmp/$s.gif" "$dir/$s.gif"; fi
done

# Camera-like: dithered, a palette over the whole clip or one per frame (over 256 colours).
if need camera-mandel; then
  ff -f lavfi -i "mandelbrot=size=400x300:rate=20,trim=duration=3" \
    -filter_complex "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=sierra2_4a" \
    "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/camera-mandel.gif"
fi
if need camera-noise; then
  ff -f lavfi -i "smptehdbars=size=480x270:rate=20:duration=3" \
    -f lavfi -i "testsrc2=size=160x120:rate=20:duration=3" -filter_complex \
    "[0][1]overlay=x='20+n*5':y=60,noise=alls=12:allf=t,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=floyd_steinberg" \
    -gifflags -offsetting-transdiff "$dir/camera-noise.gif"
fi
# Cartoons: few flat colours.
if need cartoon-life; then
  ff -f lavfi -i "life=size=320x240:rate=15:mold=10:life_color=#ffcc00:death_color=#3050a0:mold_color=#803000,trim=duration=13" \
    -filter_complex "split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse=dither=none" \
    "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/cartoon-life.gif"
fi
# Already optimised by gifsicle (-O3) and by ImageMagick (-layers Optimize).
if need gifsicle-O3; then
  ff -f lavfi -i "testsrc2=size=320x240:rate=20:duration=4" \
    -filter_complex "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=bayer" "$tmp/ff.gif"
  gifsicle --colors 256 -O3 "$tmp/ff.gif" >"$dir/gifsicle-O3.gif"
fi
if need magick-optimized; then
  ff -f lavfi -i "cellauto=size=320x200:rate=15:rule=110,trim=duration=6" \
    -f lavfi -i "rgbtestsrc=size=320x200:rate=15:duration=6" \
    -filter_complex "[0]format=rgb24[c];[1][c]blend=all_mode=multiply,split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse=dither=none" \
    "$tmp/ff.gif"
  convert "$tmp/ff.gif" -coalesce -layers Optimize "$tmp/im.gif"
  global_palette "$tmp/im.gif" "$dir/magick-optimized.gif"
fi
# 1080p canvases: a window moving over a still picture, and slides with a moving sprite.
if need hd-window; then
  ff -f lavfi -i "smptehdbars=size=1920x1080:rate=20:duration=2" \
    -f lavfi -i "testsrc2=size=240x160:rate=20:duration=2" -filter_complex \
    "[0][1]overlay=x='100+n*31':y='200+n*9',split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none" \
    "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/hd-window.gif"
fi
if need hd-slides; then
  ff -f lavfi -i "rgbtestsrc=size=1920x1080:rate=10:duration=3" \
    -f lavfi -i "mandelbrot=size=200x200:rate=10" -filter_complex \
    "[0]hue=h='floor(t)*90'[bg];[bg][1]overlay=x='100+n*50':y='300+n*10':shortest=1,split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=bayer" \
    "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/hd-slides.gif"
fi
# Thousands of small frames.
if need small-2000; then
  ff -f lavfi -i "testsrc2=size=96x72:rate=25:duration=80" \
    -filter_complex "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=bayer" "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/small-2000.gif"
fi
if need small-1500; then
  ff -f lavfi -i "mandelbrot=size=128x96:rate=25,trim=duration=60" \
    -filter_complex "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none" "$tmp/ff.gif"
  global_palette "$tmp/ff.gif" "$dir/small-1500.gif"
fi

for n in "${tuning[@]}" "${held_out[@]}"; do
  [ -s "$dir/$n.gif" ] || { echo "make-bench-set.sh: $n.gif was not made" >&2; exit 1; }
done
