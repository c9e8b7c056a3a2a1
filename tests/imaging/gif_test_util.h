// Builders shared by the writer's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/bitmap.h"
#include "common/color.h"

namespace kestrum::test {

// A pf1bit, pf4bit or pf8bit bitmap with the given palette and one index per pixel.
inline TBitmap indexedBitmap(TPixelFormat format,
                             int widthPx,
                             int heightPx,
                             std::vector<Rgb> palette,
                             const std::vector<uint8_t>& indices) {
  TBitmap bitmap;
  bitmap.Reset(format, widthPx, heightPx);
  bitmap.Palette = std::move(palette);
  for (int y = 0; y < heightPx; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < widthPx; ++x) {
      const uint8_t v = indices[static_cast<size_t>(y * widthPx + x)];
      const size_t ux = static_cast<size_t>(x);
      if (format == pf1bit)
        row[ux / 8] = static_cast<uint8_t>(row[ux / 8] | (v & 1) << (7 - ux % 8));
      else if (format == pf4bit)
        row[ux / 2] = static_cast<uint8_t>(row[ux / 2] | (ux % 2 == 0 ? (v & 15) << 4 : v & 15));
      else
        row[ux] = v;
    }
  }
  return bitmap;
}

// A pf24bit bitmap from one colour per pixel.
inline TBitmap rgbBitmap(int widthPx, int heightPx, const std::vector<Rgb>& pixels) {
  TBitmap bitmap;
  bitmap.Reset(pf24bit, widthPx, heightPx);
  for (int y = 0; y < heightPx; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < widthPx; ++x) {
      const Rgb& c = pixels[static_cast<size_t>(y * widthPx + x)];
      row[3 * x] = c.r;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.b;
    }
  }
  return bitmap;
}

// Packs (code, width in bits) pairs least significant bit first and frames the bytes as data
// sub-blocks with their terminator: the expected image data of a hand-coded frame.
inline std::vector<uint8_t> packCodes(std::initializer_list<std::pair<unsigned, unsigned>> codes) {
  std::vector<uint8_t> raw;
  uint32_t acc = 0;
  unsigned bits = 0;
  for (const auto& [code, width] : codes) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      raw.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0)
    raw.push_back(static_cast<uint8_t>(acc));
  std::vector<uint8_t> blocks;
  for (size_t at = 0; at < raw.size(); at += 255) {
    const size_t n = std::min<size_t>(255, raw.size() - at);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                  raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  blocks.push_back(0);
  return blocks;
}

inline void append(std::vector<uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes)
    out.push_back(static_cast<uint8_t>(b));
}
inline void append(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}
inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace kestrum::test
