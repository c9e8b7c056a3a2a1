// The frame bitmap made from a PNG: one test per row of the colour-type table, built from
// small PNGs written here, plus gamma and the transparent mark across frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "png/picture.h"
#include "png_test_helpers.h"

namespace kestrum {
namespace {

using test::makePng;
using test::PngSpec;

// The spec is encoded to PNG bytes in memory and decoded again, so each test runs through the
// reader as well as Assign.
PngPixels load(const PngSpec& spec) {
  std::vector<uint8_t> bytes = makePng(spec);
  return readPngBytes(bytes.data(), bytes.size());
}

// The bitmap comes in by value and goes back out, so a test can move in one that has been assigned
// before and see what survives. By default it starts from a fresh one.
TBitmap assigned(const PngSpec& spec, TBitmap bitmap = {}) {
  TPngImage image;
  image.setPixels(load(spec));
  bitmap.Assign(image);
  return bitmap;
}

// Copies the full BytesPerRow, so a comparison also checks the row's length and its padding bits.
std::vector<uint8_t> row(const TBitmap& bitmap, int y) {
  const uint8_t* p = bitmap.ScanLine(y);
  return {p, p + bitmap.BytesPerRow()};
}

// The list may be shorter than the four colours; the entries it leaves out count as opaque.
PngSpec palette8(std::vector<uint8_t> trns) {
  PngSpec s;
  s.width = 4;
  s.colorType = 3;
  s.samples = {0, 1, 2, 3};
  s.palette = {{{200, 100, 50}}, {{10, 20, 30}}, {{255, 255, 255}}, {{0, 128, 64}}};
  s.trnsAlpha = std::move(trns);
  return s;
}

TEST(PngAssign, AlphaTypesBlendOverBlack) {
  PngSpec rgba;
  rgba.width = 3;
  rgba.colorType = 6;
  rgba.samples = {200, 100, 50, 0, 200, 100, 50, 255, 200, 100, 51, 128};
  TBitmap bitmap = assigned(rgba);
  EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
  EXPECT_EQ(bitmap.AlphaFormat, afDefined);
  EXPECT_FALSE(bitmap.Transparent);
  // This gives 6655 / 255 = 26, while cutting off 51 * 128 / 255 = 25.6 would give 25. The other
  // two channels come to 100 and 50 either way, so only this one shows the rounding.
  const uint8_t b128 = static_cast<uint8_t>((51 * 128 + 127) / 255);
  EXPECT_EQ(row(bitmap, 0),
            (std::vector<uint8_t>{0, 0, 0, 0, 200, 100, 50, 255, 100, 50, b128, 128}));

  // 16-bit keeps the high byte, alpha included; grey + alpha repeats the grey.
  PngSpec greyAlpha16;
  greyAlpha16.width = 3;
  greyAlpha16.colorType = 4;
  greyAlpha16.bitDepth = 16;
  // Samples are grey, alpha pairs. An alpha of 0x00FF is not zero, but its high byte is, so the
  // first pixel turns black. The last one has grey 100 and alpha 128: (100 * 128 + 127) / 255 =
  // 50.
  greyAlpha16.samples = {0xC8FF, 0x00FF, 0xC800, 0xFFFF, 0x64AA, 0x8001};
  bitmap = assigned(greyAlpha16);
  EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
  EXPECT_EQ(row(bitmap, 0),
            (std::vector<uint8_t>{0, 0, 0, 0, 200, 200, 200, 255, 50, 50, 50, 128}));
}

TEST(PngAssign, PaletteWithOneSeeThroughEntryIsATransparentPaletteBitmap) {
  struct Case {
    std::vector<uint8_t> trns;
    Rgb wantColor;
  };
  // Exactly one entry in each list is below 255. In the last case the black asked for is no entry
  // of this palette, so the mark is set although it matches none of the four colours.
  const Case cases[] = {
      {{255, 0}, {10, 20, 30}},            // entry 1 fully transparent
      {{255, 255, 255, 0}, {0, 128, 64}},  // the last entry
      {{128}, {0, 0, 0}},                  // one entry below 255 but none at 0: black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.trns));
    TBitmap bitmap = assigned(palette8(c.trns));
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.AlphaFormat, afIgnored);
    EXPECT_EQ(bitmap.Palette,
              (std::vector<Rgb>{{200, 100, 50}, {10, 20, 30}, {255, 255, 255}, {0, 128, 64}}));
    EXPECT_EQ(row(bitmap, 0), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(bitmap.Transparent);
    EXPECT_EQ(bitmap.TransparentColor, c.wantColor);
  }
}

TEST(PngAssign, PaletteBitmapFormatFollowsBitDepth) {
  struct Case {
    uint8_t depth;
    TPixelFormat format;
    std::vector<uint8_t> firstRow;
  };
  // Ten pixels of indices 0, 1, 0, 1, ... (depth 1) or 0, 1, 2, 3, ... (others).
  const Case cases[] = {
      {1, pf1bit, {0b01010101, 0b01000000}},
      {2, pf4bit, {0x01, 0x23, 0x01, 0x23, 0x01}},
      {4, pf4bit, {0x01, 0x23, 0x45, 0x67, 0x89}},
      {8, pf8bit, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.depth));
    PngSpec s;
    s.width = 10;
    s.height = 2;
    s.colorType = 3;
    s.bitDepth = c.depth;
    // Gives 2, 4, 10 and 10 entries for depths 1, 2, 4 and 8.
    const uint16_t entries = static_cast<uint16_t>(std::min(1 << c.depth, 10));
    for (uint16_t i = 0; i < entries; ++i)
      s.palette.push_back({{static_cast<uint8_t>(i * 20), 1, 2}});
    // i % 10 restarts the pattern at the second row, so both rows must come out the same, and %
    // entries keeps each index inside the palette.
    for (int i = 0; i < 20; ++i)
      s.samples.push_back(static_cast<uint16_t>((i % 10) % entries));
    TBitmap bitmap = assigned(s);
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.Palette.size(), entries);
    EXPECT_EQ(row(bitmap, 0), c.firstRow);
    // The second row begins on a new byte: at depth 1 the six bits left over in the first row are
    // padding.
    EXPECT_EQ(row(bitmap, 1), c.firstRow);
    EXPECT_FALSE(bitmap.Transparent);  // no tRNS: not marked
  }
}

TEST(PngAssign, PaletteWithOtherTransparencyScalesColoursAndLeavesAlphaZero) {
  // No entry below 255, or two of them; entries beyond the chunk count as 255.
  const std::vector<std::vector<uint8_t>> trnsCases = {{255, 255}, {0, 100}, {1, 255, 7}};
  for (const auto& trns : trnsCases) {
    SCOPED_TRACE(testing::PrintToString(trns));
    PngSpec s = palette8(trns);
    TBitmap bitmap = assigned(s);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.AlphaFormat, afDefined);
    EXPECT_FALSE(bitmap.Transparent);
    std::vector<uint8_t> want;
    // Opaque entries keep their colour exactly, as (c * 255 + 255) / 256 is c for every byte. With
    // t = 100, the colour 10, 20, 30 becomes 4, 8, 12.
    for (size_t i = 0; i < 4; ++i) {
      unsigned t = i < trns.size() ? trns[i] : 255u;
      for (uint8_t c : s.palette[i])
        want.push_back(static_cast<uint8_t>((c * t + 255) / 256));
      want.push_back(0);
    }
    EXPECT_EQ(row(bitmap, 0), want);
  }
}

TEST(PngAssign, GreyAndRgbRows) {
  struct Case {
    std::string name;
    PngSpec spec;
    TPixelFormat format;
    std::vector<uint8_t> firstRow;
    size_t paletteSize;
  };
  auto grey = [](uint8_t depth, std::vector<uint16_t> samples) {
    PngSpec s;
    s.width = static_cast<uint32_t>(samples.size());
    s.colorType = 0;
    s.bitDepth = depth;
    s.samples = std::move(samples);
    return s;
  };
  PngSpec rgb16;
  rgb16.width = 2;
  rgb16.bitDepth = 16;
  rgb16.samples = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x8080, 0x7F7F};
  // Two-bit greys are stretched to sixteen levels by a factor of 5, so 0, 1, 2, 3 become the
  // nibbles 0, 5, A, F. In "rgb 16" the sample 0x00FF must give 0, where rounding to the nearest
  // byte would give 1.
  const std::vector<Case> cases = {
      {"grey 1", grey(1, {1, 0, 1}), pf1bit, {0b10100000}, 2},
      {"grey 2", grey(2, {0, 1, 2, 3}), pf4bit, {0x05, 0xAF}, 16},
      {"grey 4", grey(4, {15, 3, 7}), pf4bit, {0xF3, 0x70}, 16},
      {"grey 8", grey(8, {9, 200}), pf24bit, {9, 9, 9, 200, 200, 200}, 0},
      {"grey 16", grey(16, {0x09FF, 0xC801}), pf24bit, {9, 9, 9, 200, 200, 200}, 0},
      {"rgb 16", rgb16, pf24bit, {0x12, 0xAB, 0x00, 0xFF, 0x80, 0x7F}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = assigned(c.spec);
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.AlphaFormat, afIgnored);
    EXPECT_EQ(row(bitmap, 0), c.firstRow);
    EXPECT_EQ(bitmap.Palette.size(), c.paletteSize);
    EXPECT_FALSE(bitmap.Transparent);
    if (c.paletteSize == 2)
      EXPECT_EQ(bitmap.Palette, (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
    // Entry i is the grey i * 17, so 5 gives 85, a third of full white, which is level 1 of a
    // two-bit grey.
    if (c.paletteSize == 16)
      EXPECT_EQ(bitmap.Palette[5], (Rgb{85, 85, 85}));
  }
}

TEST(PngAssign, GreyAndRgbTrnsMarksTheBitmapTransparent) {
  struct Case {
    std::string name;
    uint8_t colorType;
    uint8_t depth;
    std::array<uint16_t, 3> trns;
    Rgb want;
  };
  // The colour is brought to eight bits like the pixels: level 2 of a two-bit grey is 2 * 85 =
  // 170, and 16-bit values keep the high byte. Grey uses the first value only.
  const Case cases[] = {
      {"grey 2", 0, 2, {2, 0, 0}, {170, 170, 170}},
      {"grey 8", 0, 8, {77, 0, 0}, {77, 77, 77}},
      {"grey 16", 0, 16, {0x4DFF, 0, 0}, {77, 77, 77}},
      {"rgb 8", 2, 8, {1, 2, 3}, {1, 2, 3}},
      {"rgb 16", 2, 16, {0x0102, 0x0304, 0xFF00}, {1, 3, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec s;
    s.colorType = c.colorType;
    s.bitDepth = c.depth;
    // A single pixel with every sample 1, which matches none of the transparent colours, so the
    // mark has to come from the chunk alone.
    s.samples.assign(static_cast<size_t>(test::channelsOf(c.colorType)), 1);
    s.trnsColor = c.trns;
    TBitmap bitmap = assigned(s);
    EXPECT_TRUE(bitmap.Transparent);
    EXPECT_EQ(bitmap.TransparentColor, c.want);
  }
}

// g is the file gamma times 100000, and the exponent is 1 / (2.2 * gamma). At 100000 the value 128
// rises to 186; at 22727 the exponent is about 2 and it falls to 64.
uint8_t referenceGamma(uint8_t v, uint32_t g) {
  return static_cast<uint8_t>(std::nearbyint(255.0 * std::pow(v / 255.0, 100000.0 / (2.2 * g))));
}

TEST(PngAssign, GammaCorrectsColoursButNotAlpha) {
  for (uint32_t g : {100000u, 22727u, 45455u}) {
    SCOPED_TRACE(g);
    // At 45455 the exponent is almost exactly 1, so values must stay as they are.
    auto want = [g](uint8_t v) { return g == 45455 ? v : referenceGamma(v, g); };

    PngSpec rgba;
    rgba.width = 2;
    rgba.colorType = 6;
    rgba.gamma = g;
    rgba.samples = {10, 128, 250, 255, 60, 0, 255, 77};
    TBitmap bitmap = assigned(rgba);
    const uint8_t a = 77;
    // Correction comes before blending. At 100000, 60 becomes 132 and then 40 under alpha 77;
    // blending first would give 18 and then 76. The values 0 and 255 are unchanged by any gamma.
    EXPECT_EQ(row(bitmap, 0),
              (std::vector<uint8_t>{want(10), want(128), want(250), 255,
                                    static_cast<uint8_t>((want(60) * a + 127) / 255), 0,
                                    static_cast<uint8_t>((255 * a + 127) / 255), a}));

    PngSpec pal = palette8({255, 0});
    pal.gamma = g;
    bitmap = assigned(pal);
    EXPECT_EQ(bitmap.Palette[0], (Rgb{want(200), want(100), want(50)}));
    EXPECT_EQ(bitmap.TransparentColor, (Rgb{want(10), want(20), want(30)}));

    PngSpec rgb;
    rgb.gamma = g;
    rgb.samples = {1, 99, 254};
    rgb.trnsColor = std::array<uint16_t, 3>{1, 99, 254};
    bitmap = assigned(rgb);
    EXPECT_EQ(row(bitmap, 0), (std::vector<uint8_t>{want(1), want(99), want(254)}));
    // The transparent colour goes through the same correction, so it still names the pixel.
    EXPECT_EQ(bitmap.TransparentColor, (Rgb{want(1), want(99), want(254)}));
  }
  // The correction at 1.0 actually changes values (else the cases above prove little).
  EXPECT_NE(referenceGamma(128, 100000), 128);
}

TEST(PngAssign, TransparentMarkStaysAcrossAssignmentsOtherPropertiesAreNew) {
  TBitmap bitmap = assigned(palette8({255, 0}));
  ASSERT_TRUE(bitmap.Transparent);
  PngSpec rgb;
  rgb.width = 2;
  rgb.height = 3;
  rgb.samples.assign(18, 40);
  // This picture has no transparent colour of its own, so the mark and the colour 10, 20, 30
  // checked below can only come from the first assignment.
  bitmap = assigned(rgb, std::move(bitmap));
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentColor, (Rgb{10, 20, 30}));
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 3);
  EXPECT_TRUE(bitmap.Palette.empty());

  PngSpec rgba;
  rgba.colorType = 6;
  rgba.samples = {1, 2, 3, 4};
  bitmap = assigned(rgba, std::move(bitmap));
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.AlphaFormat, afDefined);
  // An empty list keeps the palette and sets no mark; Transparent is still true from the first
  // assignment, while AlphaFormat goes back to afIgnored.
  bitmap = assigned(palette8({}), std::move(bitmap));
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.AlphaFormat, afIgnored);
  EXPECT_EQ(bitmap.Palette.size(), 4u);
}

TEST(PngAssign, InterlacedImagesReadLikePlainOnes) {
  for (uint8_t depth : {1, 2, 8, 16}) {
    SCOPED_TRACE(static_cast<int>(depth));
    PngSpec s;
    // Neither side is a multiple of the 8 x 8 interlace pattern, so the passes have uneven sizes,
    // and at depth 1 each pass's rows end inside a byte.
    s.width = 13;
    s.height = 11;
    s.colorType = 0;
    s.bitDepth = depth;
    const uint32_t levels = depth == 16 ? 65536 : 1u << depth;
    // The product wraps at 32 bits, which is well defined for unsigned values. Without the shift,
    // the remainder would keep only the lowest bits, and at depth 1 the samples would simply
    // alternate 0, 1.
    for (uint32_t i = 0; i < s.width * s.height; ++i)
      s.samples.push_back(static_cast<uint16_t>((i * 2654435761u >> 7) % levels));
    PngPixels plain = load(s);
    s.interlaced = true;
    PngPixels interlaced = load(s);
    EXPECT_EQ(interlaced.samples, plain.samples);
    // Checked before the loop, which indexes s.samples by the same i.
    ASSERT_EQ(plain.samples.size(), size_t{13} * 11);
    for (size_t i = 0; i < plain.samples.size(); ++i) {
      // The reader gives one byte a sample and does not stretch low depths: a two-bit 3 stays 3.
      // Only 16-bit samples change, to their high byte.
      uint16_t want = depth == 16 ? static_cast<uint16_t>(s.samples[i] >> 8) : s.samples[i];
      ASSERT_EQ(plain.samples[i], want) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace kestrum
