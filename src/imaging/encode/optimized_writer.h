// The block layout of an optimised file: "GIF89a", a screen descriptor with the global colour
// table when any frame uses it, the looping block, then per frame its graphic control block
// (always, with disposal 1 or 2), its image descriptor with its rectangle and any local table,
// its coded data, and the trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/color.h"
#include "encode/optimizer.h"

namespace kestrum {

using WriteBytes = std::function<void(const uint8_t*, size_t)>;

// The file's bytes go to `write` in order, a block or a frame's data at a time: the head (up
// to the looping block), each frame, the trailer.
void writeOptimizedHead(int widthPx,
                        int heightPx,
                        const std::vector<Rgb>& globalTable,
                        const WriteBytes& write);
void writeOptimizedFrame(const OptimizedFrame& frame, const WriteBytes& write);
void writeOptimizedTrailer(const WriteBytes& write);

// The smallest s >= 1 with 2^s >= count: the size field of a colour table of count entries.
int colorTableBits(size_t count);

}  // namespace kestrum
