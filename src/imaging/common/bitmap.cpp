// TBitmap storage.
#include "common/bitmap.h"

#include <new>

#include "common/checked_size.h"

namespace kestrum {

namespace {

size_t bytesPerRowFor(TPixelFormat format, size_t widthPx) {
  // Partial bytes round up: 9 pixels take 2 bytes in pf1bit and 5 in pf4bit. The default covers
  // pf24bit.
  switch (format) {
    case pf1bit:
      return (widthPx + 7) / 8;
    case pf4bit:
      return (widthPx + 1) / 2;
    case pf8bit:
      return widthPx;
    case pf32bit:
      return widthPx * 4;
    default:
      return widthPx * 3;
  }
}

}  // namespace

void TBitmap::Reset(TPixelFormat format, int widthPx, int heightPx) {
  if (widthPx < 0 || heightPx < 0)
    throw std::bad_alloc();
  size_t pixels = 0;
  // Checked before any member changes, so a refused size leaves the bitmap as it was. The pixel
  // cap also keeps the byte count below within a 64-bit size_t.
  if (!mulSizes(static_cast<size_t>(widthPx), static_cast<size_t>(heightPx), &pixels) ||
      pixels > kMaxBitmapPixels) {
    throw std::bad_alloc();
  }
  m_format = format;
  m_widthPx = widthPx;
  m_heightPx = heightPx;
  m_bytesPerRow = bytesPerRowFor(format, static_cast<size_t>(widthPx));
  m_pixels.assign(m_bytesPerRow * static_cast<size_t>(heightPx), 0);
}

}  // namespace kestrum
