#!/usr/bin/env python3
"""Checks that the decoders people use show what kestrum-cli writes as our own decoder does.

    check_decoders.py DECODER_TOOL KESTRUM_CLI [--keep DIR]

DECODER_TOOL writes a handful of small source files (tests/decoders/decoder_tool.cpp), each
reversed four ways: the default output, -O, -O --ping-pong and --optimize=max. Every file is
composed frame by frame by our own decoder (the tool) and by each decoder found: ffmpeg, Pillow,
ImageMagick (convert -coalesce) and gifsicle (--unoptimize, then each frame alone). A decoder's
frames must equal ours (any transparent pixel equals any other) wherever that decoder shows the
source right: where it shows a source wrongly, that source's outputs are not held against it,
and the line says so. A file gifsicle refuses to unoptimise (local tables with transparency) is
not checked in gifsicle. Exit status 0 when all agree, 1 when any output is shown wrong, 77
(skipped) when no decoder is installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile


class Refused(Exception):
    """The decoder says it cannot show the file (it shows nothing wrong)."""


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


class Frames:
    """Frames of RGBA bytes, all of one screen size."""

    def __init__(self, width, height, frames):
        self.width, self.height, self.frames = width, height, frames


def split(width, height, data):
    size = width * height * 4
    if size == 0 or len(data) % size:
        raise ValueError(f"{len(data)} bytes are not whole {width} x {height} frames")
    return Frames(width, height, [data[i : i + size] for i in range(0, len(data), size)])


def ours(tool, path, work):
    out = os.path.join(work, "ours.rgba")
    r = run([tool, "frames", path, out])
    if r.returncode != 0:
        raise RuntimeError(f"our decoder: {r.stderr.decode(errors='replace').strip()}")
    w, h, _ = (int(v) for v in r.stdout.split())
    with open(out, "rb") as f:
        return split(w, h, f.read())


def screen_of(path):
    with open(path, "rb") as f:
        head = f.read(10)
    return int.from_bytes(head[6:8], "little"), int.from_bytes(head[8:10], "little")


def with_ffmpeg(path, work):
    w, h = screen_of(path)
    r = run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
             "-pix_fmt", "rgba", "-"])
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace").strip())
    return split(w, h, r.stdout)


def with_pillow(path, work):
    from PIL import Image  # pylint: disable=import-outside-toplevel

    frames = []
    with Image.open(path) as im:
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            frames.append(im.convert("RGBA").tobytes())
        return Frames(im.width, im.height, frames)


def with_imagemagick(path, work):
    w, h = screen_of(path)
    convert = shutil.which("magick") or shutil.which("convert")
    r = run([convert, path, "-coalesce", "-depth", "8", "rgba:-"])
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace").strip())
    return split(w, h, r.stdout)


def with_gifsicle(path, work, tool):
    # gifsicle writes each frame whole; every exploded frame alone is what it shows.
    base = os.path.join(work, "g.gif")
    for name in os.listdir(work):
        if name.startswith("g.gif"):
            os.remove(os.path.join(work, name))
    r = run(["gifsicle", "--unoptimize", "--explode", path, "-o", base])
    text = r.stderr.decode(errors="replace")
    if "too complex to unoptimize" in text:
        raise Refused("too complex to unoptimize")
    if r.returncode != 0:
        raise RuntimeError(text.strip().splitlines()[0] if text.strip() else "failed")
    w, h = screen_of(path)
    frames = []
    for name in sorted(n for n in os.listdir(work) if n.startswith("g.gif.")):
        one = ours(tool, os.path.join(work, name), work)
        if (one.width, one.height) != (w, h):
            raise RuntimeError(f"frame {name} is {one.width} x {one.height}")
        frames.append(one.frames[0])
    return Frames(w, h, frames)


def differ(have, want):
    """None where the frames agree, else what differs first."""
    if (have.width, have.height) != (want.width, want.height):
        return f"screen {have.width} x {have.height}, want {want.width} x {want.height}"
    if len(have.frames) != len(want.frames):
        return f"{len(have.frames)} frames, want {len(want.frames)}"
    for k, (a, b) in enumerate(zip(have.frames, want.frames)):
        if a == b:
            continue
        bad = 0
        first = None
        for i in range(0, len(a), 4):
            pa, pb = a[i : i + 4], b[i : i + 4]
            same = (pa[3] == 0 and pb[3] == 0) or (pa[3] == 255 and pb[3] == 255 and pa[:3] == pb[:3])
            if not same:
                bad += 1
                if first is None:
                    first = (i // 4 % want.width, i // 4 // want.width, tuple(pa), tuple(pb))
        if bad:
            x, y, pa, pb = first
            return f"frame {k}: {bad} pixels differ, first at ({x}, {y}): {pa}, want {pb}"
    return None


def pillow_present():
    try:
        import PIL  # pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        return False
    return True


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        at = args.index("--keep")
        keep = args[at + 1]
        del args[at : at + 2]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    tool, cli = (os.path.abspath(a) for a in args)

    decoders = []
    if shutil.which("ffmpeg"):
        decoders.append(("ffmpeg", with_ffmpeg))
    if pillow_present():
        decoders.append(("Pillow", with_pillow))
    if shutil.which("magick") or shutil.which("convert"):
        decoders.append(("ImageMagick", with_imagemagick))
    if shutil.which("gifsicle"):
        decoders.append(("gifsicle", lambda p, w: with_gifsicle(p, w, tool)))
    missing = {"ffmpeg", "Pillow", "ImageMagick", "gifsicle"} - {n for n, _ in decoders}
    if missing:
        print("not installed, not checked: " + ", ".join(sorted(missing)))
    if not decoders:
        return 77

    work = keep or tempfile.mkdtemp(prefix="kestrum-decoders-")
    os.makedirs(work, exist_ok=True)
    try:
        sources = os.path.join(work, "sources")
        os.makedirs(sources, exist_ok=True)
        if run([tool, "fixtures", sources]).returncode != 0:
            print("cannot write the fixtures", file=sys.stderr)
            return 1
        modes = [
            ("default", []),
            ("-O", ["-O"]),
            ("-O --ping-pong", ["-O", "--ping-pong"]),
            ("--optimize=max", ["--optimize=max"]),
        ]
        failures = 0
        for name in sorted(os.listdir(sources)):
            source = os.path.join(sources, name)
            files = [("source", source)]
            for label, options in modes:
                out = os.path.join(work, label.replace(" ", "").replace("-", "_") or "default")
                r = run([cli, "-q", "-o", out] + options + [source])
                if r.returncode != 0:
                    print(f"FAIL {name} {label}: kestrum-cli: {r.stderr.decode(errors='replace')}")
                    failures += 1
                    continue
                files.append((label, os.path.join(out, "Reverse-" + name)))
            want = {label: ours(tool, path, work) for label, path in files}
            for decoder, decode in decoders:
                results = []
                for label, path in files:
                    try:
                        problem = differ(decode(path, work), want[label])
                    except Refused as e:
                        results.append(f"{label} refused ({e})")
                        if label == "source":
                            break
                        continue
                    except (RuntimeError, ValueError, OSError) as e:
                        problem = f"cannot decode: {e}"
                    if label == "source" and problem:
                        results.append(f"source shown wrong ({problem}): outputs not held against it")
                        break
                    if problem and label != "source":
                        failures += 1
                        results.append(f"FAIL {label}: {problem}")
                    elif label != "source":
                        results.append(f"{label} ok")
                print(f"{name} in {decoder}: " + "; ".join(results))
        print(f"{failures} outputs shown wrong" if failures else "every decoder agrees")
        return 1 if failures else 0
    finally:
        if keep is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
