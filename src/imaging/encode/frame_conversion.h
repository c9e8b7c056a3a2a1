// Turns a bitmap into the pixels of one GIF frame: its own colour table, one index a pixel, and
// the transparent index its transparent colour gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bitmap.h"
#include "common/color.h"

namespace kestrum {

// Largest left + width and top + height a frame may have.
inline constexpr int kMaxGifSidePx = 65535;

struct IndexedFrame {
  int widthPx = 0;
  int heightPx = 0;
  std::vector<Rgb> colorMap;     // 1..256 entries for an indexed bitmap, 256 after quantising
  std::vector<uint8_t> indices;  // widthPx x heightPx, rows top to bottom
  // Some index is at or above colorMap.size() (a 1- or 4-bit bitmap whose colour table is
  // shorter than its pixels need); such a frame cannot be saved.
  bool colorOutOfTable = false;
  int transparentIndex = -1;  // -1: no transparent colour
};

// Converts a non-empty bitmap. Indexed bitmaps keep their colour table and indices; every other
// format is quantised to 256 colours (octree) and dithered (Floyd-Steinberg). Throws
// kestrum::Exception "Invalid image size" for a side above kMaxGifSidePx and "Failed to allocate
// memory for GIF DIB" when memory runs out.
IndexedFrame convertBitmap(const TBitmap& bitmap);

// The 256-entry palette of a direct-colour bitmap: the octree's k colours, then entries k..255
// as copies of entry k - 1 (they never win a nearest-colour search and add no colour).
std::vector<Rgb> quantizeBitmap(const TBitmap& bitmap);

}  // namespace kestrum
