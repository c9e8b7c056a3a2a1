// TBitmap: the in-memory picture handed from the frame reader to the GIF writer. It has the
// pixel formats, colour table and transparency marks that the writer distinguishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/color.h"

namespace kestrum {

class TPngImage;

// The pixel formats the frame reader produces. Indexed: pf1bit, pf4bit, pf8bit; every other
// format is direct colour for the writer.
enum TPixelFormat { pf1bit, pf4bit, pf8bit, pf24bit, pf32bit };
enum TAlphaFormat { afIgnored, afDefined };

// Rows of direct-colour pixels as the quantiser and the dithering read them: 3 bytes (R G B) or
// 4 (R G B, then a byte they ignore) a pixel, `bytesPerRow` apart. A pf24bit or pf32bit bitmap
// gives them, and so does a frame handed to the writer without a bitmap.
struct DirectColourRows {
  const uint8_t* data = nullptr;
  size_t bytesPerRow = 0;
  size_t bytesPerPixel = 3;
  int widthPx = 0;
  int heightPx = 0;
  const uint8_t* row(int y) const { return data + static_cast<size_t>(y) * bytesPerRow; }
};

// Largest bitmap we agree to hold, in pixels: 2^31 - 1 bytes of 24-bit rows.
inline constexpr size_t kMaxBitmapPixels = 715'827'882;

class TBitmap {
 public:
  // Row layouts (no padding between rows):
  //   pf1bit   (w + 7) / 8 bytes, leftmost pixel in the most significant bit
  //   pf4bit   (w + 1) / 2 bytes, leftmost pixel in the high half-byte
  //   pf8bit   w bytes, one index each
  //   pf24bit  3w bytes, R G B
  //   pf32bit  4w bytes, R G B A
  int Width() const { return m_widthPx; }
  int Height() const { return m_heightPx; }
  bool Empty() const { return m_widthPx == 0 || m_heightPx == 0; }
  TPixelFormat PixelFormat() const { return m_format; }
  bool IsIndexed() const { return m_format == pf1bit || m_format == pf4bit || m_format == pf8bit; }

  // Sets format and size at once; every pixel becomes 0 (black, index 0, alpha 0).
  // Throws std::bad_alloc when the size is above kMaxBitmapPixels.
  void Reset(TPixelFormat format, int widthPx, int heightPx);

  size_t BytesPerRow() const { return m_bytesPerRow; }
  uint8_t* ScanLine(int y) { return m_pixels.data() + static_cast<size_t>(y) * m_bytesPerRow; }
  const uint8_t* ScanLine(int y) const {
    return m_pixels.data() + static_cast<size_t>(y) * m_bytesPerRow;
  }

  // Converts a loaded PNG as the frame reader defines it (png/bitmap_assign.cpp).
  void Assign(const TPngImage& png);
  // The pixels of a pf24bit or pf32bit bitmap.
  DirectColourRows DirectRows() const {
    return {m_pixels.data(), m_bytesPerRow, m_format == pf32bit ? size_t{4} : size_t{3}, m_widthPx,
            m_heightPx};
  }

  // Colour table of pf1bit, pf4bit and pf8bit bitmaps.
  std::vector<Rgb> Palette;
  // Asks the writer to give TransparentColor a transparent index. Once set it stays set
  // when later pictures are assigned to the same bitmap.
  bool Transparent = false;
  Rgb TransparentColor;
  TAlphaFormat AlphaFormat = afIgnored;

 private:
  TPixelFormat m_format = pf24bit;
  int m_widthPx = 0;
  int m_heightPx = 0;
  size_t m_bytesPerRow = 0;
  std::vector<uint8_t> m_pixels;
};

}  // namespace kestrum
