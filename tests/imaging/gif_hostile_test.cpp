// Damaged and hostile GIF files: a clear error or the frames that could be decoded, quickly and
// within bounded memory, never a crash. Also the reader's quirks, each decided in gif_index.cpp
// or gif/image_drawing.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "compose/gif_source.h"
#include "gif_builder.h"
#include "test_support.h"

namespace kestrum {
namespace {

using test::GifBuilder;
using test::GifImageSpec;

std::unique_ptr<GifSource> load(std::vector<uint8_t> bytes, Error* error) {
  return test::loadGif(std::move(bytes), error);
}

// Composes every frame from the last to the first; all must succeed.
void composeAllBackwards(GifSource& source) {
  for (uint32_t i = source.frameCount(); i-- > 0;) {
    ASSERT_NE(source.composeFrame(i), nullptr) << "frame " << i;
  }
}

std::vector<uint8_t> screenOnly(uint16_t w, uint16_t h, bool trailer) {
  return GifBuilder(w, h).globalPalette({{0, 0, 0}, {255, 255, 255}}).bytes(trailer);
}

TEST(GifHostile, UnreadableFilesGetTheirError) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
  std::mt19937 rng(11);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& b : noise) {
    b = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> bigHeader = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ErrorCode want;
    int64_t byteOffset;  // where the reader stopped
  };
  const Case cases[] = {
      {"empty file", {}, ErrorCode::TruncatedInput, 0},
      {"cut in the signature", {'G', 'I', 'F', '8'}, ErrorCode::TruncatedInput, 4},
      {"cut in the screen descriptor",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0},
       ErrorCode::TruncatedInput,
       8},
      {"a PNG", png, ErrorCode::NotAGif, 0},
      {"random bytes", noise, ErrorCode::NotAGif, 0},
      {"GIF90a", {'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, ErrorCode::NotAGif, 0},
      {"65535 x 65535 screen", bigHeader, ErrorCode::CanvasTooLarge, 6},
      {"9460 x 9460 screen (just above the limit)", GifBuilder(9460, 9460).bytes(),
       ErrorCode::CanvasTooLarge, 6},
      {"0 x 5 screen", screenOnly(0, 5, true), ErrorCode::EmptyScreen, 6},
      {"no image: stops at the trailer", screenOnly(3, 3, true), ErrorCode::NoFrames, 19},
      {"no image, no trailer", screenOnly(3, 3, false), ErrorCode::TruncatedInput, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_EQ(load(c.bytes, &error), nullptr);
    EXPECT_EQ(static_cast<int>(error.code), static_cast<int>(c.want)) << error.message;
    EXPECT_EQ(error.message, errorCodeMessage(c.want));
    EXPECT_EQ(error.byteOffset, c.byteOffset);
    EXPECT_EQ(error.systemError, 0);
  }
  // The largest screen allowed opens; its pixels are allocated only when a frame is composed.
  Error error;
  GifImageSpec dot;
  dot.width = 1;
  dot.height = 1;
  dot.indices = {0};
  EXPECT_NE(load(GifBuilder(9459, 9459).image(dot).bytes(), &error), nullptr) << error.message;
}

// Files that cannot be read as a GIF say why, and none of them blocks: a pipe without a writer
// would wait for ever if it were opened for reading as a file is.
TEST(GifHostile, FilesThatCannotBeOpenedSayWhy) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.gif").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("gone.gif").c_str(), dir.file("dangling.gif").c_str()), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("missing.gif"), "The file cannot be opened (No such file or directory)."},
      {dir.path().string(), "The file cannot be opened (it is a folder)."},
      {dir.file("pipe.gif"), "The file cannot be opened (it is a pipe)."},
      {"/dev/null", "The file cannot be opened (it is a device)."},
      {dir.file("dangling.gif"), "The file cannot be opened (it is a link to a missing file)."},
      {dir.file(std::string(300, 'x') + ".gif"), "The file cannot be opened (File name too long)."},
      {dir.file("missing.gif") + "/x.gif",
       "The file cannot be opened (No such file or directory)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error error;
    EXPECT_EQ(test::openGif(c.path, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::CannotOpen);
    EXPECT_EQ(error.message, c.reason);
  }
  // The system's reason travels with the code: the status layer tells a missing file from a
  // folder by it.
  Error missing;
  ASSERT_EQ(test::openGif(dir.file("missing.gif"), &missing), nullptr);
  EXPECT_EQ(missing.systemError, ENOENT);
  Error folder;
  ASSERT_EQ(test::openGif(dir.path().string(), &folder), nullptr);
  EXPECT_EQ(folder.systemError, EISDIR);
  // A file that opens but is no GIF gets the reader's sentence, and where it stopped reading.
  std::ofstream(dir.file("text.gif")) << "hi";
  Error text;
  EXPECT_EQ(test::openGif(dir.file("text.gif"), &text), nullptr);
  EXPECT_EQ(text.code, ErrorCode::NotAGif);
  EXPECT_EQ(text.message, errorCodeMessage(ErrorCode::NotAGif));
  EXPECT_EQ(text.byteOffset, 0);
}

TEST(GifHostile, TwoThousandHugeImageClaimsStayCheap) {
  // Every image claims 65535 x 65535 over a 64 x 64 screen but carries four pixels of data.
  GifBuilder gif(64, 64);
  gif.globalPalette({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  std::vector<uint8_t> bytes = gif.bytes(false);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> image = {0x21, 0xF9, 4, static_cast<uint8_t>((i % 4) << 2), 0, 0, 0, 0};
    image.insert(image.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2});
    std::vector<uint8_t> data =
        test::packSubBlocks(test::lzwEncode({static_cast<uint8_t>(i % 4), 1, 2, 3}, 2));
    image.insert(image.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
  }
  bytes.push_back(0x3B);
  Error error;
  auto source = load(bytes, &error);
  ASSERT_NE(source, nullptr) << error.message;
  ASSERT_EQ(source->frameCount(), 2000u);
  composeAllBackwards(*source);
  const Rgba* first = source->composeFrame(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[3], (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(first[4].a, 0) << "pixels the data never reached stay transparent";
  EXPECT_LE(source->work().imagesDrawn, 4000u);
  EXPECT_LE(source->work().peakLogBytes, size_t{2000} * 2 * 64 * 64 * 4);
}

TEST(GifHostile, BadLzwCodeKeepsThePixelsBeforeIt) {
  // 2 x 2 image, minimum code size 2: clear, the literal 1, then code 7 while the next free
  // entry is 6. The first pixel survives; the others are never drawn.
  GifBuilder gif(2, 2);
  gif.globalPalette({{0, 0, 0}, {10, 20, 30}, {0, 0, 0}, {0, 0, 0}});
  std::vector<uint8_t> bytes = gif.bytes(false);
  bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0xCC, 0x01, 0, 0x3B});
  Error error;
  auto source = load(bytes, &error);
  ASSERT_NE(source, nullptr);
  const Rgba* frame = source->composeFrame(0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame[0], (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(frame[1].a, 0);
  EXPECT_EQ(frame[3].a, 0);
}

GifBuilder tenFrames() {
  std::mt19937 rng(21);
  GifBuilder gif(12, 9);
  gif.globalPalette({{1, 1, 1}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {50, 50, 50}});
  for (int i = 0; i < 10; ++i) {
    GifImageSpec image;
    image.left = static_cast<uint16_t>(i % 3);
    image.top = static_cast<uint16_t>(i % 2);
    image.width = static_cast<uint16_t>(12 - i % 3);
    image.height = static_cast<uint16_t>(8);
    image.indices.resize(size_t{image.width} * image.height);
    for (uint8_t& v : image.indices) {
      v = static_cast<uint8_t>(rng() % 5);
    }
    image.disposal = i % 4;
    image.transparentIndex = i % 3 == 0 ? 4 : -1;
    image.interlaced = i % 2 == 1;
    gif.image(image);
  }
  return gif;
}

// Offsets in the file where each image's data ends (just after its sub-block terminator).
std::vector<size_t> imageEnds(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> ends;
  size_t pos = 13 + 3 * 8;  // header, screen, 8-entry global table
  while (pos < bytes.size() && bytes[pos] != 0x3B) {
    if (bytes[pos] == 0x21) {
      pos += 2;
      while (bytes[pos] != 0) {
        pos += 1 + bytes[pos];
      }
      ++pos;
      continue;
    }
    pos += 10 + 1;  // descriptor, minimum code size (no local tables here)
    while (bytes[pos] != 0) {
      pos += 1 + bytes[pos];
    }
    ends.push_back(++pos);
  }
  return ends;
}

TEST(GifHostile, TruncationAtEveryOffsetKeepsTheWholeFrames) {
  GifBuilder gif = tenFrames();
  std::vector<uint8_t> full = gif.bytes();
  std::vector<std::vector<Rgba>> want = test::composeReference(gif);
  std::vector<size_t> ends = imageEnds(full);
  ASSERT_EQ(ends.size(), 10u);
  uint64_t cutShort = 0;  // images drawn short, over all cuts
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << full.size());
    Error error;
    auto source =
        load(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)), &error);
    size_t whole = static_cast<size_t>(
        std::count_if(ends.begin(), ends.end(), [cut](size_t end) { return end <= cut; }));
    if (!source) {
      EXPECT_EQ(whole, 0u) << error.message;
      continue;
    }
    ASSERT_GE(source->frameCount(), whole);
    composeAllBackwards(*source);
    // Only images cut by the end can be drawn short, and the whole file has none.
    EXPECT_LE(source->work().damagedImages, source->frameCount() - whole);
    if (whole == ends.size()) {
      EXPECT_EQ(source->work().damagedImages, 0u);
    }
    cutShort += source->work().damagedImages;
    // The frames whose data is complete are exactly as in the whole file.
    for (uint32_t i = 0; i < whole; ++i) {
      const Rgba* frame = source->composeFrame(i);
      ASSERT_NE(frame, nullptr);
      ASSERT_TRUE(std::equal(want[i].begin(), want[i].end(), frame)) << "frame " << i;
    }
  }
  EXPECT_GT(cutShort, 0u) << "a cut inside image data is counted";
}

// Damaged files either fail to open with a reason a reader of a damaged file can get, or open
// with every frame composing, the same whichever order the frames are asked for in.
TEST(GifHostile, RandomDamageFailsWithItsReasonOrComposesEveryFrame) {
  std::vector<uint8_t> full = tenFrames().bytes();
  std::mt19937 rng(5);
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<uint8_t> bytes = full;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      bytes[6 + rng() % (bytes.size() - 6)] = static_cast<uint8_t>(rng());
    }
    Error error;
    auto backwards = load(bytes, &error);
    if (!backwards) {
      // What damage after the signature can cause; never memory or the file system.
      const ErrorCode reasons[] = {ErrorCode::TruncatedInput, ErrorCode::CanvasTooLarge,
                                   ErrorCode::EmptyScreen, ErrorCode::NoFrames};
      EXPECT_NE(std::find(std::begin(reasons), std::end(reasons), error.code), std::end(reasons))
          << static_cast<int>(error.code) << ": " << error.message;
      EXPECT_GE(error.byteOffset, 0) << "the reader says where it stopped";
      continue;
    }
    ++opened;
    auto forwards = load(bytes, &error);
    ASSERT_NE(forwards, nullptr);
    const size_t pixels = size_t(backwards->widthPx()) * size_t(backwards->heightPx());
    ASSERT_GT(pixels, 0u);
    const uint32_t frames = backwards->frameCount();
    ASSERT_GE(frames, 1u);
    std::vector<std::vector<Rgba>> seen(frames);
    for (uint32_t i = frames; i-- > 0;) {
      const Rgba* frame = backwards->composeFrame(i);
      ASSERT_NE(frame, nullptr) << "frame " << i;
      seen[i].assign(frame, frame + pixels);
    }
    for (uint32_t i = 0; i < frames; ++i) {
      const Rgba* frame = forwards->composeFrame(i);
      ASSERT_NE(frame, nullptr) << "frame " << i;
      ASSERT_TRUE(std::equal(seen[i].begin(), seen[i].end(), frame)) << "frame " << i;
    }
    const std::optional<Error> past = test::failureOf([&] { backwards->composeFrame(frames); });
    ASSERT_TRUE(past.has_value()) << "a frame past the last";
    EXPECT_EQ(past->code, ErrorCode::InvalidArgument);
    EXPECT_EQ(backwards->keepsTransparency(), forwards->keepsTransparency());
  }
  // The damage is not so heavy that nothing opens.
  EXPECT_GT(opened, 100);
}

TEST(GifQuirks, LenientReadingAsBrowsersDo) {
  auto onePixel = [](GifImageSpec spec) {
    spec.width = spec.width == 0 ? 1 : spec.width;
    spec.height = spec.height == 0 ? 1 : spec.height;
    return spec;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
    Rgba firstPixelOfLastFrame;
  };
  std::vector<Rgb> palette = {{9, 8, 7}, {1, 2, 3}};
  GifImageSpec white = onePixel({});
  white.indices = {1};
  // Index 5 with a 2-entry table (minimum code size 3 lets the data say 5).
  GifImageSpec outOfRange = onePixel({});
  outOfRange.indices = {5};
  outOfRange.minCodeSize = 3;
  GifImageSpec transparentBeyondTable = outOfRange;
  transparentBeyondTable.transparentIndex = 5;
  GifImageSpec outside = onePixel({});
  outside.left = 4;
  outside.indices = {0};
  GifImageSpec empty;
  GifImageSpec badCodeSize = onePixel({});
  badCodeSize.indices = {1};
  std::vector<uint8_t> codeSize12 =
      GifBuilder(1, 1).globalPalette(palette).image(badCodeSize).bytes();
  codeSize12[13 + 6 + 10] = 12;  // the image's minimum code size byte
  // Minimum code size 9: a 1 x 1 image whose one pixel is the literal 300 (10-bit codes 300,
  // then the end code 513). A 256-entry table gives index 300 mod 256 = 44 a colour of its own,
  // so a wrapped index would show.
  std::vector<Rgb> fullPalette(256, Rgb{9, 8, 7});
  fullPalette[44] = Rgb{44, 44, 44};
  auto above255 = [&](int transparentIndex) {
    GifBuilder builder(1, 1);
    builder.globalPalette(fullPalette);
    if (transparentIndex >= 0)
      builder.raw({0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparentIndex), 0});
    const uint32_t bits = 300u | (513u << 10);
    builder.raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 9, 3, static_cast<uint8_t>(bits),
                 static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16), 0});
    return builder.bytes();
  };

  const Case cases[] = {
      {"junk after the trailer",
       [&] {
         auto b = GifBuilder(1, 1).globalPalette(palette).image(white).bytes();
         b.insert(b.end(), {0x2C, 1, 2, 3, 0xFF});
         return b;
       }(),
       1, Rgba{1, 2, 3, 255}},
      {"a byte that starts no block ends the file",
       GifBuilder(1, 1).globalPalette(palette).image(white).raw({0x99}).image(outside).bytes(), 1,
       Rgba{1, 2, 3, 255}},
      {"no colour table at all: black", GifBuilder(1, 1).image(white).bytes(), 1,
       Rgba{0, 0, 0, 255}},
      {"index beyond the table: black",
       GifBuilder(1, 1).globalPalette(palette).image(outOfRange).bytes(), 1, Rgba{0, 0, 0, 255}},
      {"transparent index beyond the table",
       GifBuilder(1, 1).globalPalette(palette).image(transparentBeyondTable).bytes(), 1,
       Rgba{0, 0, 0, 0}},
      {"image wholly off the screen",
       GifBuilder(1, 1).globalPalette(palette).image(outside).bytes(), 1, Rgba{0, 0, 0, 0}},
      {"zero-size image is a frame",
       GifBuilder(1, 1).globalPalette(palette).image(white).image(empty).bytes(), 2,
       Rgba{1, 2, 3, 255}},
      {"minimum code size 12 draws nothing", codeSize12, 1, Rgba{0, 0, 0, 0}},
      {"index above 255: black, not the index mod 256", above255(-1), 1, Rgba{0, 0, 0, 255}},
      {"index above 255 is not the transparent index mod 256", above255(44), 1, Rgba{0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    auto source = load(c.bytes, &error);
    ASSERT_NE(source, nullptr) << error.message;
    ASSERT_EQ(source->frameCount(), c.frames);
    const Rgba* frame = source->composeFrame(c.frames - 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0].a, c.firstPixelOfLastFrame.a);
    if (c.firstPixelOfLastFrame.a != 0) {
      EXPECT_EQ(frame[0], c.firstPixelOfLastFrame);
    }
  }
}

}  // namespace
}  // namespace kestrum
