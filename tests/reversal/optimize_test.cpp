// kestrum-cli beyond the window: optimised output composes to the default output's frames and
// keeps transparency without ghosts; ping-pong order; delays kept in every mode.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reverse_engine.h"
#include "reverse_output_path.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

struct Mode {
  bool optimize;
  bool pingPong;
  bool keepTiming;
};

std::string modeName(const Mode& m) {
  return std::string(m.optimize ? "optimised" : "default") + (m.pingPong ? " ping-pong" : "") +
         (m.keepTiming ? " keep-timing" : "");
}

// Writes the output of `source` in the given mode into a folder of its own; returns its path.
std::string reverse(const std::string& source, const test::TempDir& dir, const Mode& m) {
  const std::string folder = dir.file(std::to_string(m.optimize) + std::to_string(m.pingPong) +
                                      std::to_string(m.keepTiming));
  fs::create_directories(folder);
  EngineOptions options;
  options.optimize = m.optimize;
  options.pingPong = m.pingPong;
  options.keepTiming = m.keepTiming;
  EngineResult result = ReverseFileToFolder(source, folder, options);
  EXPECT_TRUE(result.written) << result.error.message;
  return result.outputPath;
}

// The source frame each output frame shows, by comparing the composed frames (-1: none).
std::vector<int> framesShown(const test::DecodedGif& source, const test::DecodedGif& output) {
  std::vector<int> shown;
  for (const auto& frame : output.frames) {
    int found = -1;
    for (size_t i = 0; i < source.frames.size() && found < 0; ++i) {
      if (test::samePixels(frame, source.frames[i]))
        found = static_cast<int>(i);
    }
    shown.push_back(found);
  }
  return shown;
}

std::vector<int> wantedOrder(int n, bool pingPong) {
  std::vector<int> order;
  for (int i = n - 1; i >= 0; --i)
    order.push_back(i);
  for (int i = 1; pingPong && i + 1 < n; ++i)
    order.push_back(i);
  return order;
}

// A sprite of two colours moving over a transparent background, each frame cleared after it
// (disposal 2); the last frames leave the screen empty, so pixels turn transparent again.
std::vector<uint8_t> stickerGif() {
  std::vector<test::RawImage> images;
  for (int k = 0; k < 6; ++k) {
    test::RawImage sprite;
    sprite.left = 1 + 3 * k;
    sprite.top = 2 + (k % 2);
    sprite.widthPx = 4;
    sprite.heightPx = 3;
    sprite.palette = {{0, 0, 0}, {220, 40, 40}, {250, 250, 0}, {0, 0, 0}};
    sprite.indices = {0, 1, 1, 0, 1, 2, 2, 1, 0, 1, 1, 0};  // round corners: index 0 clear
    sprite.transparentIndex = 0;
    sprite.disposal = 2;
    sprite.delayCs = static_cast<uint16_t>(3 + k);
    images.push_back(sprite);
  }
  // An empty screen: one transparent pixel.
  images.push_back({0, 0, 1, 1, {{0, 0, 0}, {0, 0, 0}}, {0}, 0, 0, 20});
  return test::rawGif(24, 8, images);
}

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<TBitmap> marked, rich;
    for (int k = 0; k < 7; ++k)
      marked.push_back(test::markedFrame(13, 6, k));
    // Frames after the first are half transparent over the one before: composed, each holds
    // more than 256 colours and is quantised.
    for (int k = 0; k < 3; ++k)
      rich.push_back(test::richFrame(32, 32, k, k > 0));
    m_marked = m_dir.file("marked.gif");
    m_rich = m_dir.file("rich.gif");
    m_sticker = m_dir.file("sticker.gif");
    m_clearing = m_dir.file("clearing.gif");
    test::writeGif(m_marked, marked, {4, 5, 6, 7, 8, 9, 10});
    test::writeGif(m_rich, rich);
    test::writeBytes(m_sticker, stickerGif());
    test::writeBytes(m_clearing, test::clearingGif());
  }

  test::TempDir m_dir;
  std::string m_marked, m_rich, m_sticker, m_clearing;
};

TEST_F(Sources, OptimisedOpaqueOutputShowsTheDefaultFramesAndIsNoLarger) {
  for (const std::string& source : {m_marked, m_rich}) {
    for (bool pingPong : {false, true}) {
      SCOPED_TRACE(source + (pingPong ? " ping-pong" : ""));
      const std::string plain = reverse(source, m_dir, {false, pingPong, false});
      const std::string optimized = reverse(source, m_dir, {true, pingPong, false});
      const test::DecodedGif want = test::decodeOrFail(plain);
      const test::DecodedGif have = test::decodeOrFail(optimized);
      ASSERT_EQ(have.frames.size(), want.frames.size());
      for (size_t k = 0; k < want.frames.size(); ++k)
        EXPECT_TRUE(test::samePixels(have.frames[k], want.frames[k])) << "frame " << k;
      EXPECT_EQ(have.loopCount, 0);
      // Every marked frame changes every pixel: nothing to gain, and nothing may be lost but
      // the control block of 8 bytes each optimised image carries (the default output has
      // none on frames without a delay).
      EXPECT_LE(fs::file_size(optimized), fs::file_size(plain) + 8 * want.frames.size());
    }
  }
}

TEST_F(Sources, OptimisedOutputKeepsTransparencyWithoutGhosts) {
  for (const std::string& source : {m_sticker, m_clearing}) {
    for (bool pingPong : {false, true}) {
      SCOPED_TRACE(source + (pingPong ? " ping-pong" : ""));
      const test::DecodedGif in = test::decodeOrFail(source);
      const test::DecodedGif out =
          test::decodeOrFail(reverse(source, m_dir, {true, pingPong, false}));
      const std::vector<int> order = wantedOrder(static_cast<int>(in.frames.size()), pingPong);
      ASSERT_EQ(out.frames.size(), order.size());
      for (size_t k = 0; k < order.size(); ++k) {
        // Exact, transparent pixels included: a ghost would be an opaque pixel where the
        // source frame is transparent.
        EXPECT_TRUE(test::samePixels(out.frames[k], in.frames[static_cast<size_t>(order[k])]))
            << "output frame " << k << " is not source frame " << order[k];
      }
    }
  }
  // The sticker's background really is transparent in the source, and the default output
  // flattens it; the optimised one does not.
  const test::DecodedGif in = test::decodeOrFail(m_sticker);
  EXPECT_EQ(in.frames[0][0].a, 0);
  EXPECT_EQ(test::decodeOrFail(reverse(m_sticker, m_dir, {true, false, false})).frames[0][0].a, 0);
}

// One frame: a 16 x 16 square of 256 colours beside a transparent strip. Flattened onto black
// for the default output it has 257 colours and is quantised; two of them share an octree leaf,
// so the 256 leaves are all in use. When one of the colours is black itself, the flattened
// frame stays indexed with all 256 in use. Either way no index is left for transparency.
std::vector<uint8_t> fullPaletteBesideTransparencyGif(bool withBlack) {
  test::RawImage square{0, 0, 16, 16, {}, {}, 0, -1, 0};
  for (int i = 0; i < 256; ++i) {
    square.palette.push_back({static_cast<uint8_t>(16 + 32 * (i & 7)),
                              static_cast<uint8_t>(16 + 32 * ((i >> 3) & 7)),
                              static_cast<uint8_t>(32 + 64 * (i >> 6))});
    square.indices.push_back(static_cast<uint8_t>(i));
  }
  square.palette[255] = {209, 240, 224};  // beside entry 254, (208, 240, 224)
  if (withBlack)
    square.palette[0] = {0, 0, 0};
  return test::rawGif(18, 16, {square});
}

size_t opaqueColours(const std::vector<Rgba>& frame) {
  std::set<uint32_t> colours;
  for (const Rgba& p : frame) {
    if (p.a != 0)
      colours.insert(uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b);
  }
  return colours.size();
}

TEST_F(Sources, FrameUsingAllColoursKeepsItsTransparency) {
  for (bool withBlack : {false, true}) {
    SCOPED_TRACE(withBlack ? "indexed once flattened" : "quantised");
    const std::string source = m_dir.file(withBlack ? "full-black.gif" : "full.gif");
    test::writeBytes(source, fullPaletteBesideTransparencyGif(withBlack));
    const std::vector<Rgba> in = test::decodeOrFail(source).frames.at(0);
    const test::DecodedGif plain =
        test::decodeOrFail(reverse(source, m_dir, {false, false, false}));
    const test::DecodedGif optimized =
        test::decodeOrFail(reverse(source, m_dir, {true, false, false}));
    // The fixture does what it is for: the default output uses all 256 colours and flattens
    // the strip.
    ASSERT_EQ(opaqueColours(plain.frames.at(0)), 256u);
    ASSERT_EQ(in[16].a, 0);
    ASSERT_EQ(plain.frames[0][16].a, 255);

    ASSERT_EQ(optimized.frames.size(), 1u);
    const std::vector<Rgba>& have = optimized.frames[0];
    ASSERT_EQ(have.size(), in.size());
    EXPECT_LE(opaqueColours(have), 255u);
    double error = 0;
    size_t opaque = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(have[i].a == 0, in[i].a == 0) << "pixel " << i;
      if (in[i].a == 0)
        continue;
      error += std::abs(have[i].r - in[i].r) + std::abs(have[i].g - in[i].g) +
               std::abs(have[i].b - in[i].b);
      ++opaque;
    }
    // Still the picture: one colour fewer costs little.
    EXPECT_LT(error / (3.0 * static_cast<double>(opaque)), 4.0);
  }
}

// Two halves of 255 colours each, side by side: the first screen has them and transparency, the
// second 510 colours and is quantised. Reversed, the first screen comes after it, and differs
// from it only in the second half. The indices kept from the screen before are the quantised
// ones there, so this screen must be indexed whole to come out exact.
TEST_F(Sources, ScreenAfterAQuantisedOneComesOutExact) {
  auto half = [](int left, uint8_t blue) {
    test::RawImage image{left, 0, 16, 16, {}, {}, 0, -1, 5};
    for (int i = 0; i < 256; ++i) {
      image.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), blue});
      image.indices.push_back(static_cast<uint8_t>(i % 255));
    }
    return image;
  };
  const std::string source = m_dir.file("halves.gif");
  test::writeBytes(source, test::rawGif(32, 16, {half(0, 10), half(16, 200)}));
  const test::DecodedGif in = test::decodeOrFail(source);
  const test::DecodedGif out = test::decodeOrFail(reverse(source, m_dir, {true, false, false}));
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(opaqueColours(in.frames[1]), 510u);
  EXPECT_TRUE(test::samePixels(out.frames[1], in.frames[0]));
}

TEST_F(Sources, PingPongOrderAndCount) {
  for (int n : {1, 2, 3, 7}) {
    std::vector<TBitmap> frames;
    for (int k = 0; k < n; ++k)
      frames.push_back(test::markedFrame(9, 4, k));
    const std::string source = m_dir.file("n" + std::to_string(n) + ".gif");
    test::writeGif(source, frames);
    const test::DecodedGif in = test::decodeOrFail(source);
    for (bool optimize : {false, true}) {
      for (bool pingPong : {false, true}) {
        const Mode mode{optimize, pingPong, false};
        SCOPED_TRACE("N = " + std::to_string(n) + ", " + modeName(mode));
        const test::DecodedGif out = test::decodeOrFail(reverse(source, m_dir, mode));
        EXPECT_EQ(framesShown(in, out), wantedOrder(n, pingPong));
        EXPECT_EQ(out.frames.size(), pingPong && n > 2 ? size_t(2 * n - 2) : size_t(n));
      }
    }
  }
}

// The default output never clears a frame, so a pixel that turns transparent leaves the frame
// before it showing. Played back and forth, a pixel that a disposal clears on the way forwards
// does that: such a file's transparency is flattened onto black, in every frame.
TEST_F(Sources, DefaultPingPongLeavesNoGhosts) {
  for (const std::string& source : {m_clearing, m_sticker, m_marked}) {
    SCOPED_TRACE(source);
    const test::DecodedGif in = test::decodeOrFail(source);
    const test::DecodedGif out = test::decodeOrFail(reverse(source, m_dir, {false, true, false}));
    const std::vector<int> order = wantedOrder(static_cast<int>(in.frames.size()), true);
    ASSERT_EQ(out.frames.size(), order.size());
    int kept = 0, flattened = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      const std::vector<Rgba>& want = in.frames[static_cast<size_t>(order[k])];
      const std::vector<Rgba>& have = out.frames[k];
      ASSERT_EQ(have.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].a != 0) {
          EXPECT_EQ(have[i], want[i]) << "frame " << k << ", pixel " << i;
        } else if (have[i].a == 0) {
          ++kept;
        } else {
          EXPECT_EQ(have[i], (Rgba{0, 0, 0, 255})) << "frame " << k << ", pixel " << i;
          ++flattened;
        }
      }
    }
    EXPECT_TRUE(kept == 0 || flattened == 0) << kept << " kept, " << flattened << " flattened";
  }
}

TEST_F(Sources, KeepTimingInEveryMode) {
  const std::vector<int> sourceDelays = {4, 5, 6, 7, 8, 9, 10};
  for (bool optimize : {false, true}) {
    for (bool pingPong : {false, true}) {
      for (bool keepTiming : {false, true}) {
        const Mode mode{optimize, pingPong, keepTiming};
        SCOPED_TRACE(modeName(mode));
        const test::DecodedGif out = test::decodeOrFail(reverse(m_marked, m_dir, mode));
        std::vector<int> want;
        for (int index : wantedOrder(7, pingPong))
          want.push_back(keepTiming ? sourceDelays[static_cast<size_t>(index)] : 0);
        EXPECT_EQ(out.delaysCs, want);
      }
    }
  }
}

TEST_F(Sources, CommandLineTakesTheNewOptions) {
  const std::string out = m_dir.file("cli");
  const std::string command = std::string(KESTRUM_CLI) + " -q -O --ping-pong --keep-timing -o '" +
                              out + "' '" + m_sticker + "' 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  const test::DecodedGif decoded = test::decodeOrFail(ReverseOutputPath(m_sticker, out));
  EXPECT_EQ(decoded.frames.size(), 12u);
  EXPECT_EQ(decoded.delaysCs.front(), 20);
  EXPECT_EQ(system((std::string(KESTRUM_CLI) + " --optimize --ping-pong -q -o '" + out + "' '" +
                    m_dir.file("missing.gif") + "' 2>/dev/null")
                       .c_str()),
            1 << 8);
}

// An output that cannot be made fails the file before any frame is composed, in every mode: a
// file where the output's folder should be.
TEST_F(Sources, UnusableOutputFailsBeforeAnyFrame) {
  const std::string notAFolder = m_dir.file("not-a-folder");
  test::writeBytes(notAFolder, {1, 2, 3});
  for (const Mode& mode :
       {Mode{false, false, false}, Mode{true, false, false}, Mode{true, true, false}}) {
    SCOPED_TRACE(modeName(mode));
    EngineOptions options;
    options.optimize = mode.optimize;
    options.pingPong = mode.pingPong;
    options.frameThreads = 1;
    int frames = 0;
    options.onFrame = [&](uint32_t, uint32_t) { ++frames; };
    const EngineResult result = ReverseFileToFolder(m_sticker, notAFolder, options);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.error.code, ErrorCode::CannotCreate);
    EXPECT_EQ(result.error.systemError, ENOTDIR);
    EXPECT_NE(result.error.message.find("Cannot create file"), std::string::npos)
        << result.error.message;
    EXPECT_NE(result.error.message.find("Not a directory"), std::string::npos)
        << result.error.message;
    EXPECT_EQ(frames, 0);
  }
}

}  // namespace
}  // namespace kestrum
