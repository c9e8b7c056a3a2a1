// Floyd-Steinberg dithering as this writer does it: serpentine rows, sixteenths, the +8 and
// truncation towards zero, clamping, and the classic placement of the next-row shares.
#include "encode/floyd_steinberg.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "encode/nearest_color.h"
#include "gif_test_util.h"

namespace kestrum {
namespace {

TEST(FloydSteinberg, PinnedSmallFrame) {
  // Computed step by step from the rules; changing any one of them (plain left-to-right rows, no
  // +8, flooring instead of truncation, no clamping, or the shares one column further back)
  // changes these indices.
  const std::vector<Rgb> palette{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  // The first pixel, (230, 128, 100), is nearest to red, index 2, with error (-25, 128, 100).
  // Seven sixteenths go to the next pixel: its red changes by (-175 + 8) / 16 = -10, where
  // flooring would give -11, and its green, 230 + 56 = 286, is clamped to 255. That makes (220,
  // 255, 144), nearest to white, index 1.
  const TBitmap bitmap = test::rgbBitmap(4, 3,
                                         {{230, 128, 100},
                                          {230, 230, 100},
                                          {128, 100, 0},
                                          {128, 0, 40},  //
                                          {0, 180, 100},
                                          {128, 255, 100},
                                          {40, 100, 255},
                                          {128, 100, 255},  //
                                          {128, 100, 255},
                                          {230, 230, 100},
                                          {0, 230, 100},
                                          {0, 255, 100}});
  std::vector<uint8_t> indices(12);
  ditherFloydSteinberg(bitmap, palette, indices.data());
  EXPECT_EQ(indices, (std::vector<uint8_t>{2, 1, 0, 2, 0, 1, 1, 3, 1, 1, 0, 0}));
}

// The rules written out plainly, with the search over every entry.
std::vector<uint8_t> referenceDither(const TBitmap& bitmap, const std::vector<Rgb>& palette) {
  const int w = bitmap.Width(), h = bitmap.Height();
  const int bpp = bitmap.PixelFormat() == pf32bit ? 4 : 3;
  std::vector<uint8_t> out(static_cast<size_t>(w * h));
  // Both rows hold errors in sixteenths, not yet divided, so a pixel rounds once, on the sum of
  // its shares.
  std::vector<std::array<int, 3>> above(static_cast<size_t>(w)), below(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    // After the swap this holds shares the previous row has already used; left in place, they
    // would be added a second time.
    std::fill(below.begin(), below.end(), std::array<int, 3>{0, 0, 0});
    const int step = y % 2 == 0 ? 1 : -1;
    // Starting from zero on each row drops the share that would run past the end of the row
    // before.
    std::array<int, 3> carry{0, 0, 0};
    for (int n = 0; n < w; ++n) {
      const int x = step > 0 ? n : w - 1 - n;
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) {
        const int value = bitmap.ScanLine(y)[x * bpp + k];
        c[k] = std::clamp(value + (carry[k] + above[static_cast<size_t>(x)][k] + 8) / 16, 0, 255);
      }
      const uint8_t index = NearestColor::findByFullSearch(palette, c[0], c[1], c[2]);
      out[static_cast<size_t>(y * w + x)] = index;
      const int chosen[3] = {palette[index].r, palette[index].g, palette[index].b};
      for (int k = 0; k < 3; ++k) {
        // Measured from the clamped value, so what clamping cut off is not passed on: 286 clamped
        // to 255 and drawn as 255 leaves no error.
        const int e = c[k] - chosen[k];
        carry[k] = 7 * e;
        // Behind and ahead follow the row's direction: going left, x - step is the column to the
        // right. Shares falling outside the frame are dropped, so at width 1 only the 5 goes down.
        if (x - step >= 0 && x - step < w)
          below[static_cast<size_t>(x - step)][k] += 3 * e;
        below[static_cast<size_t>(x)][k] += 5 * e;
        if (x + step >= 0 && x + step < w)
          below[static_cast<size_t>(x + step)][k] += e;
      }
    }
    above.swap(below);
  }
  return out;
}

TEST(FloydSteinberg, MatchesThePlainRulesOnRandomFrames) {
  // The fixed seed gives the same frames on each run, so a failure can be repeated.
  std::mt19937 random(17);
  // At width 1 a pixel has no side neighbours, at width 2 each one touches an edge; nine rows
  // cover both directions.
  for (int w : {1, 2, 33}) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE("width " + std::to_string(w) + " format " + std::to_string(format));
      TBitmap bitmap;
      bitmap.Reset(format, w, 9);
      for (int y = 0; y < 9; ++y)
        for (size_t i = 0; i < bitmap.BytesPerRow(); ++i)
          bitmap.ScanLine(y)[i] = static_cast<uint8_t>(random());
      std::vector<Rgb> palette(16);
      for (Rgb& p : palette)
        p = Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                static_cast<uint8_t>(random())};
      std::vector<uint8_t> indices(static_cast<size_t>(w) * 9);
      ditherFloydSteinberg(bitmap, palette, indices.data());
      EXPECT_EQ(indices, referenceDither(bitmap, palette));
    }
  }
}

}  // namespace
}  // namespace kestrum
