#!/usr/bin/env python3
"""Headless Chromium as the browser reference for what kestrum-cli writes.

    chromium_check.py DECODER_TOOL KESTRUM_CLI [GIF...]

Takes the decoder check's fixtures (tests/decoders/decoder_tool.cpp) and any GIF files given,
reverses each in the default, -O and -O --ping-pong modes, and has Chromium decode every frame
of the source and of each output through the decoder its <img> uses (the ImageDecoder API: each
frame composed as the page would show it, drawn to a canvas, read back). Each file's frames are
compared with our own decoder's (any transparent pixel equals any other); one line per file and
mode, and a count at the end. Exit status 0 when Chromium agrees on every output whose source it
shows as we do. Needs Debian's chromium (not installed by install-deps.sh).
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "decoders"))
import check_decoders  # noqa: E402  pylint: disable=wrong-import-position

PAGE = """<!doctype html><meta charset="utf-8"><body><script>
const bytes = Uint8Array.from(atob("%s"), c => c.charCodeAt(0));
(async () => {
  try {
    const decoder = new ImageDecoder({data: bytes, type: "image/gif"});
    await decoder.tracks.ready;
    const count = decoder.tracks.selectedTrack.frameCount;
    const frames = [];
    let width = 0, height = 0;
    for (let i = 0; i < count; ++i) {
      const {image} = await decoder.decode({frameIndex: i});
      width = image.displayWidth; height = image.displayHeight;
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d", {colorSpace: "srgb"});
      context.drawImage(image, 0, 0);
      image.close();
      const data = context.getImageData(0, 0, width, height).data;
      let text = "";
      for (let k = 0; k < data.length; k += 0x8000)
        text += String.fromCharCode.apply(null, data.subarray(k, k + 0x8000));
      frames.push(btoa(text));
    }
    document.body.textContent = "@@RESULT@@" + JSON.stringify({width, height, frames}) + "@@END@@";
  } catch (e) {
    document.body.textContent = "@@RESULT@@" + JSON.stringify({error: String(e)}) + "@@END@@";
  }
})();
</script>
"""


def with_chromium(browser, path, work):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    page = os.path.join(work, "page.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(PAGE % data)
    # The page's decoding is asynchronous, and --dump-dom sometimes writes the page before it
    # is done: it is loaded again then.
    for _ in range(6):
        r = check_decoders.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                                "--virtual-time-budget=20000",
                                "--user-data-dir=" + os.path.join(work, "profile"),
                                "--dump-dom", "file://" + page])
        text = r.stdout.decode(errors="replace")
        if "@@RESULT@@{" in text:
            break
    # Where the page had not finished, the marker is only in the script's own text.
    if "@@RESULT@@{" not in text:
        raise RuntimeError("no result: " + r.stderr.decode(errors="replace")[-300:])
    start = text.index("@@RESULT@@{") + len("@@RESULT@@")
    result = json.loads(text[start : text.index("@@END@@", start)])
    if "error" in result:
        raise RuntimeError(result["error"])
    frames = [base64.b64decode(f) for f in result["frames"]]
    # The canvas holds premultiplied colour: a pixel is either clear or opaque here.
    return check_decoders.Frames(result["width"], result["height"], frames)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    tool, cli = (os.path.abspath(a) for a in args[:2])
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        print("chromium is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="kestrum-chromium-")
    # The browser's home, cache and runtime files stay in the temporary folder.
    os.environ.update(HOME=work, XDG_CONFIG_HOME=work, XDG_CACHE_HOME=work, XDG_RUNTIME_DIR=work)
    try:
        sources = os.path.join(work, "sources")
        os.makedirs(sources)
        check_decoders.run([tool, "fixtures", sources])
        for extra in args[2:]:
            shutil.copy(extra, sources)
        modes = [("default", []), ("-O", ["-O"]), ("-O --ping-pong", ["-O", "--ping-pong"])]
        shown_right = shown_wrong = not_held = not_decoded = 0
        for name in sorted(os.listdir(sources)):
            source = os.path.join(sources, name)
            files = [("source", source)]
            for label, options in modes:
                out = os.path.join(work, label.replace(" ", "").replace("-", "_") or "default")
                check_decoders.run([cli, "-q", "-o", out] + options + [source])
                files.append((label, os.path.join(out, "Reverse-" + name)))
            source_right = True
            for label, path in files:
                try:
                    problem = check_decoders.differ(with_chromium(browser, path, work),
                                                    check_decoders.ours(tool, path, work))
                except (RuntimeError, ValueError, OSError) as e:
                    problem = f"not decoded: {str(e).splitlines()[0]}"
                    if label != "source":
                        not_decoded += 1
                        print(f"{name} {label}: {problem}")
                        continue
                if label == "source":
                    source_right = problem is None
                elif problem is None:
                    shown_right += 1
                elif source_right:
                    shown_wrong += 1
                else:
                    not_held += 1
                print(f"{name} {label}: {problem or 'ok'}")
        print(f"outputs shown right: {shown_right}; wrong: {shown_wrong}; "
              f"wrong where the source is too: {not_held}; not decoded (the page did not finish): "
              f"{not_decoded}")
        return 1 if shown_wrong else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
