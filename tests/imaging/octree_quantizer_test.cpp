// The octree palette where the order of reduction decides it.
#include "encode/octree_quantizer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "encode/frame_conversion.h"
#include "gif_test_util.h"

namespace kestrum {
namespace {

// Group j (0..128) is a distinct path through levels 2 to 4 (octal digits of j), so the groups
// come depth-first in the order of j. Its two colours differ in bit 2 of blue (two leaves under
// one level-5 node) and in bit 0 of blue, which the tree does not look at.
Rgb groupColor(int j, bool second) {
  int r = 0, g = 0, b = 0;
  const int digits[3] = {j / 64, (j / 8) % 8, j % 8};
  for (int level = 2; level <= 4; ++level) {
    const int d = digits[level - 2];
    const int bit = 7 - level;
    r |= ((d >> 2) & 1) << bit;
    g |= ((d >> 1) & 1) << bit;
    b |= (d & 1) << bit;
  }
  if (second)
    b |= 4 | 1;
  return Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

void feed(OctreeQuantizer& octree, Rgb c, int times = 1) {
  for (int i = 0; i < times; ++i)
    octree.addColor(c.r, c.g, c.b);
}

TEST(OctreeQuantizer, NewestNodeOfTheDeepestLevelIsReducedFirst) {
  OctreeQuantizer octree;
  for (int j = 0; j < 128; ++j) {
    feed(octree, groupColor(j, false));
    feed(octree, groupColor(j, true));
  }
  EXPECT_EQ(octree.leafCount(), 256);
  // The 257th leaf: its level-5 node is the newest and has one child, so reducing it leaves
  // 257 leaves; the next newest level-5 node, group 127's, is merged.
  feed(octree, groupColor(128, false));
  EXPECT_EQ(octree.leafCount(), 256);
  // Group 128's second colour now lands in the merged node.
  feed(octree, groupColor(128, true), 3);
  EXPECT_EQ(octree.leafCount(), 256);

  std::vector<Rgb> want;
  for (int j = 0; j < 127; ++j) {
    want.push_back(groupColor(j, false));
    want.push_back(groupColor(j, true));
  }
  Rgb merged127 = groupColor(127, false);
  merged127.b = static_cast<uint8_t>(merged127.b + 2);  // (2b + 5) / 2, truncated
  Rgb merged128 = groupColor(128, false);
  merged128.b = static_cast<uint8_t>(merged128.b + 3);  // (b + 3 (b + 5)) / 4, truncated
  want.push_back(merged127);
  want.push_back(merged128);
  EXPECT_EQ(octree.palette(), want);
}

TEST(OctreeQuantizer, PaletteIsDepthFirstWithTruncatedAverages) {
  OctreeQuantizer octree;
  feed(octree, {255, 255, 255});
  feed(octree, {0, 0, 3});
  feed(octree, {0, 0, 0});  // same leaf as (0, 0, 3): the top six bits agree
  feed(octree, {128, 0, 0}, 2);
  feed(octree, {131, 2, 1});
  EXPECT_EQ(octree.palette(), (std::vector<Rgb>{{0, 0, 1}, {129, 0, 0}, {255, 255, 255}}));
}

TEST(OctreeQuantizer, NeverHoldsMoreThan256Leaves) {
  std::mt19937 random(9);
  OctreeQuantizer octree;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t v = random();
    octree.addColor(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16));
    ASSERT_LE(octree.leafCount(), 256);
  }
  const std::vector<Rgb> palette = octree.palette();
  EXPECT_EQ(palette.size(), static_cast<size_t>(octree.leafCount()));
  EXPECT_GT(palette.size(), 200u);
}

TEST(OctreeQuantizer, BitmapPaletteIsPaddedWithItsLastColour) {
  const TBitmap bitmap = test::rgbBitmap(3, 1, {{200, 0, 0}, {0, 0, 0}, {0, 200, 0}});
  const std::vector<Rgb> palette = quantizeBitmap(bitmap);
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_EQ(palette[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(palette[1], (Rgb{0, 200, 0}));
  EXPECT_EQ(palette[2], (Rgb{200, 0, 0}));
  for (size_t i = 3; i < 256; ++i)
    EXPECT_EQ(palette[i], (Rgb{200, 0, 0})) << "entry " << i;

  // A 32-bit bitmap: the alpha byte plays no part.
  TBitmap rgba;
  rgba.Reset(pf32bit, 3, 1);
  const uint8_t pixels[] = {200, 0, 0, 17, 0, 0, 0, 255, 0, 200, 0, 0};
  std::copy(std::begin(pixels), std::end(pixels), rgba.ScanLine(0));
  EXPECT_EQ(quantizeBitmap(rgba), palette);
}

}  // namespace
}  // namespace kestrum
