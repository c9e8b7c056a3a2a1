// Floyd-Steinberg in integer sixteenths. The correction of a pixel is
// (carried + accumulated from the row above + 8) / 16 with C++'s truncation towards zero, so a
// negative error rounds towards zero as well; the corrected value is clamped to 0..255 and the
// error that goes on is the corrected value minus the chosen entry, with no further limit.
#include "encode/floyd_steinberg.h"

#include <algorithm>

#include "encode/nearest_color.h"

namespace kestrum {

void ditherFloydSteinberg(const DirectColourRows& pixels,
                          const std::vector<Rgb>& palette,
                          uint8_t* indices) {
  const int width = pixels.widthPx;
  const int height = pixels.heightPx;
  const size_t bytesPerPixel = pixels.bytesPerPixel;
  NearestColor nearest(palette);

  // Error rows with one spare column on each side, so the neighbours of the edge pixels can be
  // written without tests; what lands there is dropped.
  const size_t rowLen = static_cast<size_t>(width + 2) * 3;
  std::vector<int> above(rowLen, 0);
  std::vector<int> below(rowLen, 0);

  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels.row(y);
    uint8_t* out = indices + static_cast<size_t>(y) * static_cast<size_t>(width);
    const bool leftToRight = (y % 2) == 0;
    const int step = leftToRight ? 1 : -1;
    int x = leftToRight ? 0 : width - 1;
    int carryR = 0;
    int carryG = 0;
    int carryB = 0;
    for (int n = 0; n < width; ++n, x += step) {
      const uint8_t* px = src + static_cast<size_t>(x) * bytesPerPixel;
      int* acc = above.data() + static_cast<size_t>(x + 1) * 3;
      const int r = std::clamp(px[0] + (carryR + acc[0] + 8) / 16, 0, 255);
      const int g = std::clamp(px[1] + (carryG + acc[1] + 8) / 16, 0, 255);
      const int b = std::clamp(px[2] + (carryB + acc[2] + 8) / 16, 0, 255);
      const NearestColor::Entry chosen = nearest.findEntry(r, g, b);
      out[x] = chosen.index;
      const int er = r - chosen.r;
      const int eg = g - chosen.g;
      const int eb = b - chosen.b;
      carryR = 7 * er;
      carryG = 7 * eg;
      carryB = 7 * eb;
      int* own = below.data() + static_cast<size_t>(x + 1) * 3;
      int* behind = own - step * 3;
      int* ahead = own + step * 3;
      behind[0] += 3 * er;
      behind[1] += 3 * eg;
      behind[2] += 3 * eb;
      own[0] += 5 * er;
      own[1] += 5 * eg;
      own[2] += 5 * eb;
      ahead[0] += er;
      ahead[1] += eg;
      ahead[2] += eb;
    }
    std::swap(above, below);
    std::fill(below.begin(), below.end(), 0);
  }
}

}  // namespace kestrum
