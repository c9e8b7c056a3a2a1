// The one writer of a GIF file's blocks, used by both outputs (the writer TGIFImage and the
// optimiser): the header and screen descriptor, the looping block, the graphic control block,
// the image descriptor with its colour table, and the trailer. Each call hands its bytes to the
// sink at once; a frame's coded data follows its image descriptor as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "common/color.h"

namespace kestrum {

using WriteBytes = std::function<void(const uint8_t*, size_t)>;

// The smallest s >= 1 with 2^s >= count: the size field of a colour table of count entries.
int colorTableBits(size_t count);

class GifBlockWriter {
 public:
  explicit GifBlockWriter(WriteBytes write) : m_write(std::move(write)) {}

  // "GIF89a" (or "GIF87a") and the logical screen. With a global table of `colours` entries it
  // is written padded with black to 2^colorTableBits(colours); without one (colours 0) the
  // size field still says `sizeFieldWithoutTable`, as some writers leave it.
  void header(bool gif89a,
              int screenWidthPx,
              int screenHeightPx,
              const Rgb* globalTable,
              size_t colours,
              unsigned sizeFieldWithoutTable);
  // NETSCAPE2.0 with its loop count (0: forever).
  void loopBlock(uint16_t loops);
  // disposal 0..3; transparentIndex -1 for none.
  void graphicControl(int disposal, uint16_t delayCs, int transparentIndex);
  // The image descriptor, its local table of 2^tableBits entries (the `colours` given, then
  // black; tableBits 0: none, the global table applies) and the minimum code size; then the
  // coded data as it is (its sub-blocks and terminator).
  void image(int left,
             int top,
             int widthPx,
             int heightPx,
             const Rgb* localTable,
             size_t colours,
             int tableBits,
             int minCodeSize,
             const uint8_t* coded,
             size_t codedBytes);
  void trailer();

 private:
  WriteBytes m_write;
};

}  // namespace kestrum
