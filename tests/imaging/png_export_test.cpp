// The frame export: palette when the frame fits 256 colours, transparency kept or flattened,
// RGB beyond, and the exact round trip through the file, the picture loader and the bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bitmap.h"
#include "encode/gif_writer.h"
#include "png/frame_export.h"
#include "png/picture.h"
#include "png_test_helpers.h"
#include "test_support.h"

namespace kestrum {
namespace {

constexpr Rgba kClear{0, 0, 0, 0};

Rgba opaque(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b, 255};
}

// A frame of n distinct opaque colours (none black), one pixel each, then `clear`
// transparent pixels.
std::vector<Rgba> distinctColors(int n, int clear = 0) {
  std::vector<Rgba> pixels;
  for (int i = 0; i < n; ++i)
    pixels.push_back(opaque(static_cast<uint8_t>(i), static_cast<uint8_t>((i >> 8) * 40 + 1), 77));
  for (int i = 0; i < clear; ++i)
    pixels.push_back(kClear);
  return pixels;
}

// What a viewer shows of bitmap pixel (x, y): its colour, or nullopt when the writer would
// make it transparent (a palette bitmap whose entry is the transparent colour's last match).
std::optional<Rgb> shownPixel(const TBitmap& bitmap, int x, int y) {
  const uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    case pf8bit: {
      size_t index = row[x];
      if (bitmap.Transparent) {
        for (size_t i = bitmap.Palette.size(); i-- > 0;) {
          if (bitmap.Palette[i] == bitmap.TransparentColor) {
            if (i == index)
              return std::nullopt;
            break;
          }
        }
      }
      return bitmap.Palette.at(index);
    }
    case pf24bit:
      return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default:
      ADD_FAILURE() << "unexpected pixel format " << bitmap.PixelFormat();
      return Rgb{};
  }
}

// Exports as the first frame of a reversal, writes, loads through the picture loader and
// assigns; checks every pixel.
void expectRoundTrip(const std::vector<Rgba>& frame, int width, bool keepTransparency) {
  const int height = static_cast<int>(frame.size()) / width;
  test::TempDir dir;
  const std::string path = dir.file("temp.png");
  PngPixels png = FrameExporter(keepTransparency).exportFrame(frame.data(), width, height);
  writePngFile(path, png);
  TPicture picture;
  picture.LoadFromFile(path);
  TBitmap bitmap;
  bitmap.Assign(*picture.Graphic());
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& want = frame[static_cast<size_t>(y * width + x)];
      std::optional<Rgb> have = shownPixel(bitmap, x, y);
      if (want.a == 0 && keepTransparency && png.colorType == 3) {
        EXPECT_FALSE(have.has_value()) << "pixel " << x << "," << y << " should be transparent";
      } else {
        Rgb wantRgb = want.a == 0 ? Rgb{} : Rgb{want.r, want.g, want.b};
        ASSERT_TRUE(have.has_value()) << "pixel " << x << "," << y << " became transparent";
        EXPECT_EQ(*have, wantRgb) << "pixel " << x << "," << y;
      }
    }
  }
}

TEST(PngExport, FrameOfFewColoursBecomesAPaletteInOrderOfFirstAppearance) {
  const std::vector<Rgba> frame = {opaque(9, 9, 9),   opaque(1, 2, 3), opaque(9, 9, 9),
                                   opaque(200, 0, 0), opaque(1, 2, 3), opaque(0, 0, 0)};
  PngPixels png = FrameExporter(false).exportFrame(frame.data(), 3, 2);
  EXPECT_EQ(png.colorType, 3);
  EXPECT_EQ(png.bitDepth, 8);
  const std::vector<Rgb> want = {{9, 9, 9}, {1, 2, 3}, {200, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(png.palette, want);
  EXPECT_TRUE(png.trnsAlpha.empty());
  EXPECT_EQ(png.samples, (std::vector<uint8_t>{0, 1, 0, 2, 1, 3}));
}

TEST(PngExport, ColourCountAtTheBoundary) {
  struct Case {
    int opaqueColors;
    int clearPixels;
    bool keep;
    uint8_t wantType;
    size_t wantPaletteSize;
  };
  const Case cases[] = {
      {256, 0, false, 3, 256},  // exactly 256 fits
      {257, 0, false, 2, 0},    // one more does not
      {255, 4, true, 3, 256},   // 255 + transparent fits
      {256, 4, true, 2, 0},     // 256 + transparent does not
      {255, 4, false, 3, 256},  // flattened: transparent merges into black (not among them)
      {256, 4, false, 2, 0},    // ... which is a 257th colour here
      {255, 0, true, 3, 255},   // kept, but no transparent pixel: no transparent entry
      {256, 0, true, 3, 256},   // ... so 256 opaque colours still fit
      {2, 0, true, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.opaqueColors << " colours, " << c.clearPixels << " clear, keep " << c.keep);
    std::vector<Rgba> frame = distinctColors(c.opaqueColors, c.clearPixels);
    FrameExporter exporter(c.keep);
    PngPixels png = exporter.exportFrame(frame.data(), static_cast<int>(frame.size()), 1);
    EXPECT_EQ(png.colorType, c.wantType);
    EXPECT_EQ(png.palette.size(), c.wantPaletteSize);
    EXPECT_EQ(exporter.mark().set, c.keep && c.clearPixels > 0 && c.wantType == 3);
    EXPECT_EQ(!png.trnsAlpha.empty(), exporter.mark().set);
    EXPECT_FALSE(png.trnsColor.has_value());
    expectRoundTrip(frame, static_cast<int>(frame.size()), c.keep);
  }
}

TEST(PngExport, TransparentEntryTakesAColourNoOpaqueEntryHas) {
  // The transparent pixels carry black, and black (and the next candidates) are opaque too.
  std::vector<Rgba> frame = {opaque(0, 0, 0), Rgba{0, 0, 0, 0}, opaque(1, 0, 0),
                             opaque(2, 0, 0), Rgba{1, 0, 0, 0}, opaque(0, 0, 0)};
  PngPixels png = FrameExporter(true).exportFrame(frame.data(), 3, 2);
  ASSERT_EQ(png.colorType, 3);
  ASSERT_EQ(png.palette.size(), 4u);
  ASSERT_EQ(png.trnsAlpha, (std::vector<uint8_t>{255, 0}));  // entry 1, first seen second
  const Rgb clear = png.palette[1];
  for (size_t i = 0; i < png.palette.size(); ++i) {
    if (i != 1) {
      EXPECT_FALSE(png.palette[i] == clear) << "opaque entry " << i << " shares its colour";
    }
  }
  EXPECT_EQ(png.samples, (std::vector<uint8_t>{0, 1, 2, 3, 1, 0}));

  TPngImage image;
  image.setPixels(png);
  TBitmap bitmap;
  bitmap.Assign(image);
  EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentColor, clear);
  expectRoundTrip(frame, 3, true);
}

TEST(PngExport, TransparencyDroppedFlattensOntoBlack) {
  std::vector<Rgba> frame = {Rgba{5, 6, 7, 0}, opaque(0, 0, 0), opaque(50, 60, 70), kClear};
  PngPixels png = FrameExporter(false).exportFrame(frame.data(), 2, 2);
  ASSERT_EQ(png.colorType, 3);
  EXPECT_EQ(png.palette, (std::vector<Rgb>{{0, 0, 0}, {50, 60, 70}}));
  EXPECT_TRUE(png.trnsAlpha.empty());
  EXPECT_EQ(png.samples, (std::vector<uint8_t>{0, 0, 1, 0}));
  expectRoundTrip(frame, 2, false);
}

TEST(PngExport, RichFrameBecomesRgbWithTransparentPixelsBlack) {
  std::vector<Rgba> frame = distinctColors(300, 2);
  frame[0].a = 0;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "flattened");
    PngPixels png =
        FrameExporter(keep).exportFrame(frame.data(), static_cast<int>(frame.size()), 1);
    ASSERT_EQ(png.colorType, 2);
    EXPECT_FALSE(png.trnsColor.has_value()) << "no transparent colour before the mark";
    EXPECT_EQ(png.samples[0], 0);
    EXPECT_EQ(png.samples[3 * 1], frame[1].r);
  }
  expectRoundTrip(frame, static_cast<int>(frame.size()), false);
}

// Sets the mark (a palette frame with a transparent pixel), then exports `frame`, assigns both
// to one bitmap as a reversal does and converts the second with the writer.
std::unique_ptr<TGIFFrame> convertAfterTheMark(const std::vector<Rgba>& frame,
                                               int width,
                                               PngPixels* exported) {
  const std::vector<Rgba> first = {kClear, opaque(10, 10, 10)};
  FrameExporter exporter(true);
  TBitmap bitmap;
  TPngImage image;
  image.setPixels(exporter.exportFrame(first.data(), 2, 1));
  bitmap.Assign(image);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_TRUE(exporter.mark().set);
  EXPECT_EQ(bitmap.TransparentColor, exporter.mark().colour);
  *exported = exporter.exportFrame(frame.data(), width, static_cast<int>(frame.size()) / width);
  image.setPixels(*exported);
  bitmap.Assign(image);
  EXPECT_EQ(bitmap.TransparentColor, exporter.mark().colour) << "the export follows the mark";
  return TGIFImage::ConvertFrame(bitmap);
}

TEST(PngExport, AfterTheMarkAPaletteFrameWithItsColourNamesItsOwn) {
  // The mark is black; this frame has opaque black and no transparent pixel.
  std::vector<Rgba> second = {opaque(0, 0, 0), opaque(10, 10, 10)};
  PngPixels png;
  std::unique_ptr<TGIFFrame> frame = convertAfterTheMark(second, 2, &png);
  ASSERT_EQ(png.colorType, 3);
  EXPECT_EQ(png.palette.size(), 3u) << "an unused transparent entry";
  for (uint8_t index : frame->Indices())
    EXPECT_NE(index, frame->TransparentIndex());

  // Without the mark's colour among them, a frame keeps exactly its own colours.
  second = {opaque(5, 0, 0), opaque(10, 10, 10)};
  frame = convertAfterTheMark(second, 2, &png);
  EXPECT_EQ(png.palette.size(), 2u);
  EXPECT_TRUE(png.trnsAlpha.empty());
  EXPECT_EQ(frame->TransparentIndex(), -1);
}

TEST(PngExport, AfterTheMarkAQuantisedFrameCannotProduceTheTransparentColour) {
  struct Case {
    const char* name;
    bool fullRange;  // every channel spans 0..255: no colour lies outside the frame's range
  };
  for (Case c : {Case{"near black", false}, Case{"full range", true}}) {
    SCOPED_TRACE(c.name);
    // 64 x 64, more than 256 colours, mostly near black: the octree's leaf for those pixels
    // averages to black, the mark's colour.
    std::vector<Rgba> frame;
    for (int i = 0; i < 64 * 64; ++i) {
      frame.push_back(i < 300 ? opaque(static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), 9)
                              : opaque(i % 3 == 0, i % 3 == 1, i % 3 == 2));
    }
    if (c.fullRange) {
      frame[1000] = opaque(255, 255, 255);
      frame[1001] = opaque(0, 0, 255);
    }
    PngPixels png;
    std::unique_ptr<TGIFFrame> converted = convertAfterTheMark(frame, 64, &png);
    ASSERT_EQ(png.colorType, 2);
    ASSERT_TRUE(png.trnsColor.has_value());
    EXPECT_EQ(converted->TransparentIndex(), -1)
        << "the quantiser produced the transparent colour at index "
        << converted->TransparentIndex();
  }
}

TEST(PngExport, LargeNoisyFrameRoundTripsExactly) {
  // 200 colours scattered so that the last-colour cache rarely helps.
  const int width = 320;
  const int height = 180;
  std::vector<Rgba> frame(static_cast<size_t>(width * height));
  uint32_t seed = 12345;
  for (Rgba& p : frame) {
    seed = seed * 1103515245u + 12345u;
    uint32_t c = (seed >> 16) % 201;
    p = c == 200 ? kClear : opaque(static_cast<uint8_t>(c), static_cast<uint8_t>(c * 3), 17);
  }
  expectRoundTrip(frame, width, true);
  expectRoundTrip(frame, width, false);
}

TEST(PngExport, EmptyFrameIsRefusedByTheWriter) {
  PngPixels png = FrameExporter(true).exportFrame(nullptr, 0, 0);
  EXPECT_EQ(png.widthPx, 0u);
  test::TempDir dir;
  const std::optional<Error> error =
      test::failureOf([&] { writePngFile(dir.file("temp.png"), png); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::InvalidArgument);
  EXPECT_NE(error->message.find("empty"), std::string::npos) << error->message;
}

}  // namespace
}  // namespace kestrum
