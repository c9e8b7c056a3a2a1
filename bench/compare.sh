#!/usr/bin/env bash
# Compares kestrum-cli with the window's reversal through the temporary PNG (driven headless),
# gifsicle and ImageMagick on GIFs generated with ffmpeg, and kestrum-cli --optimize with
# gifsicle's optimised reversal (-U | -O3 and -O2). Each is timed (best of RUNS runs, by
# bench/tool_time_command.cpp) and its peak memory taken (the largest process of a pipeline, as
# /usr/bin/time %M would give it); every output is
# checked with an independent decoder (giflib, bench/tool_check_reversed.cpp): each output
# frame must equal the source frame it came from.
#
#   bench/compare.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-release, configured and built when missing. Environment:
#   RUNS=3              runs per tool and file (the best time is kept)
#   MAGICK_RUNS=1       runs of ImageMagick, which is slow (0 leaves it out)
#   KESTRUM_BENCH_DIR   where inputs and outputs go (default: a new temporary folder)
#   PEER_TIMEOUT=600    seconds after which a peer's run is given up
#   BASELINE_BUILD      another build folder (say, of an earlier commit) whose kestrum-cli and
#                       tool_reverse_via_png run beside this build's, file by file, so that a
#                       change is measured before and after in the same run
#   INPUTS              a folder of GIFs to use instead of the generated ones, such as the bench
#                       set of bench/make-bench-set.sh; its halves.txt ("<name> tuning|held-out")
#                       splits the goals table into the two halves
#   OPTIMIZED_ONLY=1    only kestrum-cli -O against gifsicle -U | -O3 and -O2
#   OPT_JOBS=1          kestrum-cli -O's -j; its runs alternate with gifsicle -O2's
#   OPT_FLAG=-O         the optimising option (--optimize=max for the slower, smaller output)
# Install the peers with: KESTRUM_BENCH_PEERS=1 scripts/install-deps.sh
set -euo pipefail
export LC_NUMERIC=C  # awk's numbers with a decimal point

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" 2>/dev/null && pwd || echo "${1:-$root/build-release}")
runs=${RUNS:-3}
magick_runs=${MAGICK_RUNS:-1}
timeout_s=${PEER_TIMEOUT:-600}
work=${KESTRUM_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kestrum-bench-XXXXXX")}
inputs=${INPUTS:-}
optimized_only=${OPTIMIZED_ONLY:-0}
opt_jobs=${OPT_JOBS:-1}
opt_flag=${OPT_FLAG:--O}
mkdir -p "$work/in" "$work/out"
: >"$work/halves.txt"
if [ -n "$inputs" ]; then
  for f in "$inputs"/*.gif; do ln -sf "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$work/in/"; done
  [ ! -f "$inputs/halves.txt" ] || cp "$inputs/halves.txt" "$work/halves.txt"
fi

for tool in ffmpeg; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed" >&2; exit 2; }
done

cli=$build/src/cli/kestrum-cli
viapng=$build/bench/tool_reverse_via_png
check=$build/bench/tool_check_reversed
timer=$build/bench/tool_time_command
baseline=${BASELINE_BUILD:-}
if [ -n "$baseline" ]; then
  for tool in "$baseline/src/cli/kestrum-cli" "$baseline/bench/tool_reverse_via_png"; do
    [ -x "$tool" ] || { echo "compare.sh: $tool is missing (BASELINE_BUILD)" >&2; exit 2; }
  done
fi
if [ ! -x "$cli" ] || { [ "$optimized_only" != 1 ] && [ ! -x "$viapng" ]; } || [ ! -x "$check" ] ||
  [ ! -x "$timer" ]; then
  if [ "$build" = "$root/build-release" ]; then
    (cd "$root" && cmake --preset release >/dev/null &&
      cmake --build build-release --target kestrum-cli tool_reverse_via_png tool_check_reversed \
        tool_time_command)
  else
    echo "compare.sh: build kestrum-cli, tool_reverse_via_png, tool_check_reversed and" \
      "tool_time_command in $build" >&2
    exit 2
  fi
fi

# --- inputs ------------------------------------------------------------------------------
# Every source is finite (duration=...): a filter graph that buffers frames for a palette
# would otherwise never end. Palettes of a whole clip are made in a first pass.
have_input() { [ -n "$inputs" ] || [ -s "$work/in/$1.gif" ]; }
ff() { ffmpeg -nostdin -v error -y "$@"; }
# ffmpeg gives the first frame of a clip with one palette a local copy of it, and gifsicle
# cannot unoptimize a file with local colour tables and transparent differences: its reversal
# would be wrong. With gifsicle at hand, such a file is rewritten with the global table alone
# (the same colours, the same frame rectangles), so that every peer does the full job.
global_palette() {
  if command -v gifsicle >/dev/null; then
    gifsicle --colors 256 "$1" >"$2" 2>/dev/null
  else
    cp "$1" "$2"
  fi
}

# 100 frames, every one full size with a colour table of its own.
if ! have_input clip480; then
  echo "generating clip480.gif" >&2
  ff -f lavfi -i "testsrc2=size=480x270:rate=25:duration=4" -frames:v 100 \
    -filter_complex "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" \
    -gifflags -offsetting-transdiff "$work/in/clip480.gif"
fi
# A screen recording, 300 frames: a still desktop with a small window moving over it; ffmpeg
# stores only the changed rectangle of each frame.
if ! have_input screen720; then
  echo "generating screen720.gif" >&2
  scene=(-f lavfi -i "smptehdbars=size=1280x720:rate=30:duration=10"
    -f lavfi -i "testsrc2=size=96x64:rate=30:duration=10")
  move="overlay=x='40+mod(n*7\,1100)':y='100+mod(n*3\,500)'"
  ff "${scene[@]}" -filter_complex "[0][1]$move,palettegen" -frames:v 1 "$work/palette720.png"
  ff "${scene[@]}" -i "$work/palette720.png" \
    -filter_complex "[0][1]$move[v];[v][2]paletteuse=dither=none" -frames:v 300 \
    "$work/ffmpeg-screen720.gif"
  global_palette "$work/ffmpeg-screen720.gif" "$work/in/screen720.gif"
fi
# 2000 small frames.
if ! have_input small2000; then
  echo "generating small2000.gif" >&2
  clip=(-f lavfi -i "testsrc2=size=160x120:rate=25:duration=80")
  ff "${clip[@]}" -vf palettegen -frames:v 1 "$work/palette160.png"
  ff "${clip[@]}" -i "$work/palette160.png" -filter_complex "[0][1]paletteuse=dither=bayer" \
    -frames:v 2000 "$work/ffmpeg-small2000.gif"
  global_palette "$work/ffmpeg-small2000.gif" "$work/in/small2000.gif"
fi

# A transparent sticker: a small sprite moving over a transparent background, 80 frames.
if ! have_input sticker; then
  echo "generating sticker.gif" >&2
  ff -f lavfi -i "color=c=black@0.0:size=240x180:rate=20:duration=4,format=rgba" \
    -f lavfi -i "smptebars=size=40x40:rate=20:duration=4" \
    -filter_complex "[1]format=rgba[s];[0][s]overlay=x='10+mod(n*5\,190)':y='20+60*abs(sin(n/6))',split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128:dither=none" \
    -frames:v 80 "$work/ffmpeg-sticker.gif"
  global_palette "$work/ffmpeg-sticker.gif" "$work/in/sticker.gif"
fi
# A 1920 x 1080 recording of 150 frames: a still picture with a 160 x 120 window moving over it.
if ! have_input hd1080; then
  echo "generating hd1080.gif" >&2
  scene=(-f lavfi -i "smptehdbars=size=1920x1080:rate=25:duration=6"
    -f lavfi -i "testsrc2=size=160x120:rate=25:duration=6")
  move="overlay=x='60+mod(n*11\,1700)':y='150+mod(n*5\,800)'"
  ff "${scene[@]}" -filter_complex "[0][1]$move,palettegen" -frames:v 1 "$work/palette1080.png"
  ff "${scene[@]}" -i "$work/palette1080.png" \
    -filter_complex "[0][1]${move}[v];[v][2]paletteuse=dither=none" -frames:v 150 \
    "$work/ffmpeg-hd1080.gif"
  global_palette "$work/ffmpeg-hd1080.gif" "$work/in/hd1080.gif"
fi

declare -A labels=([cli]=kestrum-cli [png]="temporary PNG" [gifsicle]=gifsicle [magick]=ImageMagick
  [cliopt]="kestrum-cli -O" [gifO3]="gifsicle -O3" [gifO2]="gifsicle -O2"
  [cli0]="kestrum-cli (baseline)" [png0]="temporary PNG (baseline)"
  [cliopt0]="kestrum-cli -O (baseline)")

# --- runs --------------------------------------------------------------------------------
have() { command -v "$1" >/dev/null; }

# The wall time of starting and ending a program that does nothing (/usr/bin/true), measured as
# every program is: about 0.8 ms here, taken off every wall time below. Programs were once timed
# through timeout and /usr/bin/time, whose own starts took 2.5-3 ms more and varied by over half
# a millisecond between series: more than a tiny file's whole run. Set below.
harness_s=0

# Runs a command RUNS times; prints "best_wall_s best_cpu_s peak_kib" or "fail". CPU time
# (user + system, of every process of the command) is shown too: on a busy machine it says
# more than the wall clock.
measure() {
  local count=$1 best="" cpu="" peak=0 t u s m c
  shift
  for _ in $(seq "$count"); do
    local status=0 wall
    "$timer" "$timeout_s" "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
    if [ "$status" = 124 ]; then
      echo "fail gave up after ${timeout_s} s"
      return
    fi
    if [ "$status" != 0 ]; then
      # The program's last words, for the table.
      echo "fail $(tail -n 1 "$work/stderr.txt" | tr '|' '/' | cut -c1-80)"
      return
    fi
    read -r wall u s m <"$work/time.txt"
    t=$(awk "BEGIN{t = $wall - $harness_s; printf \"%.4f\", (t > 0.0001 ? t : 0.0001)}")
    c=$(awk "BEGIN{printf \"%.2f\", $u + $s}")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    if [ -z "$cpu" ] || awk "BEGIN{exit !($c < $cpu)}"; then cpu=$c; fi
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  echo "$best $cpu $peak"
}

# The better of two results of measure (or the one that is not empty): the best times, the
# larger peak; a failure wins, so that it shows.
best() {
  if [ -z "$1" ]; then echo "$2"; return; fi
  if [ "${1%% *}" = fail ]; then echo "$1"; return; fi
  if [ "${2%% *}" = fail ]; then echo "$2"; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ")
    printf "%s %s %s\n", (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]), (y[3] > x[3] ? y[3] : x[3]) }'
}

# Best of a few runs of a program that does nothing, measured as every program is.
harness_s=$(measure $((runs + 7)) true | awk '{print $1}')
echo "compare.sh: a program that does nothing takes $(awk "BEGIN{printf \"%.1f\", $harness_s * 1000}") ms of wall time; taken off every wall time" >&2

table=$work/results.md
: >"$work/raw.txt"
{
  echo "Wall times less $(awk "BEGIN{printf \"%.1f\", $harness_s * 1000}") ms, what starting and ending a program that does nothing takes."
  echo
  echo "| File | Program | Wall (s) | CPU (s) | Wall vs gifsicle | CPU vs gifsicle | Peak memory (MiB) | Size (bytes) | Check (giflib) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---|"
} >"$table"

for input in "$work"/in/*.gif; do
  name=$(basename "$input" .gif)
  echo "== $name" >&2
  declare -A result=()
  declare -A output=()

  out=$work/out/$name
  rm -rf "$out" && mkdir -p "$out"/{cli,png,cli0,png0,gifsicle,magick,cliopt,cliopt0,gifO3,gifO2}

  if [ "$optimized_only" != 1 ]; then
    result[cli]=$(measure "$runs" "$cli" -q -o "$out/cli" "$input")
    output[cli]=$out/cli/Reverse-$name.gif
    result[png]=$(measure "$runs" "$viapng" -o "$out/png" "$input")
    output[png]=$out/png/Reverse-$name.gif
    if [ -n "$baseline" ]; then
      result[cli0]=$(measure "$runs" "$baseline/src/cli/kestrum-cli" -q -o "$out/cli0" "$input")
      output[cli0]=$out/cli0/Reverse-$name.gif
      result[png0]=$(measure "$runs" "$baseline/bench/tool_reverse_via_png" -o "$out/png0" "$input")
      output[png0]=$out/png0/Reverse-$name.gif
    fi
    if have gifsicle; then
      result[gifsicle]=$(measure "$runs" sh -c 'gifsicle -U "$1" | gifsicle "#-1-0" >"$2"' sh \
        "$input" "$out/gifsicle/out.gif")
      output[gifsicle]=$out/gifsicle/out.gif
    fi
  fi
  # kestrum-cli -O and gifsicle -U | -O2 take turns, so that a busy spell slows both.
  for _ in $(seq "$runs"); do
    result[cliopt]=$(best "${result[cliopt]:-}" \
      "$(measure 1 "$cli" -q "$opt_flag" -j "$opt_jobs" -o "$out/cliopt" "$input")")
    if have gifsicle; then
      result[gifO2]=$(best "${result[gifO2]:-}" "$(measure 1 sh -c \
        'gifsicle -U "$1" | gifsicle -O2 "#-1-0" >"$2"' sh "$input" "$out/gifO2/out.gif")")
    fi
  done
  output[cliopt]=$out/cliopt/Reverse-$name.gif
  output[gifO2]=$out/gifO2/out.gif
  if [ -n "$baseline" ]; then
    result[cliopt0]=$(measure "$runs" "$baseline/src/cli/kestrum-cli" -q "$opt_flag" -j "$opt_jobs" \
      -o "$out/cliopt0" "$input")
    output[cliopt0]=$out/cliopt0/Reverse-$name.gif
  fi
  if have gifsicle; then
    # Its size is what counts; one run, or RUNS where the table shows all.
    result[gifO3]=$(measure "$([ "$optimized_only" = 1 ] && echo 1 || echo "$runs")" sh -c \
      'gifsicle -U "$1" | gifsicle -O3 "#-1-0" >"$2"' sh "$input" "$out/gifO3/out.gif")
    output[gifO3]=$out/gifO3/out.gif
  fi
  if [ "$optimized_only" != 1 ] && have convert && [ "$magick_runs" -gt 0 ]; then
    result[magick]=$(measure "$magick_runs" convert "$input" -coalesce -reverse "$out/magick/out.gif")
    output[magick]=$out/magick/out.gif
  fi

  base=""
  basecpu=""
  if [ -n "${result[gifsicle]:-}" ] && [ "${result[gifsicle]%% *}" != fail ]; then
    read -r base basecpu _ <<<"${result[gifsicle]}"
  elif [ -n "${result[gifO2]:-}" ] && [ "${result[gifO2]%% *}" != fail ]; then
    read -r base basecpu _ <<<"${result[gifO2]}"  # OPTIMIZED_ONLY: against gifsicle -O2
  fi
  for program in cli cli0 png png0 gifsicle magick cliopt cliopt0 gifO3 gifO2; do
    [ -n "${result[$program]:-}" ] || continue
    r=${result[$program]}
    label=${labels[$program]}
    if [ "${r%% *}" = fail ]; then
      echo "| $name | $label | failed: ${r#fail } | | | | | | |" >>"$table"
      continue
    fi
    read -r t c m <<<"$r"
    ratio=""
    cpuratio=""
    if [ -n "$base" ]; then
      ratio=$(awk "BEGIN{printf \"%.2f\", $t / $base}")
      cpuratio=$(awk "BEGIN{printf \"%.2f\", $c / ($basecpu > 0 ? $basecpu : 0.01)}")
    fi
    verdict=$("$check" "$input" "${output[$program]}" 2>/dev/null || true)
    mib=$(awk "BEGIN{printf \"%.1f\", $m / 1024}")
    size=$(stat -c %s "${output[$program]}" 2>/dev/null || echo 0)
    echo "| $name | $label | $t | $c | $ratio | $cpuratio | $mib | $size | ${verdict:-unreadable} |" >>"$table"
    echo "$name $program $t $c $m $size ${verdict:-unreadable}" >>"$work/raw.txt"
  done
  unset result output
done

# The goals of the optimised output, from the figures of this run: every frame exact; on every
# file no larger than gifsicle -O3, and smaller in total; at most half the wall time of
# gifsicle -U | -O2; peak memory below gifsicle's on the 1280 x 720 file.
goals=$work/goals.md
awk '
  FILENAME ~ /halves.txt$/ { half[$1] = $2; next }
  { key = $1 SUBSEP $2; wall[key] = $3; mem[key] = $5; size[key] = $6; files[$1] = 1
    exact[key] = ($0 ~ / frames: [0-9]+ exact$/) }
  END {
    print "| File | Half | -O size / gifsicle -O3 | -O wall / gifsicle -O2 wall | -O peak / gifsicle -O3 peak | every frame exact |"
    print "|---|---|---:|---:|---:|---|"
    n = 0
    for (f in files) names[++n] = f
    # Sorted by half, then name (insertion sort: a few dozen files).
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && (half[names[j-1]] names[j-1]) > (half[names[j]] names[j]); j--) {
        t = names[j]; names[j] = names[j-1]; names[j-1] = t }
    for (i = 1; i <= n; i++) {
      f = names[i]; h = (f in half) ? half[f] : "-"
      o = f SUBSEP "cliopt"; g3 = f SUBSEP "gifO3"; g2 = f SUBSEP "gifO2"
      if (!(o in size) || !(g3 in size) || !(g2 in wall)) continue
      r = wall[o] / (wall[g2] > 0 ? wall[g2] : 0.01)
      to[h] += size[o]; tg[h] += size[g3]; halves[h] = 1
      if (size[o] > size[g3]) larger[h]++
      if (r > worst[h]) worst[h] = r
      if (!exact[o]) inexact[h]++
      printf "| %s | %s | %.4f | %.2f | %.2f | %s |\n", f, h, size[o] / size[g3], r, mem[o] / mem[g3], exact[o] ? "yes" : "NO"
    }
    for (h in halves) {
      all_o += to[h]; all_g += tg[h]
      printf "| total, %s | | %.4f (%d larger) | worst %.2f | | %s |\n", h, to[h] / tg[h], larger[h], worst[h], inexact[h] ? "NO" : "yes"
    }
    if (all_g > 0) printf "| total | | %.4f | | | |\n", all_o / all_g
  }' "$work/halves.txt" "$work/raw.txt" >"$goals"

cat "$table"
echo
cat "$goals"
echo "(results in $table and $goals)" >&2
