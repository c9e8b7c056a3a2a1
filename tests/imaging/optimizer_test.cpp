// GifOptimizer: every frame of what it writes, composed by giflib and by our own decoder, equals
// the frame it was given; transparency comes back without ghosts; files gain where frames share
// pixels and never lose against full frames.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/exception.h"
#include "compose/gif_source.h"
#include "encode/gif_writer.h"
#include "giflib_reader.h"
#include "optimize/optimizer.h"
#include "test_support.h"

namespace kestrum {
namespace {

using Frame = std::vector<Rgba>;

struct Animation {
  int widthPx = 0;
  int heightPx = 0;
  std::vector<Frame> frames;
  std::vector<uint16_t> delaysCs;
};

constexpr Rgba kClear{0, 0, 0, 0};

Rgba opaque(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b, 255};
}

bool samePixel(const Rgba& a, const Rgba& b) {
  return (a.a == 0 && b.a == 0) || (a.a != 0 && b.a != 0 && a.r == b.r && a.g == b.g && a.b == b.b);
}

// "frame 2: 3 pixels differ, first at (4, 1): have 1,2,3,255 want 0,0,0,0"
std::string compareFrames(const Frame& have, const Frame& want, int widthPx, size_t index) {
  if (have.size() != want.size())
    return "frame " + std::to_string(index) + ": have " + std::to_string(have.size()) +
           " pixels, want " + std::to_string(want.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < have.size(); ++i) {
    if (!samePixel(have[i], want[i]) && differ++ == 0)
      first = i;
  }
  if (differ == 0)
    return "";
  auto text = [](const Rgba& p) {
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
           std::to_string(p.a);
  };
  const size_t w = static_cast<size_t>(widthPx);
  return "frame " + std::to_string(index) + ": " + std::to_string(differ) +
         " pixels differ, first at (" + std::to_string(first % w) + ", " +
         std::to_string(first / w) + "): have " + text(have[first]) + " want " + text(want[first]);
}

// The frames giflib's reading of the file shows (canvas transparent at first, disposal 2 clears
// the rectangle, 3 restores).
std::vector<Frame> composeWithGiflib(const std::vector<uint8_t>& bytes, std::vector<int>* delays) {
  test::GiflibFile file = test::readWithGiflib(bytes);
  EXPECT_TRUE(file.ok) << file.error;
  std::vector<Frame> frames;
  Frame canvas(static_cast<size_t>(file.screenWidth) * static_cast<size_t>(file.screenHeight));
  for (const test::GiflibImage& image : file.images) {
    const Frame before = canvas;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int cx = image.left + x, cy = image.top + y;
        const int index = image.indices[static_cast<size_t>(y * image.width + x)];
        if (cx >= file.screenWidth || cy >= file.screenHeight || index == image.transparentIndex)
          continue;
        EXPECT_LT(index, static_cast<int>(image.colorMap.size()));
        const Rgb c = image.colorMap[static_cast<size_t>(index)];
        canvas[static_cast<size_t>(cy * file.screenWidth + cx)] = opaque(c.r, c.g, c.b);
      }
    }
    frames.push_back(canvas);
    if (delays != nullptr)
      delays->push_back(image.delayCs);
    if (image.disposal == DISPOSE_BACKGROUND) {
      for (int y = image.top; y < image.top + image.height && y < file.screenHeight; ++y)
        for (int x = image.left; x < image.left + image.width && x < file.screenWidth; ++x)
          canvas[static_cast<size_t>(y * file.screenWidth + x)] = kClear;
    } else if (image.disposal == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  return frames;
}

std::vector<Frame> composeWithGifSource(const std::vector<uint8_t>& bytes) {
  Error error;
  std::unique_ptr<GifSource> source = test::loadGif(bytes, &error);
  EXPECT_NE(source, nullptr) << error.message;
  std::vector<Frame> frames;
  if (!source)
    return frames;
  const size_t pixels =
      static_cast<size_t>(source->widthPx()) * static_cast<size_t>(source->heightPx());
  for (uint32_t i = 0; i < source->frameCount(); ++i) {
    const Rgba* p = source->composeFrame(i);
    frames.emplace_back(p, p + pixels);
  }
  return frames;
}

// The file, per image whether it only clears after the frame before (clearsOnly), the images'
// records and the global table's size.
struct Optimized {
  std::vector<uint8_t> bytes;
  std::vector<bool> clearsOnly;
  std::vector<OptimizedFrame> images;
  size_t globalColours = 0;
};

// changedRect, where given: the rectangle to tell the optimiser a screen can differ in from the
// one before (none: anywhere).
using ChangedRect = std::function<std::optional<ScreenRect>(size_t frame)>;

Optimized optimize(const Animation& a,
                   bool mostEffort = false,
                   const ChangedRect& changedRect = {}) {
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  optimizer.setEffort(mostEffort ? CodingEffort::kMax : CodingEffort::kStandard);
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const std::optional<ScreenRect> rect = changedRect ? changedRect(i) : std::nullopt;
    EXPECT_TRUE(optimizer.addFrame(a.frames[i].data(), i < a.delaysCs.size() ? a.delaysCs[i] : 0,
                                   rect ? &*rect : nullptr));
  }
  Optimized out;
  optimizer.saveToStream(out.bytes);
  out.images = optimizer.frames();
  for (const OptimizedFrame& image : out.images)
    out.clearsOnly.push_back(image.clearsOnly);
  out.globalColours = optimizer.globalTable().size();
  return out;
}

// An image that only clears must show the frame before it again; it is then left out, and its
// delay counts to that frame.
void dropImagesThatOnlyClear(std::vector<Frame>& frames,
                             std::vector<int>* delays,
                             const std::vector<bool>& clearsOnly) {
  if (clearsOnly.empty())
    return;  // none
  ASSERT_EQ(frames.size(), clearsOnly.size());
  size_t kept = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (clearsOnly[i]) {
      ASSERT_GT(kept, 0u) << "image " << i << " clears before any frame";
      EXPECT_EQ(compareFrames(frames[i], frames[kept - 1], 1, i), "") << "image that clears";
      if (delays != nullptr)
        (*delays)[kept - 1] += (*delays)[i];
      continue;
    }
    frames[kept] = frames[i];
    if (delays != nullptr)
      (*delays)[kept] = (*delays)[i];
    ++kept;
  }
  frames.resize(kept);
  if (delays != nullptr)
    delays->resize(kept);
}

void expectComposesTo(const std::vector<uint8_t>& bytes,
                      const Animation& a,
                      const std::vector<bool>& clearsOnly = {}) {
  std::vector<int> delays;
  std::vector<Frame> giflib = composeWithGiflib(bytes, &delays);
  std::vector<Frame> ours = composeWithGifSource(bytes);
  dropImagesThatOnlyClear(giflib, &delays, clearsOnly);
  dropImagesThatOnlyClear(ours, nullptr, clearsOnly);
  ASSERT_EQ(giflib.size(), a.frames.size()) << "giflib: have frames, want";
  ASSERT_EQ(ours.size(), a.frames.size()) << "our decoder: have frames, want";
  for (size_t i = 0; i < a.frames.size(); ++i) {
    EXPECT_EQ(compareFrames(giflib[i], a.frames[i], a.widthPx, i), "") << "giflib";
    EXPECT_EQ(compareFrames(ours[i], a.frames[i], a.widthPx, i), "") << "our decoder";
    EXPECT_EQ(delays[i], i < a.delaysCs.size() ? a.delaysCs[i] : 0) << "delay of frame " << i;
  }
}

void expectComposesTo(const Optimized& file, const Animation& a) {
  expectComposesTo(file.bytes, a, file.clearsOnly);
}

// ---- animations ----

Animation blank(int widthPx, int heightPx, size_t count, Rgba fill) {
  Animation a;
  a.widthPx = widthPx;
  a.heightPx = heightPx;
  a.frames.assign(count, Frame(static_cast<size_t>(widthPx) * static_cast<size_t>(heightPx), fill));
  return a;
}

void fillRect(Frame& f, int widthPx, int x0, int y0, int w, int h, Rgba c) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      f[static_cast<size_t>(y * widthPx + x)] = c;
}

// A 6 x 5 two-coloured sprite moving right by 3 pixels a frame over `background`.
Animation movingSprite(Rgba background, size_t count) {
  Animation a = blank(40, 24, count, background);
  for (size_t i = 0; i < count; ++i) {
    const int x = 2 + 3 * static_cast<int>(i);
    fillRect(a.frames[i], a.widthPx, x, 8, 6, 5, opaque(200, 30, 30));
    fillRect(a.frames[i], a.widthPx, x + 2, 9, 2, 2, opaque(250, 250, 0));
    a.delaysCs.push_back(static_cast<uint16_t>(4 + i));
  }
  return a;
}

// An opaque desktop of stripes (in many colours) with a window moving over it.
Animation desktop() {
  Animation a = blank(64, 48, 6, kClear);
  for (size_t i = 0; i < a.frames.size(); ++i) {
    for (int y = 0; y < a.heightPx; ++y)
      for (int x = 0; x < a.widthPx; ++x)
        a.frames[i][static_cast<size_t>(y * a.widthPx + x)] =
            opaque(static_cast<uint8_t>(x / 4 * 16), static_cast<uint8_t>(y / 8 * 40), 90);
    fillRect(a.frames[i], a.widthPx, 5 + 4 * static_cast<int>(i), 10 + static_cast<int>(i), 20, 12,
             opaque(240, 240, 240));
    fillRect(a.frames[i], a.widthPx, 6 + 4 * static_cast<int>(i), 11 + static_cast<int>(i), 18, 2,
             opaque(0, 0, 128));
  }
  return a;
}

// A pixel that is opaque, transparent, opaque, transparent; and a frame gone wholly clear.
Animation blinking() {
  Animation a = blank(8, 6, 6, kClear);
  for (size_t i = 0; i < a.frames.size(); ++i) {
    fillRect(a.frames[i], a.widthPx, 0, 0, 8, 2, opaque(10, 20, 30));  // never changes
    if (i % 2 == 0 && i != 4)
      a.frames[i][static_cast<size_t>(3 * a.widthPx + 5)] = opaque(255, 0, 0);
  }
  a.frames[4].assign(a.frames[4].size(), kClear);
  return a;
}

// Noise of `colours` colours on every pixel of every frame, with a fresh set of colours per
// frame: nothing is shared, nothing to gain.
Animation noise(size_t count, int colours, uint32_t seed) {
  Animation a = blank(50, 30, count, kClear);
  std::mt19937 random(seed);
  for (size_t i = 0; i < count; ++i) {
    for (Rgba& p : a.frames[i]) {
      const int c = static_cast<int>(random() % static_cast<uint32_t>(colours));
      p = opaque(static_cast<uint8_t>(c), static_cast<uint8_t>(i * 37),
                 static_cast<uint8_t>(c * 3));
    }
  }
  return a;
}

// A background of 64 colours; each frame changes pixels of every row with gaps of 1 to 6
// unchanged pixels between them, at other places each frame.
Animation gapsBetweenChanges() {
  Animation a = blank(48, 6, 5, kClear);
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = opaque(static_cast<uint8_t>(4 * (i * 7 % 64)), 50, 60);
  for (size_t f = 1; f < a.frames.size(); ++f) {
    a.frames[f] = a.frames[f - 1];
    for (int y = 0; y < a.heightPx; ++y) {
      int x = static_cast<int>(f + static_cast<size_t>(y)) % 3;
      for (int gap = 1; x < a.widthPx; x += gap + 1, gap = gap % 6 + 1)
        a.frames[f][static_cast<size_t>(y * a.widthPx + x)] =
            opaque(static_cast<uint8_t>(f * 40), static_cast<uint8_t>(x * 5), 200);
    }
  }
  return a;
}

// A first frame of 256 colours on every pixel, then one with a clear stripe, then the first
// again: no index is left to declare transparent on the frame before the stripe.
Animation allColoursThenClear() {
  Animation a = blank(32, 16, 3, kClear);
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = opaque(static_cast<uint8_t>(i * 37 % 256), 40, 9);
  a.frames[1] = a.frames[0];
  fillRect(a.frames[1], a.widthPx, 10, 3, 5, 9, kClear);
  a.frames[2] = a.frames[0];
  a.delaysCs = {10, 3, 7};
  return a;
}

// 256 colours, then a frame that changes every pixel but the last 20, which are all of the
// one colour it draws nowhere else, then a clear stripe. The second frame draws only 255
// colours on changed pixels: leaving the unchanged ones transparent frees an index. (Every
// pixel drawn codes as small, the run of one colour as the run of transparency, but declares
// no transparent index.)
Animation allColoursSomeUnchangedThenClear() {
  Animation a = blank(32, 16, 4, kClear);
  auto colour = [](size_t k) { return opaque(static_cast<uint8_t>(k * 37 % 256), 40, 9); };
  const size_t count = a.frames[0].size(), kept = 20;
  for (size_t i = 0; i < count; ++i) {
    a.frames[0][i] = i + kept < count ? colour(i % 256) : colour(255);
    a.frames[1][i] = i + kept < count ? colour((i + 1) % 255) : colour(255);
  }
  a.frames[2] = a.frames[0];
  fillRect(a.frames[2], a.widthPx, 10, 3, 5, 9, kClear);
  a.frames[3] = a.frames[0];
  a.delaysCs = {10, 6, 3, 7};
  return a;
}

struct Case {
  const char* name;
  std::function<Animation()> make;
};

class OptimizerRoundTrip : public testing::TestWithParam<Case> {};

// The block layout that decoders other than browsers need to show the file right: every image
// has a control block; none says disposal 0; the first image declares a transparent index
// wherever it has an entry to spare; so does every image that clears its rectangle.
void expectLayoutRules(const std::vector<uint8_t>& bytes) {
  const test::GiflibFile file = test::readWithGiflib(bytes);
  ASSERT_TRUE(file.ok) << file.error;
  ASSERT_FALSE(file.images.empty());
  for (size_t i = 0; i < file.images.size(); ++i) {
    const test::GiflibImage& image = file.images[i];
    EXPECT_TRUE(image.hasGraphicControl) << "image " << i;
    EXPECT_NE(image.disposal, 0) << "image " << i;
    if (image.disposal == DISPOSE_BACKGROUND)
      EXPECT_GE(image.transparentIndex, 0) << "image " << i << " clears without one";
  }
  const test::GiflibImage& first = file.images[0];
  const bool coversScreen = first.left == 0 && first.top == 0 && first.width == file.screenWidth &&
                            first.height == file.screenHeight;
  std::vector<bool> used(256, false);
  for (uint8_t index : first.indices)
    used[index] = true;
  const bool allEntriesDrawn = std::count(used.begin(), used.end(), true) == 256;
  // Where it covers the screen with all 256 colours, it cannot.
  if (!coversScreen || !allEntriesDrawn)
    EXPECT_GE(first.transparentIndex, 0) << "first image";
}

// With flexible parsing too (--optimize=max), which may only make the file smaller.
TEST_P(OptimizerRoundTrip, ComposesToTheFramesGivenInTheLayoutDecodersNeed) {
  const Animation a = GetParam().make();
  const Optimized file = optimize(a);
  expectComposesTo(file, a);
  expectLayoutRules(file.bytes);
  SCOPED_TRACE("flexible parsing");
  const Optimized smaller = optimize(a, true);
  expectComposesTo(smaller, a);
  expectLayoutRules(smaller.bytes);
  EXPECT_LE(smaller.bytes.size(), file.bytes.size());
}

// Where each pixel of frame i differs from frame i-1, byte for byte: their bounding box.
std::optional<ScreenRect> differingPixels(const Animation& a, size_t i) {
  if (i == 0)
    return std::nullopt;
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  const auto w = static_cast<size_t>(a.widthPx);
  for (size_t p = 0; p < a.frames[i].size(); ++p) {
    if (std::memcmp(&a.frames[i][p], &a.frames[i - 1][p], sizeof(Rgba)) == 0)
      continue;
    const auto x = static_cast<uint32_t>(p % w), y = static_cast<uint32_t>(p / w);
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + 1);
    y1 = std::max(y1, y + 1);
  }
  if (x1 == 0)
    return ScreenRect{};
  return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

// Told where each screen can differ from the one before (as the reversal is, from the file's
// rectangles), the optimiser indexes only there: the file is the same byte for byte whether
// the rectangle is tight, wider than the change or reaching past the screen, and where the
// colours inside it pass 256 with those before (the noise cases).
TEST_P(OptimizerRoundTrip, IndexingOnlyWhereScreensDifferWritesTheSameFile) {
  const Animation a = GetParam().make();
  const std::vector<uint8_t> whole = optimize(a).bytes;
  const std::pair<const char*, ChangedRect> rects[] = {
      {"tight", [&](size_t i) { return differingPixels(a, i); }},
      {"wider",
       [&](size_t i) -> std::optional<ScreenRect> {
         std::optional<ScreenRect> r = differingPixels(a, i);
         if (!r || r->areaPx() == 0)
           return r;
         const uint32_t x0 = r->xPx > 2 ? r->xPx - 2 : 0, y0 = r->yPx > 1 ? r->yPx - 1 : 0;
         return ScreenRect{x0, y0, r->xPx + r->widthPx + 3 - x0, r->yPx + r->heightPx + 2 - y0};
       }},
      {"screen",
       [&](size_t) {
         return ScreenRect{0, 0, 65535, 65535};
       }},
  };
  for (const auto& [name, rect] : rects)
    EXPECT_EQ(optimize(a, false, rect).bytes, whole) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Animations,
    OptimizerRoundTrip,
    testing::Values(Case{"OneFrame", [] { return movingSprite(opaque(0, 0, 0), 1); }},
                    Case{"OpaqueSprite", [] { return movingSprite(opaque(20, 90, 20), 8); }},
                    Case{"TransparentSticker", [] { return movingSprite(kClear, 8); }},
                    Case{"StickerMovingBack",
                         [] {
                           Animation a = movingSprite(kClear, 6);
                           std::reverse(a.frames.begin(), a.frames.end());
                           return a;
                         }},
                    Case{"Desktop", desktop},
                    Case{"PixelTurnsTransparentAgain", blinking},
                    Case{"IdenticalFrames", [] { return blank(9, 7, 4, opaque(1, 2, 3)); }},
                    Case{"AllClear", [] { return blank(9, 7, 3, kClear); }},
                    Case{"Noise256", [] { return noise(4, 256, 1); }},
                    Case{"Noise256ThenHalfClear",
                         [] {
                           // 256 colours, then a frame of 255 of them over a clear half: the
                           // transparent index needs a table of its own.
                           Animation a = noise(1, 256, 2);
                           Frame half = a.frames[0];
                           for (size_t i = 0; i < half.size(); ++i)
                             if (half[i].r == 255 || i % 50 < 25)
                               half[i] = kClear;
                           a.frames.push_back(half);
                           a.frames.push_back(a.frames[0]);
                           return a;
                         }},
                    Case{"GlobalTableFillsUp", [] { return noise(5, 120, 3); }},
                    Case{"FewChangesDrawingAll256Colours",
                         [] {
                           // Every 16th pixel changes, the others stay, but the changed
                           // ones draw all 256 colours: no index is left for transparency.
                           Animation a = blank(64, 64, 2, kClear);
                           for (size_t i = 0; i < a.frames[0].size(); ++i) {
                             const Rgba stays = opaque(static_cast<uint8_t>(i % 255), 0, 77);
                             a.frames[0][i] = i % 16 == 0 ? opaque(0, 1, 77) : stays;
                             a.frames[1][i] =
                                 i % 16 == 0 ? opaque(static_cast<uint8_t>(i / 16), 0, 77) : stays;
                           }
                           return a;
                         }},
                    Case{"GapsBetweenChanges", gapsBetweenChanges},
                    Case{"GrowingSticker",
                         [] {
                           // Nothing turns transparent, so nothing clears: the first image
                           // declares a transparent index for the clear screen around it.
                           Animation a = blank(20, 12, 4, kClear);
                           for (size_t i = 0; i < a.frames.size(); ++i)
                             fillRect(a.frames[i], a.widthPx, 2, 3, 3 + 3 * static_cast<int>(i), 4,
                                      opaque(90, 200, 40));
                           return a;
                         }},
                    Case{"AllColoursThenClear", allColoursThenClear},
                    Case{"AllColoursSomeUnchangedThenClear", allColoursSomeUnchangedThenClear}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A frame that draws all 256 colours has no index to declare transparent, so it cannot clear
// its rectangle: it keeps its pixels, and an image of its own that draws nothing clears the
// pixels the next frame shows transparent. The two share the frame's delay, each keeping at
// least 2 where it can (viewers show less as 10). Where some colours are only on unchanged
// pixels, the frame clears itself.
TEST(Optimizer, AFrameDrawingAll256ColoursIsClearedByAnImageOfItsOwn) {
  struct Split {
    uint16_t delayCs, frameCs, clearingCs;
  };
  for (const Split& split : {Split{10, 8, 2}, Split{4, 2, 2}, Split{3, 3, 0}, Split{0, 0, 0}}) {
    SCOPED_TRACE("delay " + std::to_string(split.delayCs));
    Animation a = allColoursThenClear();
    a.delaysCs[0] = split.delayCs;
    GifOptimizer optimizer(a.widthPx, a.heightPx);
    for (size_t i = 0; i < a.frames.size(); ++i)
      ASSERT_TRUE(optimizer.addFrame(a.frames[i].data(), a.delaysCs[i]));
    Optimized file;
    optimizer.saveToStream(file.bytes);
    const std::vector<OptimizedFrame>& images = optimizer.frames();
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[0].disposal, 0);
    EXPECT_EQ(images[0].delayCs, split.frameCs);
    const OptimizedFrame& clearing = images[1];
    EXPECT_TRUE(clearing.clearsOnly);
    EXPECT_EQ(clearing.disposal, 2);
    EXPECT_EQ(clearing.transparentIndex, 0);
    EXPECT_EQ(clearing.delayCs, split.clearingCs);
    // Only the stripe.
    EXPECT_EQ(std::vector<int>({clearing.left, clearing.top, clearing.widthPx, clearing.heightPx}),
              std::vector<int>({10, 3, 5, 9}));
    for (const OptimizedFrame& image : images)
      file.clearsOnly.push_back(image.clearsOnly);
    expectComposesTo(file, a);
    expectLayoutRules(file.bytes);
  }

  const Animation a = allColoursSomeUnchangedThenClear();
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (size_t i = 0; i < a.frames.size(); ++i)
    ASSERT_TRUE(optimizer.addFrame(a.frames[i].data(), a.delaysCs[i]));
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  const std::vector<OptimizedFrame>& images = optimizer.frames();
  ASSERT_EQ(images.size(), a.frames.size());  // no image of its own
  EXPECT_EQ(images[1].disposal, 2);
  EXPECT_GE(images[1].transparentIndex, 0);
}

TEST(Optimizer, TransparentStickerClearsWhatItLeaves) {
  const Animation a = movingSprite(kClear, 5);
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (const Frame& f : a.frames)
    optimizer.addFrame(f.data(), 0);
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  const std::vector<OptimizedFrame>& frames = optimizer.frames();
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i].disposal, 2) << "frame " << i;
    // Only the sprite's old and new places, not the screen.
    EXPECT_LE(frames[i + 1].widthPx * frames[i + 1].heightPx, 9 * 5) << "frame " << i + 1;
  }
  EXPECT_EQ(frames.back().disposal, 0);
}

TEST(Optimizer, OnlyTheChangedRectangleIsCoded) {
  const Animation a = desktop();
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (const Frame& f : a.frames)
    optimizer.addFrame(f.data(), 0);
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  const OptimizedFrame second = optimizer.frames()[1];  // frames() returns a copy
  EXPECT_EQ(second.left, 5);
  EXPECT_EQ(second.top, 10);
  EXPECT_EQ(second.widthPx, 24);
  EXPECT_EQ(second.heightPx, 13);
  EXPECT_EQ(second.disposal, 0);
}

// Rows are compared several pixels at a time: a change's rectangle must still be exact wherever
// it falls in a row whose width is no multiple of eight. Pixels change at each column, then turn
// transparent, so that the frame that drew them also clears its rectangle.
TEST(Optimizer, ChangedRectangleIsExactAtEveryColumn) {
  constexpr int kWidth = 21;
  for (int length : {1, 3, 10}) {
    for (int x = 0; x + length <= kWidth; ++x) {
      SCOPED_TRACE("pixels " + std::to_string(x) + " to " + std::to_string(x + length - 1));
      Animation a = blank(kWidth, 5, 3, kClear);
      for (size_t i = 0; i < a.frames[0].size(); ++i)
        a.frames[0][i] = opaque(static_cast<uint8_t>(i % 3 * 60), 100, 100);
      a.frames[1] = a.frames[0];
      fillRect(a.frames[1], kWidth, x, 2, length, 1, opaque(250, 0, 0));
      a.frames[2] = a.frames[1];
      fillRect(a.frames[2], kWidth, x, 2, length, 1, kClear);
      GifOptimizer optimizer(a.widthPx, a.heightPx);
      for (const Frame& f : a.frames)
        optimizer.addFrame(f.data(), 0);
      std::vector<uint8_t> bytes;
      optimizer.saveToStream(bytes);
      const OptimizedFrame changed = optimizer.frames()[1];
      EXPECT_EQ(changed.left, x);
      EXPECT_EQ(changed.top, 2);
      EXPECT_EQ(changed.widthPx, length);
      EXPECT_EQ(changed.heightPx, 1);
      EXPECT_EQ(changed.disposal, 2);
      expectComposesTo(bytes, a);
    }
  }
}

// A first frame of 200 colours, then five frames of small changes in ten of its last colours.
Animation commonColoursAnimation() {
  Animation a = blank(40, 20, 6, kClear);
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = opaque(static_cast<uint8_t>(i % 200), 7, 9);
  for (size_t f = 1; f < a.frames.size(); ++f) {
    a.frames[f] = a.frames[f - 1];
    for (int x = 0; x < 12; ++x)
      a.frames[f][static_cast<size_t>(x + 40 * static_cast<int>(f))] =
          opaque(static_cast<uint8_t>(190 + (x + static_cast<int>(f)) % 10), 7, 9);
  }
  return a;
}

// Once the global table is ordered by use, the frames after the first need 4-bit codes instead
// of 8.
TEST(Optimizer, CommonColoursComeFirstInTheGlobalTable) {
  const Animation a = commonColoursAnimation();
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (const Frame& f : a.frames)
    ASSERT_TRUE(optimizer.addFrame(f.data(), 0));
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  for (size_t f = 1; f < a.frames.size(); ++f) {
    EXPECT_EQ(optimizer.frames()[f].localTable.size(), 0u) << "frame " << f;
    EXPECT_LE(optimizer.frames()[f].minCodeSize, 4) << "frame " << f;
  }
  expectComposesTo(bytes, a);
}

// A first frame that fills the global table with 256 colours, then small changes around a
// field of unchanged pixels: leaving those transparent pays, and the transparent index is an entry
// of the global table that the frame does not draw, not a table of its own.
TEST(Optimizer, TransparencyTakesAnEntryTheFrameDoesNotDraw) {
  Animation a = blank(50, 30, 1, kClear);
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = opaque(static_cast<uint8_t>(i * 7 % 256), 9, static_cast<uint8_t>(i % 256));
  Frame next = a.frames[0];
  // Two corners change: the rectangle between them holds the unchanged field.
  for (int y : {2, 3, 26, 27})
    for (int x : {2, 3, 46, 47})
      next[static_cast<size_t>(y * a.widthPx + x)] = a.frames[0][static_cast<size_t>(x + 10)];
  a.frames.push_back(next);
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (const Frame& f : a.frames)
    ASSERT_TRUE(optimizer.addFrame(f.data(), 0));
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  ASSERT_EQ(optimizer.globalTable().size(), 256u);
  const OptimizedFrame second = optimizer.frames()[1];  // frames() returns a copy
  EXPECT_EQ(second.localTable.size(), 0u);
  EXPECT_GE(second.transparentIndex, 0);
  expectComposesTo(bytes, a);
}

// A hundred colours fill the first frame; then a small patch of two of the last of them
// changes, again and again. Coded, the patch takes a table of its own (two entries, narrow
// codes) rather than 7-bit codes into the global table; at the save those two colours, used by
// every frame, come first in the global table, and the patches move onto it without their tables.
TEST(Optimizer, FramesLeaveTheirOwnTablesWhereTheGlobalOneServesAsWell) {
  Animation a = blank(40, 30, 1, kClear);
  auto colour = [](int c) { return opaque(static_cast<uint8_t>(c * 2), 50, 9); };
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = colour(static_cast<int>(i % 100));
  for (int f = 1; f <= 8; ++f) {
    Frame next = a.frames.back();
    for (int y = 5; y < 15; ++y)
      for (int x = 5; x < 35; ++x)
        next[static_cast<size_t>(y * a.widthPx + x)] = colour(98 + (x * 3 + y + f) % 7 / 6);
    a.frames.push_back(next);
  }
  for (bool most : {false, true}) {
    SCOPED_TRACE(most ? "most effort" : "standard effort");
    const Optimized out = optimize(a, most);
    for (size_t f = 1; f < out.images.size(); ++f) {
      EXPECT_TRUE(out.images[f].localTable.empty()) << "frame " << f;
      EXPECT_EQ(out.images[f].minCodeSize, 2) << "frame " << f;
    }
    expectComposesTo(out.bytes, a);
  }
}

// Four colours, and frames that change scattered pixels of all four: the frames that leave the
// unchanged pixels transparent draw every colour, so transparency took a fifth entry, which
// doubles the table as written. At the save that entry goes: the table is written with four
// entries and transparency takes the index past its end, which needs no colour.
TEST(Optimizer, TransparencyAloneDoesNotDoubleTheGlobalTable) {
  Animation a = blank(24, 12, 1, kClear);
  const Rgba colours[4] = {opaque(200, 0, 0), opaque(0, 200, 0), opaque(0, 0, 200),
                           opaque(90, 90, 90)};
  for (size_t i = 0; i < a.frames[0].size(); ++i)
    a.frames[0][i] = colours[(i / 3 + i / 24) % 4];
  for (int f = 1; f <= 6; ++f) {
    Frame next = a.frames.back();
    for (size_t i = static_cast<size_t>(f); i < next.size(); i += 7)
      next[i] = colours[(i + static_cast<size_t>(f)) % 4];
    a.frames.push_back(next);
  }
  for (bool most : {false, true}) {
    SCOPED_TRACE(most ? "most effort" : "standard effort");
    const Optimized out = optimize(a, most);
    EXPECT_EQ(out.globalColours, 4u);
    bool pastTheEnd = false;
    for (const OptimizedFrame& image : out.images)
      pastTheEnd = pastTheEnd || image.transparentIndex == 4;
    EXPECT_TRUE(pastTheEnd);
    expectComposesTo(out.bytes, a);
  }
}

// Full frames of fresh colours gain nothing; the optimised file is still no larger than the
// plain writer's, which codes every frame whole with a table of its own.
TEST(Optimizer, NoLargerThanFullFramesWhenNothingIsShared) {
  for (int colours : {3, 17, 256}) {
    SCOPED_TRACE("colours " + std::to_string(colours));
    const Animation a = noise(4, colours, 7);
    TGIFImage plain;
    for (const Frame& f : a.frames) {
      TBitmap bitmap;
      bitmap.Reset(pf8bit, a.widthPx, a.heightPx);
      std::vector<Rgb> palette;
      for (int y = 0; y < a.heightPx; ++y) {
        for (int x = 0; x < a.widthPx; ++x) {
          const Rgba p = f[static_cast<size_t>(y * a.widthPx + x)];
          const Rgb c{p.r, p.g, p.b};
          auto it = std::find(palette.begin(), palette.end(), c);
          if (it == palette.end())
            it = palette.insert(palette.end(), c);
          bitmap.ScanLine(y)[x] = static_cast<uint8_t>(it - palette.begin());
        }
      }
      bitmap.Palette = palette;
      plain.Add(bitmap);
    }
    TGIFAppExtNSLoop::Create(plain.Images(0)).Loops = 0;
    std::vector<uint8_t> plainBytes;
    plain.SaveToStream(plainBytes);
    const Optimized optimized = optimize(a);
    // Each optimised image carries a control block of 8 bytes, which the plain writer leaves
    // out where a frame has no delay.
    EXPECT_LE(optimized.bytes.size(), plainBytes.size() + 8 * a.frames.size());
    expectComposesTo(optimized, a);
  }
}

TEST(Optimizer, RefusesMoreThan256ColoursAndKeepsGoing) {
  Animation a = movingSprite(opaque(0, 0, 0), 2);
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  optimizer.addFrame(a.frames[0].data(), 4);
  Frame rich = a.frames[1];
  for (size_t i = 0; i < rich.size(); ++i)
    rich[i] = opaque(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7);
  EXPECT_FALSE(optimizer.addFrame(rich.data(), 0));
  optimizer.addFrame(a.frames[1].data(), 5);
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  expectComposesTo(bytes, a);
}

// What the call threw, or nothing.
std::optional<Error> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.error();
  }
  return std::nullopt;
}

TEST(Optimizer, SizesAndEmptyFilesAreRefused) {
  // The screen's sides, checked as every GIF writer checks them (common/limits.h).
  const struct {
    int widthPx, heightPx;
    bool refused;
  } sides[] = {{0, 5, true}, {5, 0, true}, {5, 65536, true}, {65536, 5, true}, {65535, 1, false}};
  for (const auto& c : sides) {
    SCOPED_TRACE(std::to_string(c.widthPx) + "x" + std::to_string(c.heightPx));
    const std::optional<Error> error = errorOf([&] { GifOptimizer(c.widthPx, c.heightPx); });
    EXPECT_EQ(error.has_value(), c.refused);
    if (error) {
      EXPECT_EQ(error->code, ErrorCode::InvalidImageSize);
      EXPECT_EQ(error->message, "Invalid image size");
    }
  }
  // The coded frames' temporary file is made at once, and its folder named when it cannot be.
  const std::optional<Error> noFolder =
      errorOf([] { GifOptimizer(3, 3, "/nonexistent-kestrum-folder"); });
  ASSERT_TRUE(noFolder) << "no temporary file, no failure";
  EXPECT_EQ(noFolder->message,
            "Cannot write the temporary file in \"/nonexistent-kestrum-folder\". No such file or "
            "directory");
  EXPECT_EQ(noFolder->code, ErrorCode::CannotCreate);
  EXPECT_EQ(noFolder->systemError, ENOENT);
  GifOptimizer optimizer(3, 3);
  std::vector<uint8_t> bytes;
  const std::optional<Error> empty = errorOf([&] { optimizer.saveToStream(bytes); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->code, ErrorCode::EmptyImage);
  EXPECT_EQ(empty->message, "Cannot save empty GIF");
  EXPECT_TRUE(bytes.empty());
}

TEST(Optimizer, SavesToFile) {
  test::TempDir dir;
  const Animation a = movingSprite(kClear, 3);
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  for (const Frame& f : a.frames)
    optimizer.addFrame(f.data(), 3);
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  optimizer.saveToFile(dir.file("out.gif"));
  test::GiflibFile file = test::readFileWithGiflib(dir.file("out.gif"));
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.images.size(), 3u);
  EXPECT_TRUE(file.images[0].hasLoopBlock);
  EXPECT_EQ(file.images[0].loopCount, 0);
}

// The frames of commonColoursAnimation, then two frames of fresh noise.
Animation spillAnimation() {
  Animation a = commonColoursAnimation();
  for (uint32_t seed : {21u, 22u}) {
    std::mt19937 random(seed);
    Frame f = a.frames[0];
    for (Rgba& p : f) {
      const uint32_t c = random() % 250;
      p = opaque(static_cast<uint8_t>(c), static_cast<uint8_t>(seed * 9), 77);
    }
    a.frames.push_back(f);
  }
  return a;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes)
    h = (h ^ b) * 1099511628211ull;
  return h;
}
// Coded frames and their tables wait in a temporary file, not in memory, and the file written
// is the same as when they were held: the size and hash below are those of the bytes written
// before (a deliberate change to the coder changes them). The animation takes both the global
// table's reordering, which codes frames again from what was spilled, and local tables.
TEST(Optimizer, CodedFramesAreSpilledAndTheBytesStayTheSame) {
  const Animation a = spillAnimation();
  const std::vector<uint8_t> bytes = optimize(a).bytes;
  EXPECT_EQ(bytes.size(), 5048u);
  EXPECT_EQ(fnv1a(bytes), 0xd5d8769d4720d93du);
  expectComposesTo(bytes, a);

  // Many frames of fresh noise, each with a table of its own: what is held stays about one
  // frame's worth while the file grows.
  GifOptimizer optimizer(a.widthPx, a.heightPx);
  std::mt19937 random(5);
  Frame f(a.frames[0].size());
  for (int k = 0; k < 60; ++k) {
    for (Rgba& p : f)
      p = opaque(static_cast<uint8_t>(random() % 250), static_cast<uint8_t>(k), 1);
    ASSERT_TRUE(optimizer.addFrame(f.data(), 0));
    EXPECT_LE(optimizer.codedBytesHeld(), size_t{4096}) << "after frame " << k;
  }
  std::vector<uint8_t> file;
  optimizer.saveToStream(file);
  EXPECT_GT(file.size(), size_t{60 * 768});
  EXPECT_LE(optimizer.codedBytesHeld(), size_t{4096});
}

// Made when needed, the coded frames' file matters only once they pass its buffer: a few small
// frames are saved without it, to the bytes of a file made at once; many frames of noise fail
// where it is first needed, naming its folder.
TEST(Optimizer, SpillFileMadeWhenNeededIsMadeOnlyThen) {
  const std::string missing = "/nonexistent-kestrum-folder";
  const Animation small = movingSprite(kClear, 3);
  GifOptimizer few(small.widthPx, small.heightPx, missing,
                   GifOptimizer::SpillFileMade::kWhenNeeded);
  for (size_t i = 0; i < small.frames.size(); ++i)
    ASSERT_TRUE(few.addFrame(small.frames[i].data(), small.delaysCs[i]));
  std::vector<uint8_t> bytes;
  few.saveToStream(bytes);
  EXPECT_EQ(bytes, optimize(small).bytes);

  const Animation a = spillAnimation();
  GifOptimizer many(a.widthPx, a.heightPx, missing, GifOptimizer::SpillFileMade::kWhenNeeded);
  std::mt19937 random(5);
  Frame f(a.frames[0].size());
  int added = 0;
  const std::optional<Error> error = errorOf([&] {
    for (int k = 0; k < 200; ++k, ++added) {
      for (Rgba& p : f)
        p = opaque(static_cast<uint8_t>(random() % 250), static_cast<uint8_t>(k), 1);
      many.addFrame(f.data(), 0);
    }
  });
  ASSERT_TRUE(error) << "no temporary file, no failure";
  EXPECT_GT(added, 10) << "it failed before it needed the file";
  EXPECT_EQ(error->code, ErrorCode::CannotCreate);
  EXPECT_EQ(error->message,
            "Cannot write the temporary file in \"" + missing + "\". No such file or directory");
}

}  // namespace
}  // namespace kestrum
