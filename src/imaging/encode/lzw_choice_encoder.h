// GIF LZW coding where some pixels may take either of two indices: a pixel that did not change
// since the frame before may be drawn in its colour or left transparent, and the coder picks
// for each such pixel whichever keeps the current string going.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrum {

// Codes `count` pixels at `minCodeSize` (2..8) and appends the data sub-blocks and the block
// terminator to `out`. Pixel i is indices[i], or `alternative` where free[i] is non-zero. Where
// the dictionary holds the current string extended by either value, the string grows; where it
// holds neither, a new string starts with the value of the pixel before when that is one of the
// choices, else with `alternative`. Codes as giflib does: Clear first, Clear where code 4095
// would be assigned, End of Information last.
void lzwEncodeWithChoice(const uint8_t* indices,
                         const uint8_t* free,
                         uint8_t alternative,
                         size_t count,
                         int minCodeSize,
                         std::vector<uint8_t>& out);

}  // namespace kestrum
