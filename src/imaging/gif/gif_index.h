// GifIndex: what loading a GIF learns without decoding pixels. The screen size, the global
// colour table, and for every image its rectangle, colour table, control data and where its LZW
// data starts. The pixels themselves are decoded later by the compositor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/exception.h"
#include "common/limits.h"

namespace kestrum {

enum class GifDisposal : uint8_t {
  Keep = 0,        // 0, 1 and the undefined 4-7: leave the image on the canvas
  Background = 2,  // clear the image's rectangle to transparent
  Previous = 3,    // put back the canvas as it was before the image
};

struct GifImageRecord {
  uint32_t paletteOffset = 0;  // byte offset of the local table, or of the global one
  uint32_t dataOffset = 0;     // byte offset of the first LZW sub-block length
  uint16_t leftPx = 0;
  uint16_t topPx = 0;
  uint16_t widthPx = 0;
  uint16_t heightPx = 0;
  uint16_t delayCs = 0;
  uint16_t paletteSize = 0;       // entries; 0 when the image has no colour table at all
  int16_t transparentIndex = -1;  // -1 when none
  GifDisposal disposal = GifDisposal::Keep;
  uint8_t minCodeSize = 0;
  bool interlaced = false;
  bool hasData = false;  // false when the file ends inside the colour table or before the data
};

struct GifIndex {
  uint16_t screenWidthPx = 0;
  uint16_t screenHeightPx = 0;
  std::vector<GifImageRecord> images;
  // True when the file ended early or was damaged; the images before the fault are kept.
  bool truncated = false;
};

// Indexes `bytes`. Throws Exception naming why the file cannot be read at all (its code's own
// message, and the byte offset where reading stopped). Nothing is allocated before the named
// limits are checked.
GifIndex indexGif(const uint8_t* bytes, size_t size);

// How many bytes of index memory a file may hold; see kMaxFrames.
inline constexpr size_t kImageRecordBytes = sizeof(GifImageRecord);

}  // namespace kestrum
