// Frame composition: random animations with every disposal composed by the decoder in every
// order and under tight memory limits, compared with the plain reference composition; the cost
// of handing frames out backwards; the transparency decision against its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "compose/frame_sequencer.h"
#include "compose/gif_source.h"
#include "gif/gif_index.h"
#include "gif_builder.h"
#include "test_support.h"

namespace kestrum {
namespace {

using test::GifBuilder;
using test::GifImageSpec;

std::vector<Rgb> randomPalette(std::mt19937& rng, size_t count) {
  std::vector<Rgb> palette(count);
  for (Rgb& c : palette) {
    c = Rgb{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
  }
  return palette;
}

std::vector<uint8_t> randomIndices(std::mt19937& rng, size_t count, unsigned limit) {
  std::vector<uint8_t> out(count);
  size_t i = 0;
  while (i < count) {
    // Runs and noise, so that LZW strings of many lengths occur.
    size_t run = rng() % 3 == 0 ? 1 + rng() % 40 : 1;
    uint8_t value = static_cast<uint8_t>(rng() % limit);
    for (size_t k = 0; k < run && i < count; ++k) {
      out[i++] = value;
    }
  }
  return out;
}

// Rectangles partly or wholly off the screen, every disposal code, transparent indices,
// indices past the colour table, local tables, interlacing.
GifBuilder randomAnimation(std::mt19937& rng, uint16_t w, uint16_t h, int frames) {
  GifBuilder gif(w, h);
  gif.globalPalette(randomPalette(rng, 16));
  for (int i = 0; i < frames; ++i) {
    GifImageSpec image;
    image.left = static_cast<uint16_t>(rng() % (w + 3));
    image.top = static_cast<uint16_t>(rng() % (h + 3));
    image.width = static_cast<uint16_t>(rng() % (w + 2));
    image.height = static_cast<uint16_t>(rng() % (h + 2));
    if (i == 0 || rng() % 5 == 0) {
      image.left = 0;
      image.top = 0;
      image.width = w;
      image.height = h;
    }
    image.minCodeSize = 5;
    image.indices = randomIndices(rng, size_t{image.width} * image.height, 20);
    if (rng() % 4 == 0) {
      image.localPalette = randomPalette(rng, 4);
    }
    image.interlaced = rng() % 4 == 0;
    image.disposal = static_cast<int>(rng() % 9) - 1;
    image.transparentIndex = rng() % 2 == 0 ? static_cast<int>(rng() % 20) : -1;
    image.delayCs = static_cast<uint16_t>(rng() % 3);
    gif.image(image);
  }
  return gif;
}

struct Decoded {
  std::vector<uint8_t> bytes;
  GifIndex index;
};

Decoded indexOf(const GifBuilder& gif) {
  Decoded d;
  d.bytes = gif.bytes();
  d.index = indexGif(d.bytes.data(), d.bytes.size());
  return d;
}

void expectFrame(const Rgba* have, const std::vector<Rgba>& want, uint32_t frame) {
  ASSERT_NE(have, nullptr);
  for (size_t p = 0; p < want.size(); ++p) {
    if (!(have[p] == want[p])) {
      FAIL() << "frame " << frame << " pixel " << p << ": have " << int(have[p].r) << ","
             << int(have[p].g) << "," << int(have[p].b) << "," << int(have[p].a) << " want "
             << int(want[p].r) << "," << int(want[p].g) << "," << int(want[p].b) << ","
             << int(want[p].a);
    }
  }
}

struct LimitCase {
  const char* name;
  SequencerLimits limits;
};

// Limits in bytes for a 24 x 17 screen (1632 bytes a canvas): generous, a few checkpoints and a
// short log, no room at all (every frame composed from the start).
const LimitCase kLimitCases[] = {
    {"generous", SequencerLimits()},
    {"few checkpoints", SequencerLimits{200'000 + 6 * 1632, 3 * 1632}},
    {"no room", SequencerLimits{0, 0}},
};

TEST(GifSequencer, BackwardsForwardsAndRandomOrderMatchTheReference) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    GifBuilder gif = randomAnimation(rng, 24, 17, 1 + static_cast<int>(rng() % 60));
    std::vector<std::vector<Rgba>> want = test::composeReference(gif);
    Decoded d = indexOf(gif);
    uint32_t n = static_cast<uint32_t>(want.size());
    ASSERT_EQ(d.index.images.size(), n);
    for (const LimitCase& limitCase : kLimitCases) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << limitCase.name);
      SequencerLimits limits = limitCase.limits;
      if (limits.sourceBytes > 0 && limits.sourceBytes < kMaxSourceBytes) {
        limits.sourceBytes += d.bytes.size();
      }
      GifFrameSequencer backwards(d.bytes.data(), d.bytes.size(), d.index, limits);
      for (uint32_t i = n; i-- > 0;) {
        expectFrame(backwards.frame(i), want[i], i);
      }
      GifFrameSequencer forwards(d.bytes.data(), d.bytes.size(), d.index, limits);
      for (uint32_t i = 0; i < n; ++i) {
        expectFrame(forwards.frame(i), want[i], i);
      }
      GifFrameSequencer shuffled(d.bytes.data(), d.bytes.size(), d.index, limits);
      for (int k = 0; k < 40; ++k) {
        uint32_t i = static_cast<uint32_t>(rng() % n);
        expectFrame(shuffled.frame(i), want[i], i);
      }
      if (testing::Test::HasFailure()) {
        return;
      }
    }
  }
}

TEST(GifSequencer, HandingOutBackwardsCostsAboutTwoForwardPasses) {
  // Screen-covering frames, and a budget that forces checkpoints (a few dozen canvases).
  std::mt19937 rng(7);
  const uint16_t w = 32;
  const uint16_t h = 24;
  GifBuilder gif(w, h);
  gif.globalPalette(randomPalette(rng, 16));
  const uint32_t n = 900;
  for (uint32_t i = 0; i < n; ++i) {
    GifImageSpec image;
    image.width = w;
    image.height = h;
    image.indices = randomIndices(rng, size_t{w} * h, 16);
    image.disposal = static_cast<int>(i % 4);
    gif.image(image);
  }
  Decoded d = indexOf(gif);
  size_t canvasBytes = size_t{w} * h * sizeof(Rgba);
  SequencerLimits limits{d.bytes.size() + d.index.images.size() * sizeof(GifImageRecord) +
                             canvasBytes + 90 * canvasBytes,
                         40 * canvasBytes};
  GifFrameSequencer sequencer(d.bytes.data(), d.bytes.size(), d.index, limits);
  for (uint32_t i = n; i-- > 0;) {
    ASSERT_NE(sequencer.frame(i), nullptr);
  }
  const GifFrameSequencer::Stats& stats = sequencer.stats();
  EXPECT_GT(stats.checkpoints, 10u);
  EXPECT_LE(stats.imagesDrawn, 2 * uint64_t{n}) << "have " << stats.imagesDrawn << " images drawn";
  EXPECT_LE(stats.peakLogBytes, 40 * canvasBytes);
}

// Neighbouring screens differ only inside the rectangle the index gives them, which is mostly
// smaller than the screen; screens further apart may differ anywhere.
TEST(GifSequencer, NeighbouringScreensDifferOnlyWhereTheIndexSays) {
  std::mt19937 rng(17);
  int smaller = 0;
  for (int round = 0; round < 200; ++round) {
    const uint16_t w = 13, h = 9;
    GifBuilder gif = randomAnimation(rng, w, h, 2 + static_cast<int>(rng() % 8));
    const std::vector<std::vector<Rgba>> frames = test::composeReference(gif);
    Error error;
    auto source = test::loadGif(gif.bytes(), &error);
    ASSERT_NE(source, nullptr);
    const auto n = static_cast<uint32_t>(frames.size());
    for (uint32_t i = 1; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", frames " << i - 1 << ", " << i);
      const std::optional<ScreenRect> rect = source->differingRect(i - 1, i);
      ASSERT_TRUE(rect.has_value());
      const std::optional<ScreenRect> back = source->differingRect(i, i - 1);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(std::memcmp(&*rect, &*back, sizeof(ScreenRect)) == 0);
      for (size_t p = 0; p < frames[i].size(); ++p) {
        const auto x = static_cast<uint32_t>(p % w), y = static_cast<uint32_t>(p / w);
        const bool inside = x >= rect->xPx && x < rect->xPx + rect->widthPx && y >= rect->yPx &&
                            y < rect->yPx + rect->heightPx;
        if (!inside)
          ASSERT_TRUE(std::memcmp(&frames[i][p], &frames[i - 1][p], sizeof(Rgba)) == 0)
              << "pixel (" << x << ", " << y << ") differs outside the rectangle";
      }
      smaller += rect->areaPx() < size_t{w} * h;
      EXPECT_EQ(source->differingRect(i, i)->areaPx(), 0u);
    }
    if (n >= 3)
      EXPECT_FALSE(source->differingRect(0, 2).has_value());
  }
  EXPECT_GT(smaller, 100);
}

// The rule, straight from its definition, over the reference frames. Played backwards, no
// pixel may go from transparent in frame i-1 to opaque in frame i; with ping-pong, frames
// 1 .. N-2 also follow the frame before them, where no pixel may go from opaque to transparent.
bool keepsByDefinition(const std::vector<std::vector<Rgba>>& frames, bool pingPong) {
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<Rgba>& f = frames[i];
    bool anyTransparent = std::any_of(f.begin(), f.end(), [](Rgba c) { return c.a == 0; });
    if (anyTransparent) {
      std::set<uint32_t> colours;
      for (Rgba c : f) {
        colours.insert(c.a == 0 ? 0xFF000000u : (uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b));
      }
      if (colours.size() > 256) {
        return false;
      }
    }
    if (i > 0) {
      for (size_t p = 0; p < f.size(); ++p) {
        if (frames[i - 1][p].a == 0 && f[p].a != 0) {
          return false;
        }
        if (pingPong && i + 1 < frames.size() && frames[i - 1][p].a != 0 && f[p].a == 0) {
          return false;
        }
      }
    }
  }
  return true;
}

TEST(GifSequencer, TransparencyDecisionFollowsItsDefinition) {
  std::mt19937 rng(99);
  int kept = 0;
  int flattened = 0;
  int onlyBackwards = 0;  // kept when played backwards, not when played back and forth
  for (int round = 0; round < 300; ++round) {
    GifBuilder gif = randomAnimation(rng, 6, 5, 1 + static_cast<int>(rng() % 4));
    std::vector<std::vector<Rgba>> frames = test::composeReference(gif);
    Error error;
    auto source = test::loadGif(gif.bytes(), &error);
    ASSERT_NE(source, nullptr);
    // Every other round, frames are composed before the decision is asked for (the optimised
    // output never asks): the decision then takes a pass of its own, and frames after it are
    // still right.
    const bool framesFirst = round % 2 == 1;
    auto expectFrame = [&](uint32_t i) {
      const Rgba* composed = source->composeFrame(i);
      ASSERT_TRUE(std::equal(frames[i].begin(), frames[i].end(), composed))
          << "round " << round << ", frame " << i;
    };
    const auto last = static_cast<uint32_t>(frames.size() - 1);
    if (framesFirst)
      expectFrame(last);
    bool want = keepsByDefinition(frames, false);
    ASSERT_EQ(source->keepsTransparency(), want) << "round " << round;
    bool wantPingPong = keepsByDefinition(frames, true);
    ASSERT_EQ(source->keepsTransparency(true), wantPingPong) << "round " << round;
    if (framesFirst) {
      expectFrame(last > 0 ? last - 1 : 0);
      expectFrame(0);
    }
    onlyBackwards += want && !wantPingPong;
    (want ? kept : flattened)++;
  }
  // Both answers must have been exercised for the comparison to mean anything.
  EXPECT_GT(kept, 20);
  EXPECT_GT(flattened, 20);
  EXPECT_GT(onlyBackwards, 5);
}

TEST(GifSequencer, TransparentFramesBeyond256ColoursAreFlattened) {
  // Two 16 x 16 images with 256-entry local tables of different colours, one over the other on a
  // screen wider than both: the second frame shows 256 colours and transparent pixels, 257 in
  // all. Then the same drawing only 16 entries of each table: the tables alone could hold 512
  // colours, but the frames have few, and transparency is kept.
  for (bool manyColours : {true, false}) {
    SCOPED_TRACE(manyColours ? "257 colours" : "17 colours");
    std::mt19937 rng(5);
    GifBuilder gif(40, 16);
    for (int k = 0; k < 2; ++k) {
      GifImageSpec image;
      image.width = 16;
      image.height = 16;
      image.localPalette = randomPalette(rng, 256);
      image.indices.resize(256);
      for (size_t p = 0; p < 256; ++p) {
        image.indices[p] = static_cast<uint8_t>(manyColours ? p : p % 16);
      }
      gif.image(image);
    }
    Error error;
    auto source = test::loadGif(gif.bytes(), &error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->keepsTransparency(), !manyColours);
  }
}

}  // namespace
}  // namespace kestrum
