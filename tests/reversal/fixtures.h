// Fixtures of the reversal tests: source GIFs made with the writer, and an independent reader
// (giflib) that composes every frame of a file as a viewer shows it.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/bitmap.h"
#include "common/color.h"
#include "encode/gif_writer.h"
#include "giflib_reader.h"
#include "test_support.h"

namespace kestrum::test {

// The colour that marks frame k of the sources made here.
inline Rgb markColor(int k) {
  return {static_cast<uint8_t>(10 + k * 17), static_cast<uint8_t>(250 - k * 13),
          static_cast<uint8_t>(40 + k * 5)};
}

// Frame k: an 8-bit bitmap in four colours, mostly markColor(k). With transparent set, the
// first column holds palette entry 0 and is marked transparent.
inline TBitmap markedFrame(int widthPx, int heightPx, int k, bool transparent = false) {
  TBitmap bitmap;
  bitmap.Reset(pf8bit, widthPx, heightPx);
  bitmap.Palette = {{255, 0, 255}, markColor(k), {255, 255, 255}, {0, 0, 0}};
  for (int y = 0; y < heightPx; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < widthPx; ++x)
      row[x] = transparent && x == 0 ? 0 : static_cast<uint8_t>(1 + ((x + y + k) % 7 == 0) * 2);
  }
  if (transparent) {
    bitmap.Transparent = true;
    bitmap.TransparentColor = bitmap.Palette[0];
  }
  return bitmap;
}

// An 8-bit bitmap of 256 distinct colours (seed picks the set). With transparentLeftHalf, the
// left half is palette entry 0, marked transparent, so that the frame below shows through:
// composed, two such frames hold more than 256 colours.
inline TBitmap richFrame(int widthPx, int heightPx, int seed, bool transparentLeftHalf) {
  TBitmap bitmap;
  bitmap.Reset(pf8bit, widthPx, heightPx);
  bitmap.Palette.resize(256);
  for (int i = 0; i < 256; ++i) {
    bitmap.Palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i),
                                              static_cast<uint8_t>((i * 7 + seed * 50) & 255),
                                              static_cast<uint8_t>(255 - i / 2 - seed * 3)};
  }
  for (int y = 0; y < heightPx; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < widthPx; ++x) {
      bool clear = transparentLeftHalf && x < widthPx / 2;
      row[x] = clear ? 0 : static_cast<uint8_t>(1 + (x * 31 + y * 17 + seed) % 255);
    }
  }
  if (transparentLeftHalf) {
    bitmap.Transparent = true;
    bitmap.TransparentColor = bitmap.Palette[0];
  }
  return bitmap;
}

// Diagonal stripes of 16 colours that move a few pixels a frame: every frame changes all over
// yet keeps most pixels, so the optimiser codes each frame both ways (with a helper thread, if
// it gets one).
inline std::vector<TBitmap> stripeFrames(int sidePx, int count) {
  std::vector<TBitmap> frames;
  for (int k = 0; k < count; ++k) {
    TBitmap bitmap;
    bitmap.Reset(pf8bit, sidePx, sidePx);
    bitmap.Palette.resize(16);
    for (int i = 0; i < 16; ++i)
      bitmap.Palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(16 * i), 80, 200};
    for (int y = 0; y < sidePx; ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < sidePx; ++x)
        row[x] = static_cast<uint8_t>((x + y + 3 * k) / 8 % 16);
    }
    frames.push_back(std::move(bitmap));
  }
  return frames;
}

// Writes frames as a GIF file, with the given delays (hundredths of a second) when not empty.
inline void writeGif(const std::string& path,
                     const std::vector<TBitmap>& frames,
                     const std::vector<uint16_t>& delaysCs = {}) {
  TGIFImage image;
  for (size_t i = 0; i < frames.size(); ++i) {
    TGIFFrame& frame = image.Add(frames[i]);
    if (i < delaysCs.size())
      frame.DelayCs = delaysCs[i];
  }
  image.SaveToFile(path);
}

// One image of a GIF written byte by byte (rawGif): where it lies, its own colour table (2 to
// 256 entries, a power of two), its pixels and its graphic control data.
struct RawImage {
  int left = 0;
  int top = 0;
  int widthPx = 0;
  int heightPx = 0;
  std::vector<Rgb> palette;
  std::vector<uint8_t> indices;
  int disposal = 0;
  int transparentIndex = -1;
  int delayCs = 0;
};

// A GIF file with a local colour table per image. The LZW data is stored without compression:
// a Clear code before the table would need wider codes.
inline std::vector<uint8_t> rawGif(int screenWidthPx,
                                   int screenHeightPx,
                                   const std::vector<RawImage>& images) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    out.push_back(static_cast<uint8_t>(v & 255));
    out.push_back(static_cast<uint8_t>((v >> 8) & 255));
  };
  put16(screenWidthPx);
  put16(screenHeightPx);
  out.insert(out.end(), {0x00, 0x00, 0x00});
  for (const RawImage& image : images) {
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<uint8_t>((image.disposal << 2) | (image.transparentIndex >= 0)));
    put16(image.delayCs);
    out.push_back(static_cast<uint8_t>(image.transparentIndex >= 0 ? image.transparentIndex : 0));
    out.push_back(0);
    out.push_back(0x2C);
    put16(image.left);
    put16(image.top);
    put16(image.widthPx);
    put16(image.heightPx);
    int tableBits = 1;
    while ((1u << tableBits) < image.palette.size())
      ++tableBits;
    out.push_back(static_cast<uint8_t>(0x80 | (tableBits - 1)));
    for (size_t i = 0; i < (1u << tableBits); ++i) {
      Rgb c = i < image.palette.size() ? image.palette[i] : Rgb{};
      out.insert(out.end(), {c.r, c.g, c.b});
    }
    const int minCodeSize = tableBits < 2 ? 2 : tableBits;
    const int clear = 1 << minCodeSize;
    const int width = minCodeSize + 1;
    const size_t runBeforeClear = static_cast<size_t>(clear - 2);
    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int bitCount = 0;
    auto emit = [&](int code) {
      bits |= static_cast<uint32_t>(code) << bitCount;
      bitCount += width;
      while (bitCount >= 8) {
        data.push_back(static_cast<uint8_t>(bits & 255));
        bits >>= 8;
        bitCount -= 8;
      }
    };
    for (size_t i = 0; i < image.indices.size(); ++i) {
      if (i % runBeforeClear == 0)
        emit(clear);
      emit(image.indices[i]);
    }
    emit(clear + 1);
    if (bitCount > 0)
      data.push_back(static_cast<uint8_t>(bits & 255));
    out.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), data.begin() + static_cast<long>(at),
                 data.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A source whose second frame gains transparent pixels (the first is cleared to the
// background): the reused frame bitmap of the reversal keeps its transparent mark from one
// frame to the next.
inline std::vector<uint8_t> clearingGif() {
  RawImage first{0,
                 0,
                 4,
                 2,
                 {{200, 10, 10}, {10, 200, 10}, {0, 0, 0}, {255, 0, 255}},
                 {0, 1, 2, 3, 3, 2, 1, 0},
                 2,
                 -1,
                 5};
  RawImage second{2, 0, 2, 2, {{10, 10, 200}, {90, 90, 90}}, {0, 1, 1, 0}, 0, -1, 7};
  RawImage third{3, 0, 1, 1, {{0, 0, 0}, {255, 255, 0}}, {1}, 0, -1, 9};
  return rawGif(4, 2, {first, second, third});
}

// Opaque sources for the export's fidelity: no pixel of any of them is ever transparent, so
// their output must name no transparent colour.
//   two colours a frame, two frames
inline std::vector<uint8_t> opaqueTwoColourGif() {
  RawImage first{0, 0, 4, 2, {{200, 10, 10}, {10, 200, 10}}, {0, 1, 1, 0, 1, 0, 0, 1}, 0, -1, 0};
  RawImage second{0, 0, 4, 2, {{0, 0, 0}, {255, 255, 255}}, {1, 1, 0, 0, 0, 1, 1, 1}, 0, -1, 0};
  return rawGif(4, 2, {first, second});
}
//   exactly 256 colours a frame, two frames (16 x 16, every entry used once)
inline std::vector<uint8_t> opaque256ColourGif() {
  std::vector<RawImage> images;
  for (int k = 0; k < 2; ++k) {
    RawImage image{0, 0, 16, 16, {}, {}, 0, -1, 0};
    for (int i = 0; i < 256; ++i) {
      image.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(k * 90 + i / 3),
                               static_cast<uint8_t>(255 - i)});
      image.indices.push_back(static_cast<uint8_t>((i * 7 + k) % 256));
    }
    images.push_back(image);
  }
  return rawGif(16, 16, images);
}
// The 64 x 64 picture of nearBlackRichGif's first image: mostly near-black ((1, 0, 0),
// (0, 1, 0), (0, 0, 1), never (0, 0, 0)) with 253 bright colours in its first 253 pixels.
inline RawImage nearBlackImage(int disposal) {
  RawImage image{0, 0, 64, 64, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, disposal, -1, 0};
  for (int i = 3; i < 256; ++i)
    image.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 200});
  for (int p = 0; p < 64 * 64; ++p)
    image.indices.push_back(static_cast<uint8_t>(p < 253 ? 3 + p : p % 3));
  return image;
}
// A 16 x 16 square at 40, 40 of 256 colours that the near-black picture does not have.
inline RawImage richSquare(int disposal) {
  RawImage image{40, 40, 16, 16, {}, {}, disposal, -1, 0};
  for (int i = 0; i < 256; ++i) {
    image.palette.push_back({static_cast<uint8_t>(i), 120, static_cast<uint8_t>(i / 2 + 60)});
    image.indices.push_back(static_cast<uint8_t>(i));
  }
  return image;
}
//   the near-black picture, then the square over it: composed, the second frame has more than
//   256 colours and is quantised, and the octree's leaf for the near-black pixels averages to
//   (0, 0, 0), a colour no pixel has.
inline std::vector<uint8_t> nearBlackRichGif() {
  return rawGif(64, 64, {nearBlackImage(0), richSquare(0)});
}

// A source that sets the transparent mark and is quantised after it. The square of
// nearBlackRichGif is cleared after it is shown, and a third image paints two pixels grey, so
// the last frame is transparent where the square was and still fits 256 colours. Reversed, it
// comes first and sets the mark (transparent black is free); the quantised frame follows.
inline std::vector<uint8_t> markThenRichGif() {
  RawImage grey{0, 0, 2, 1, {{50, 50, 50}, {60, 60, 60}}, {0, 0}, 0, -1, 0};
  return rawGif(64, 64, {nearBlackImage(1), richSquare(2), grey});
}

// A GIF as giflib reads it: every frame composed onto the logical screen (transparent at
// start; disposal 2 clears the frame's rectangle, 3 restores what was before it).
struct DecodedGif {
  int widthPx = 0;
  int heightPx = 0;
  std::vector<std::vector<Rgba>> frames;
  std::vector<int> delaysCs;
  int loopCount = -1;  // NETSCAPE2.0 loop count, -1 when there is none
  bool loopOnFirstFrame = false;
};

inline bool decodeWithGiflib(const std::string& path, DecodedGif* out, std::string* error) {
  GiflibFile file = readFileWithGiflib(path);
  if (!file.ok) {
    *error = file.error;
    return false;
  }
  out->widthPx = file.screenWidth;
  out->heightPx = file.screenHeight;
  std::vector<Rgba> canvas(static_cast<size_t>(file.screenWidth) *
                           static_cast<size_t>(file.screenHeight));
  for (size_t i = 0; i < file.images.size(); ++i) {
    const GiflibImage& image = file.images[i];
    if (image.hasLoopBlock) {
      out->loopCount = image.loopCount;
      out->loopOnFirstFrame = i == 0;
    }
    std::vector<Rgba> before = canvas;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int cx = image.left + x, cy = image.top + y;
        if (cx >= file.screenWidth || cy >= file.screenHeight)
          continue;
        int index = image.indices[static_cast<size_t>(y * image.width + x)];
        if (index == image.transparentIndex || index >= static_cast<int>(image.colorMap.size()))
          continue;
        const Rgb& c = image.colorMap[static_cast<size_t>(index)];
        canvas[static_cast<size_t>(cy * file.screenWidth + cx)] = {c.r, c.g, c.b, 255};
      }
    }
    out->frames.push_back(canvas);
    out->delaysCs.push_back(image.delayCs);
    if (image.disposal == DISPOSE_BACKGROUND) {
      for (int y = image.top; y < image.top + image.height && y < file.screenHeight; ++y)
        for (int x = image.left; x < image.left + image.width && x < file.screenWidth; ++x)
          canvas[static_cast<size_t>(y * file.screenWidth + x)] = {};
    } else if (image.disposal == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  return true;
}

inline DecodedGif decodeOrFail(const std::string& path) {
  DecodedGif decoded;
  std::string error;
  EXPECT_TRUE(decodeWithGiflib(path, &decoded, &error)) << path << ": " << error;
  return decoded;
}

// Transparent pixels compare equal whatever colour they carry.
inline bool samePixels(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].a == 0 && b[i].a == 0)
      continue;
    if (!(a[i] == b[i]))
      return false;
  }
  return true;
}

// Checks that output holds the frames of source from the last to the first, pixel for pixel.
inline void expectReversed(const std::string& source, const std::string& output) {
  DecodedGif in = decodeOrFail(source);
  DecodedGif out = decodeOrFail(output);
  ASSERT_EQ(out.frames.size(), in.frames.size())
      << "have " << out.frames.size() << " frames, want " << in.frames.size();
  ASSERT_EQ(out.widthPx, in.widthPx);
  ASSERT_EQ(out.heightPx, in.heightPx);
  const size_t n = in.frames.size();
  for (size_t k = 0; k < n; ++k) {
    EXPECT_TRUE(samePixels(out.frames[k], in.frames[n - 1 - k]))
        << "output frame " << k << " is not source frame " << n - 1 - k;
  }
}

}  // namespace kestrum::test
