// Checks a reversed GIF against its source with an independent decoder (giflib):
//   tool_check_reversed SOURCE OUTPUT
// Both files are composed frame by frame as a viewer shows them. Output frame k must equal
// source frame N-1-k: exactly for source frames of at most 256 colours (a transparent source
// pixel may come out transparent or black); richer frames are reported with their mean error.
// Prints one line of figures; exit status 0 when every checked frame is exact.
#include <gif_lib.h>
#include <stdio.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Alpha is 0 where nothing has been drawn or a disposal cleared the pixel, and 255 where an image
// drew it. Cleared pixels have zero colour too, so the error sums in main treat them as black.
struct Pixel {
  uint8_t r, g, b, a;
};

// Owns a giflib handle and replays its images on one canvas. An image's disposal is carried out at
// the start of the next compose call, so the canvas handed back still shows the frame as
// displayed.
class Frames {
 public:
  bool open(const char* path) {
    int code = 0;
    m_gif = DGifOpenFileName(path, &code);
    if (m_gif == nullptr) {
      fprintf(stderr, "%s: %s\n", path, GifErrorString(code));
      return false;
    }
    // Decodes every image up front; compose and count rely on SavedImages and ImageCount being
    // filled. After a failure here the handle stays set and the destructor closes it.
    if (DGifSlurp(m_gif) != GIF_OK) {
      fprintf(stderr, "%s: %s\n", path, GifErrorString(m_gif->Error));
      return false;
    }
    m_canvas.assign(static_cast<size_t>(m_gif->SWidth) * static_cast<size_t>(m_gif->SHeight),
                    Pixel{0, 0, 0, 0});
    return true;
  }
  ~Frames() {
    int code = 0;
    if (m_gif != nullptr)
      DGifCloseFile(m_gif, &code);
  }
  int count() const { return m_gif->ImageCount; }
  int width() const { return m_gif->SWidth; }
  int height() const { return m_gif->SHeight; }

  // Composes frame i; frames must be asked for in order.
  const std::vector<Pixel>& compose(int i) {
    // Disposal 2 clears the previous image's rectangle, clipped to the screen, to transparent and
    // not to the file's background colour.
    if (m_pending == 2) {
      for (int y = m_last.Top; y < m_last.Top + m_last.Height && y < height(); ++y)
        for (int x = m_last.Left; x < m_last.Left + m_last.Width && x < width(); ++x)
          m_canvas[static_cast<size_t>(y) * static_cast<size_t>(width()) + static_cast<size_t>(x)] =
              Pixel{0, 0, 0, 0};
    } else if (m_pending == 3) {
      // m_saved was taken just before the previous image was drawn, so copying it back removes
      // that image.
      m_canvas = m_saved;
    }
    const SavedImage& image = m_gif->SavedImages[i];
    GraphicsControlBlock control{};
    // A zeroed block would make index 0 transparent in an image that has no graphics control
    // extension, because the call below then leaves the block as it was.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(m_gif, i, &control);
    // Must come after the pending disposal and before drawing, or the snapshot would hold the
    // wrong picture.
    if (control.DisposalMode == DISPOSE_PREVIOUS)
      m_saved = m_canvas;
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : m_gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      if (cy >= height())
        break;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx >= width())
          break;
        int index = image.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) +
                                     static_cast<size_t>(x)];
        // A skipped pixel keeps what earlier frames left on the canvas.
        if (index == control.TransparentColor || map == nullptr || index >= map->ColorCount)
          continue;
        const GifColorType& c = map->Colors[index];
        m_canvas[static_cast<size_t>(cy) * static_cast<size_t>(width()) + static_cast<size_t>(cx)] =
            Pixel{c.Red, c.Green, c.Blue, 255};
      }
    }
    m_pending = control.DisposalMode;
    m_last = d;
    return m_canvas;
  }

 private:
  GifFileType* m_gif = nullptr;
  std::vector<Pixel> m_canvas, m_saved;
  int m_pending = 0;
  GifImageDesc m_last{};
};

// Transparent pixels count together as one colour; their key has a non-zero top byte, which no
// opaque key has. Counting stops at 257, enough for the caller's "over 256" test.
size_t colorCount(const std::vector<Pixel>& frame) {
  std::unordered_set<uint32_t> colors;
  for (const Pixel& p : frame) {
    colors.insert(p.a == 0 ? 0xFF000000u : (uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b));
    if (colors.size() > 256)
      break;
  }
  return colors.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tool_check_reversed SOURCE OUTPUT\n");
    return 2;
  }
  Frames source, output;
  if (!source.open(argv[1]) || !output.open(argv[2]))
    return 2;
  const int n = source.count();
  if (output.count() != n || output.width() != source.width() ||
      output.height() != source.height()) {
    printf("frames %d/%d size %dx%d/%dx%d: MISMATCH\n", output.count(), n, output.width(),
           output.height(), source.width(), source.height());
    return 1;
  }
  // Keep the source's composed frames (they are needed last to first).
  std::vector<std::vector<Pixel>> frames;
  frames.reserve(static_cast<size_t>(n));
  // compose returns a reference to the one canvas that its next call changes, so push_back has to
  // copy it. Memory grows with frames times screen area: 300 frames of 1280 x 720 at 4 bytes a
  // pixel take about 1.1 GB.
  for (int i = 0; i < n; ++i)
    frames.push_back(source.compose(i));

  int exact = 0, mismatched = 0, rich = 0;
  double worstMeanError = 0;
  double worstMismatchError = 0;
  for (int k = 0; k < n; ++k) {
    // With n = 3, output frame 0 is held against source frame 2. The output itself is still
    // composed in rising order, as compose requires.
    const std::vector<Pixel>& want = frames[static_cast<size_t>(n - 1 - k)];
    const std::vector<Pixel>& have = output.compose(k);
    if (colorCount(want) > 256) {
      double error = 0;
      for (size_t p = 0; p < want.size(); ++p) {
        error += std::abs(int(want[p].r) - int(have[p].r)) +
                 std::abs(int(want[p].g) - int(have[p].g)) +
                 std::abs(int(want[p].b) - int(have[p].b));
      }
      // Mean per channel over the whole frame: one channel off by 30 in a 100-pixel frame gives 30
      // / 300 = 0.1. The worst frame's figure is kept.
      worstMeanError = std::max(worstMeanError, error / (3.0 * double(want.size())));
      ++rich;
      continue;
    }
    bool same = true;
    for (size_t p = 0; p < want.size() && same; ++p) {
      const Pixel& w = want[p];
      const Pixel& h = have[p];
      if (w.a == 0)
        same = h.a == 0 || (h.r == 0 && h.g == 0 && h.b == 0);
      else
        same = h.a == 255 && h.r == w.r && h.g == w.g && h.b == w.b;
    }
    if (same) {
      ++exact;
    } else {
      // Alpha is left out of this sum, so opaque black that came out transparent is a mismatch
      // with error 0.
      double error = 0;
      for (size_t p = 0; p < want.size(); ++p) {
        error += std::abs(int(want[p].r) - int(have[p].r)) +
                 std::abs(int(want[p].g) - int(have[p].g)) +
                 std::abs(int(want[p].b) - int(have[p].b));
      }
      worstMismatchError = std::max(worstMismatchError, error / (3.0 * double(want.size())));
      if (mismatched < 5)
        fprintf(stderr, "output frame %d differs from source frame %d\n", k, n - 1 - k);
      ++mismatched;
    }
  }
  printf("%d frames: %d exact", n, exact);
  if (rich > 0)
    printf(", %d of over 256 colours (mean error at most %.2f)", rich, worstMeanError);
  if (mismatched > 0)
    printf(", %d differ (mean error at most %.2f)", mismatched, worstMismatchError);
  printf("\n");
  // Frames of over 256 colours do not affect the exit status, however large their error.
  return mismatched == 0 ? 0 : 1;
}
