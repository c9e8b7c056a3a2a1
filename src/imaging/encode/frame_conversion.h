// Turns a frame into the pixels of one GIF frame: its own colour table, one index a pixel, and
// the transparent index the transparent mark gets. A frame comes either as a bitmap (the
// window's path) or as what the frame export made of a composed screen (kestrum-cli), which
// is already indexed or is direct colour still to be quantised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "common/bitmap.h"
#include "common/color.h"
#include "common/limits.h"

namespace kestrum {

struct IndexedFrame {
  int widthPx = 0;
  int heightPx = 0;
  std::vector<Rgb> colorMap;     // 1..256 entries for an indexed frame, 256 after quantising
  std::vector<uint8_t> indices;  // widthPx x heightPx, rows top to bottom
  // Some index is at or above colorMap.size() (a 1- or 4-bit bitmap whose colour table is
  // shorter than its pixels need); such a frame cannot be saved.
  bool colorOutOfTable = false;
  int transparentIndex = -1;  // -1: no transparent colour
};

// A direct-colour frame waiting to be quantised: R G B a pixel, rows top to bottom.
struct DirectFrame {
  int widthPx = 0;
  int heightPx = 0;
  std::vector<uint8_t> rgb;
  TransparentMark mark;
};

// What the sequential part of the pipeline hands on: the rest (quantising, dithering, LZW
// coding) needs nothing of the other frames and may run on any thread.
using PreparedFrame = std::variant<IndexedFrame, DirectFrame>;

// The message of ErrorCode::OutOfMemory when a frame cannot be converted or coded.
inline constexpr const char* kNoMemoryForFrame = "Failed to allocate memory for GIF DIB";

// The last entry of colorMap equal to the mark's colour, or -1 (also when the mark is not set).
int transparentIndexFor(const std::vector<Rgb>& colorMap, const TransparentMark& mark);

// Converts a non-empty bitmap. Indexed bitmaps keep their colour table and indices; every other
// format is quantised to 256 colours (octree) and dithered (Floyd-Steinberg). Throws
// kestrum::Exception InvalidImageSize (kInvalidImageSize) for a side above kMaxGifSidePx and
// OutOfMemory (kNoMemoryForFrame) when memory runs out.
IndexedFrame convertBitmap(const TBitmap& bitmap);
// Finishes a prepared frame: an indexed one is returned as it is, a direct-colour one is
// quantised and dithered as a direct-colour bitmap would be. Same exceptions.
IndexedFrame indexFrame(PreparedFrame&& frame);

// The 256-entry palette of direct-colour pixels: the octree's k colours (at most maxColours),
// then entries k..255 as copies of entry k - 1 (they never win a nearest-colour search and add
// no colour).
std::vector<Rgb> quantizeColours(const DirectColourRows& pixels, int maxColours = 256);
inline std::vector<Rgb> quantizeBitmap(const TBitmap& bitmap) {
  return quantizeColours(bitmap.DirectRows());
}

}  // namespace kestrum
