// The whole frame hand-off: a GIF whose frames fit 256 colours, composed by GifSource,
// exported and written as PNG, loaded by the picture loader and assigned to a bitmap, gives
// back every composed pixel exactly, with transparency kept and with it flattened; and the GIF
// writer's frame made from that bitmap has those pixels too.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bitmap.h"
#include "compose/gif_source.h"
#include "encode/gif_writer.h"
#include "png/frame_export.h"
#include "png/picture.h"
#include "test_support.h"

namespace kestrum {
namespace {

struct GifImage {
  int left, top, width, height;
  int disposal;          // 0 to 3
  int transparentIndex;  // -1: none
  std::vector<uint8_t> indices;
};

int appendBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A GIF89a with a global table of 256 colours: entry i = (i, 255 - i, i * 7 % 256), none
// black, or with `darkFirst` entry 0 black and entry 1 (1, 0, 0), the colours the export
// gives a transparent entry first.
std::vector<uint8_t> makeGif(int width,
                             int height,
                             const std::vector<GifImage>& images,
                             bool darkFirst = false) {
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, appendBytes, &error);
  EXPECT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  std::vector<GifColorType> colors(256);
  for (int i = 0; i < 256; ++i) {
    colors[static_cast<size_t>(i)] = {static_cast<GifByteType>(i),
                                      static_cast<GifByteType>(255 - i),
                                      static_cast<GifByteType>(i * 7 % 256)};
  }
  if (darkFirst) {
    colors[0] = {0, 0, 0};
    colors[1] = {1, 0, 0};
  }
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
  for (const GifImage& image : images) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = image.disposal;
    gcb.TransparentColor = image.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    EXPECT_EQ(
        EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false, nullptr),
        GIF_OK);
    std::vector<GifPixelType> line(static_cast<size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x)
        line[static_cast<size_t>(x)] = image.indices[static_cast<size_t>(y * image.width + x)];
      EXPECT_EQ(EGifPutLine(gif, line.data(), image.width), GIF_OK);
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return bytes;
}

GifImage filled(int left,
                int top,
                int width,
                int height,
                int disposal,
                int transparentIndex,
                uint32_t seed,
                int colors,
                int clearEvery = 0) {
  GifImage image{left, top, width, height, disposal, transparentIndex, {}};
  for (int i = 0; i < width * height; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint8_t index = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colors));
    if (clearEvery > 0 && i % clearEvery == 0)
      index = static_cast<uint8_t>(transparentIndex);
    else if (index == transparentIndex)
      index = static_cast<uint8_t>((index + 1) % colors);
    image.indices.push_back(index);
  }
  return image;
}

// Reverses the frames through the temporary PNG, as a reversal does, and checks each.
void expectEveryFrameExact(const std::vector<uint8_t>& gifBytes, bool wantKept) {
  Error error;
  std::unique_ptr<GifSource> source = test::loadGif(gifBytes, &error);
  ASSERT_NE(source, nullptr) << error.message;
  ASSERT_EQ(source->keepsTransparency(), wantKept);
  const int width = source->widthPx();
  const int height = source->heightPx();
  test::TempDir dir;
  const std::string path = dir.file("temp.png");
  TPicture picture;
  TBitmap bitmap;  // one bitmap for every frame, as in a reversal
  FrameExporter exporter(source->keepsTransparency());
  bool sawTransparent = false;
  for (uint32_t i = source->frameCount(); i-- > 0;) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const Rgba* composed = source->composeFrame(i);
    ASSERT_NE(composed, nullptr);
    const std::vector<Rgba> frame(composed, composed + static_cast<size_t>(width * height));
    writePngFile(path, exporter.exportFrame(frame.data(), width, height));
    picture.LoadFromFile(path);
    bitmap.Assign(*picture.Graphic());
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    // The index the writer makes transparent: the last entry of the transparent colour.
    int transparentIndex = -1;
    if (bitmap.Transparent) {
      for (size_t k = bitmap.Palette.size(); k-- > 0;) {
        if (bitmap.Palette[k] == bitmap.TransparentColor) {
          transparentIndex = static_cast<int>(k);
          break;
        }
      }
    }
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgba& want = frame[static_cast<size_t>(y * width + x)];
        const uint8_t index = bitmap.ScanLine(y)[x];
        const bool clear = index == transparentIndex;
        bool same = false;
        if (want.a == 0 && wantKept) {
          same = clear;
          sawTransparent = true;
        } else {
          const Rgb wantRgb = want.a == 0 ? Rgb{} : Rgb{want.r, want.g, want.b};
          same = !clear && bitmap.Palette.at(index) == wantRgb;
        }
        if (!same && ++mismatches <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " differs";
      }
    }
    ASSERT_EQ(mismatches, 0);

    // And the writer keeps it: the frame it makes from the bitmap has the same colours, with
    // the transparent pixels (and only they) on its transparent index.
    std::unique_ptr<TGIFFrame> written = TGIFImage::ConvertFrame(bitmap);
    const std::vector<uint8_t> indices = written->Indices();
    const std::vector<Rgb>& colors = written->ColorMap();
    const int writtenClear = written->TransparentIndex();
    ASSERT_EQ(indices.size(), frame.size());
    for (size_t k = 0; k < frame.size(); ++k) {
      const Rgba& want = frame[k];
      if (want.a == 0 && wantKept) {
        ASSERT_EQ(indices[k], writtenClear) << "pixel " << k;
      } else {
        ASSERT_NE(indices[k], writtenClear) << "pixel " << k;
        const Rgb wantRgb = want.a == 0 ? Rgb{} : Rgb{want.r, want.g, want.b};
        ASSERT_EQ(colors.at(indices[k]), wantRgb) << "pixel " << k;
      }
    }
  }
  EXPECT_EQ(sawTransparent, wantKept);
}

TEST(PngGifRoundTrip, TransparencyKeptEveryComposedPixelComesBack) {
  // Frame 0 covers the screen with holes (index 255 transparent); later frames only paint
  // over pixels that are already opaque, so no pixel turns transparent in reverse order and
  // transparency is kept. No table entry is black; 200 colours are used.
  const int width = 48;
  const int height = 32;
  GifImage first = filled(0, 0, width, height, 1, 255, 1, 200, 5);
  std::vector<GifImage> images = {first};
  // Paint only where frame 0 was opaque: transparent index elsewhere.
  for (int f = 1; f < 4; ++f) {
    GifImage image = filled(f * 4, f * 3, 20, 12, 1, 255, static_cast<uint32_t>(f * 77), 200);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int sx = image.left + x;
        const int sy = image.top + y;
        if (first.indices[static_cast<size_t>(sy * width + sx)] == 255)
          image.indices[static_cast<size_t>(y * image.width + x)] = 255;
      }
    }
    images.push_back(image);
  }
  expectEveryFrameExact(makeGif(width, height, images), true);
}

TEST(PngGifRoundTrip, TransparencyFlattenedEveryComposedPixelComesBack) {
  // Frame 0 leaves most of the screen transparent and frame 1 covers it: in reverse order
  // those pixels would go from opaque to transparent, so transparency is flattened onto black.
  // Frame 2 clears a rectangle after it is shown (disposal 2), frame 3 restores (disposal 3).
  const int width = 40;
  const int height = 30;
  const std::vector<GifImage> images = {
      filled(5, 5, 10, 10, 1, -1, 3, 250), filled(0, 0, width, height, 1, 7, 4, 250, 11),
      filled(8, 6, 12, 9, 2, -1, 5, 250),  filled(20, 10, 15, 15, 3, 9, 6, 250, 4),
      filled(2, 2, 6, 6, 0, -1, 7, 250),
  };
  expectEveryFrameExact(makeGif(width, height, images), false);
}

TEST(PngGifRoundTrip, OpaqueFrameAfterATransparentOneKeepsItsColours) {
  // Frame 0 covers the screen and is cleared after it is shown; frame 1 draws a rectangle, so
  // it is transparent around it. In reverse order frame 1 comes first (transparent, with black
  // among its opaque colours, so its transparent entry gets (1, 0, 0)), then frame 0, opaque
  // and full of (1, 0, 0). The reused bitmap still carries frame 1's transparent mark; frame
  // 0's pixels of that colour must stay opaque.
  const int width = 24;
  const int height = 16;
  GifImage first = filled(0, 0, width, height, 2, -1, 8, 30);
  for (size_t k = 0; k < first.indices.size(); k += 2)
    first.indices[k] = 1;
  GifImage second = filled(4, 4, 10, 6, 1, -1, 9, 30);
  for (uint8_t& index : second.indices)
    index = index == 1 ? 0 : index;
  second.indices[0] = 0;
  expectEveryFrameExact(makeGif(width, height, {first, second}, true), true);
}

}  // namespace
}  // namespace kestrum
