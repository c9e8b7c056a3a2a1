// TBitmap::Assign from a loaded PNG: the frame bitmap that the GIF writer receives. The
// pixel format, palette, alpha mode and transparent mark follow from the PNG's colour type,
// bit depth and tRNS chunk; colours pass through the PNG's gamma.
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "common/bitmap.h"
#include "common/checked_size.h"
#include "png/picture.h"

namespace kestrum {

namespace {

using Lut = std::array<uint8_t, 256>;

// The gAMA chunk's correction as a table: v -> 255 * (v / 255) ^ (100000 / (2.2 * g)),
// rounded to the nearest integer, halves to even. 45455 (the usual 1 / 2.2), a missing chunk
// and the invalid value 0 leave every value as it is.
Lut gammaTable(const std::optional<uint32_t>& gamma) {
  Lut lut;
  for (int v = 0; v < 256; ++v)
    lut[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  if (!gamma || *gamma == 45455 || *gamma == 0)
    return lut;
  const double exponent = 100000.0 / (2.2 * static_cast<double>(*gamma));
  for (int v = 0; v < 256; ++v) {
    double x = 255.0 * std::pow(v / 255.0, exponent);
    double whole = std::floor(x);
    double fraction = x - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
      whole += 1.0;
    if (whole > 255.0)
      whole = 255.0;
    lut[static_cast<size_t>(v)] = static_cast<uint8_t>(whole);
  }
  return lut;
}

Rgb corrected(const Lut& lut, Rgb c) {
  return {lut[c.r], lut[c.g], lut[c.b]};
}

TPixelFormat paletteFormatFor(uint8_t bitDepth) {
  return bitDepth == 1 ? pf1bit : bitDepth == 8 ? pf8bit : pf4bit;
}

// Writes one index per pixel into a pf1bit, pf4bit or pf8bit bitmap.
void storeIndices(TBitmap& bitmap, const uint8_t* indices) {
  const int width = bitmap.Width();
  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* in = indices + static_cast<size_t>(y) * w;
    switch (bitmap.PixelFormat()) {
      case pf8bit:
        std::memcpy(row, in, w);
        break;
      case pf4bit:
        for (size_t x = 0; x < w; ++x) {
          unsigned shift = (x & 1) ? 0u : 4u;
          row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((in[x] & 0x0Fu) << shift));
        }
        break;
      default:
        for (size_t x = 0; x < w; ++x) {
          unsigned shift = 7u - static_cast<unsigned>(x & 7);
          row[x / 8] = static_cast<uint8_t>(row[x / 8] | ((in[x] & 1u) << shift));
        }
        break;
    }
  }
}

}  // namespace

void TBitmap::Assign(const TPngImage& image) {
  const PngPixels& png = image.pixels();
  const uint8_t channels = png.channels();
  size_t pixelCount = 0;
  size_t sampleCount = 0;
  if (png.widthPx > INT_MAX || png.heightPx > INT_MAX ||
      !mulSizes(size_t{png.widthPx}, size_t{png.heightPx}, &pixelCount) ||
      !mulSizes(pixelCount, size_t{channels}, &sampleCount) || png.samples.size() != sampleCount) {
    throw std::bad_alloc();  // not a picture any reader here produces
  }
  const int width = static_cast<int>(png.widthPx);
  const int height = static_cast<int>(png.heightPx);
  const Lut lut = gammaTable(png.gamma);
  const uint8_t* in = png.samples.data();

  switch (png.colorType) {
    case 6:
    case 4: {
      // Blended over black: colour channels hold colour times alpha.
      Reset(pf32bit, width, height);
      Palette.clear();
      AlphaFormat = afDefined;
      const bool rgba = png.colorType == 6;
      for (int y = 0; y < height; ++y) {
        uint8_t* out = ScanLine(y);
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
          const uint8_t a = in[channels - 1];
          if (a == 0)
            continue;
          const uint8_t r = lut[in[0]];
          const uint8_t g = rgba ? lut[in[1]] : r;
          const uint8_t b = rgba ? lut[in[2]] : r;
          if (a == 255) {
            out[0] = r;
            out[1] = g;
            out[2] = b;
          } else {
            out[0] = static_cast<uint8_t>((r * a + 127) / 255);
            out[1] = static_cast<uint8_t>((g * a + 127) / 255);
            out[2] = static_cast<uint8_t>((b * a + 127) / 255);
          }
          out[3] = a;
        }
      }
      return;
    }
    case 3: {
      int belowOpaque = 0;
      for (uint8_t t : png.trnsAlpha)
        belowOpaque += t < 255 ? 1 : 0;
      if (png.trnsAlpha.empty() || belowOpaque == 1) {
        Reset(paletteFormatFor(png.bitDepth), width, height);
        AlphaFormat = afIgnored;
        Palette.resize(png.palette.size());
        for (size_t i = 0; i < png.palette.size(); ++i)
          Palette[i] = corrected(lut, png.palette[i]);
        storeIndices(*this, in);
        if (belowOpaque == 1) {
          Transparent = true;
          TransparentColor = Rgb{};
          for (size_t i = 0; i < png.trnsAlpha.size() && i < Palette.size(); ++i) {
            if (png.trnsAlpha[i] == 0) {
              TransparentColor = Palette[i];
              break;
            }
          }
        }
        return;
      }
      // Several see-through entries, or a tRNS chunk with none: each colour is scaled by its
      // entry's alpha; the alpha channel itself stays 0.
      std::array<Rgb, 256> scaled{};
      for (size_t i = 0; i < png.palette.size() && i < scaled.size(); ++i) {
        const unsigned t = i < png.trnsAlpha.size() ? png.trnsAlpha[i] : 255u;
        const Rgb c = corrected(lut, png.palette[i]);
        scaled[i] = {static_cast<uint8_t>((c.r * t + 255) / 256),
                     static_cast<uint8_t>((c.g * t + 255) / 256),
                     static_cast<uint8_t>((c.b * t + 255) / 256)};
      }
      Reset(pf32bit, width, height);
      Palette.clear();
      AlphaFormat = afDefined;
      for (int y = 0; y < height; ++y) {
        uint8_t* out = ScanLine(y);
        for (int x = 0; x < width; ++x, ++in, out += 4) {
          const Rgb& c = scaled[*in];
          out[0] = c.r;
          out[1] = c.g;
          out[2] = c.b;
        }
      }
      return;
    }
    default:
      break;
  }

  // Grey and RGB.
  AlphaFormat = afIgnored;
  if (png.colorType == 0 && png.bitDepth < 8) {
    // Grey of depth 1 is a two-colour bitmap, of depths 2 and 4 a sixteen-colour one; a
    // 2-bit level l is the 4-bit grey 5 * l (85 = 5 * 17).
    const int levels = png.bitDepth == 1 ? 2 : 16;
    const int step = 255 / (levels - 1);
    const unsigned toIndex = png.bitDepth == 2 ? 5u : 1u;
    Reset(png.bitDepth == 1 ? pf1bit : pf4bit, width, height);
    Palette.resize(static_cast<size_t>(levels));
    for (int i = 0; i < levels; ++i) {
      const uint8_t grey = lut[static_cast<size_t>(i * step)];
      Palette[static_cast<size_t>(i)] = {grey, grey, grey};
    }
    if (toIndex == 1) {
      storeIndices(*this, in);
    } else {
      std::vector<uint8_t> indices(pixelCount);
      for (size_t i = 0; i < pixelCount; ++i)
        indices[i] = static_cast<uint8_t>((in[i] & 3u) * toIndex);
      storeIndices(*this, indices.data());
    }
    if (png.trnsColor) {
      const unsigned maxLevel = (1u << png.bitDepth) - 1;
      const unsigned level = png.trnsColor->r > maxLevel ? maxLevel : png.trnsColor->r;
      const uint8_t grey = lut[level * 255u / maxLevel];
      Transparent = true;
      TransparentColor = {grey, grey, grey};
    }
    return;
  }

  Reset(pf24bit, width, height);
  Palette.clear();
  bool plain = true;
  for (int v = 0; v < 256 && plain; ++v)
    plain = lut[static_cast<size_t>(v)] == v;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = ScanLine(y);
    if (png.colorType == 2) {
      if (plain) {
        std::memcpy(out, in, rowBytes);
        in += rowBytes;
      } else {
        for (size_t x = 0; x < rowBytes; ++x)
          *out++ = lut[*in++];
      }
    } else {
      for (int x = 0; x < width; ++x, out += 3) {
        const uint8_t grey = lut[*in++];
        out[0] = out[1] = out[2] = grey;
      }
    }
  }
  if (png.trnsColor) {
    Transparent = true;
    TransparentColor = corrected(lut, *png.trnsColor);
  }
}

}  // namespace kestrum
