// The palette count of a whole frame.
#include "common/palette_table.h"

#include <cstring>
#include <memory>

namespace kestrum {

bool fitsPalette(const Rgba* pixels, size_t count) {
  auto table = std::make_unique<PaletteTable>();
  uint32_t last = 0;
  bool haveLast = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t packed;
    std::memcpy(&packed, &pixels[i], sizeof packed);
    if (haveLast && packed == last)
      continue;  // runs of one colour are the common case
    last = packed;
    haveLast = true;
    if (table->indexOf(colourKey(pixels[i])) < 0)
      return false;
  }
  return true;
}

}  // namespace kestrum
