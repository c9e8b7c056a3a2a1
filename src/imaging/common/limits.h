// The sizes the program accepts, in one place: what the GIF format can say, and how much of a
// file we agree to read. Each is checked before anything of that size is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/exception.h"

namespace kestrum {

// Largest left + width and top + height a GIF frame may have: the format's 16-bit fields.
inline constexpr int kMaxGifSidePx = 65535;
// Most entries of a colour table: a GIF's, and a PNG's palette.
inline constexpr size_t kMaxPaletteEntries = 256;

// What a GIF being read may hold: its logical screen in pixels, its size, its images, and what
// one source may keep beyond its file bytes, index and working canvas (the checkpoint canvases
// and the undo log that make handing frames out backwards cheap).
inline constexpr uint64_t kMaxCanvasPixels = 89'478'485;
inline constexpr uint64_t kMaxGifFileBytes = 256ull << 20;
inline constexpr uint32_t kMaxFrames = 1u << 20;
inline constexpr uint64_t kMaxSourceBytes = 512ull << 20;

// The one message for a frame the GIF format cannot hold (ErrorCode::InvalidImageSize).
inline constexpr const char* kInvalidImageSize = "Invalid image size";

// Throws kestrum::Exception(InvalidImageSize, kInvalidImageSize) when a frame reaches past
// kMaxGifSidePx to the right (left + width) or below (top + height), and, where the frame must
// hold a pixel (a logical screen), when either side is below 1.
inline void checkGifImageExtent(int64_t right, int64_t bottom, bool mustHoldAPixel = false) {
  if (right > kMaxGifSidePx || bottom > kMaxGifSidePx ||
      (mustHoldAPixel && (right < 1 || bottom < 1)))
    throw Exception(ErrorCode::InvalidImageSize, kInvalidImageSize);
}

}  // namespace kestrum
