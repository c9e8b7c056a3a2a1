// Floyd-Steinberg dithering of a direct-colour bitmap onto a palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bitmap.h"
#include "common/color.h"

namespace kestrum {

// Maps every pixel onto `palette` (1 to 256 entries), writing widthPx x heightPx indices row by
// row into `indices`. Rows alternate direction, starting left to right; errors are kept in
// sixteenths and spread 7/16 to the next pixel and 3/16, 5/16, 1/16 to the next row's columns
// one behind, own and one ahead.
void ditherFloydSteinberg(const DirectColourRows& pixels,
                          const std::vector<Rgb>& palette,
                          uint8_t* indices);
// The same for a pf24bit or pf32bit bitmap (alpha ignored).
inline void ditherFloydSteinberg(const TBitmap& bitmap,
                                 const std::vector<Rgb>& palette,
                                 uint8_t* indices) {
  ditherFloydSteinberg(bitmap.DirectRows(), palette, indices);
}

}  // namespace kestrum
