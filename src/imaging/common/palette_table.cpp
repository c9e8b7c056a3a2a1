// The palette count and the indexing of a whole frame: one pass with a last-pixel cache, since
// runs of one colour are the common case, and a way out at the 257th colour.
#include "common/palette_table.h"

#include <cstring>
#include <memory>

namespace kestrum {

namespace {

template <bool kWriteIndices>
bool indexAll(const Rgba* pixels,
              size_t count,
              PaletteTable& table,
              uint8_t* indices,
              uint32_t transparentKey) {
  static_assert(sizeof(Rgba) == 4);
  uint32_t lastWord = 0;
  uint8_t lastIndex = 0;
  bool haveLast = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, pixels + i, sizeof word);
    if (haveLast && word == lastWord) {
      if constexpr (kWriteIndices)
        indices[i] = lastIndex;
      continue;
    }
    const Rgba& p = pixels[i];
    const int index = table.indexOf(p.a == 0 ? transparentKey : colourKey(Rgb{p.r, p.g, p.b}));
    if (index < 0)
      return false;
    lastWord = word;
    lastIndex = static_cast<uint8_t>(index);
    haveLast = true;
    if constexpr (kWriteIndices)
      indices[i] = lastIndex;
  }
  return true;
}

}  // namespace

bool indexPixels(const Rgba* pixels,
                 size_t count,
                 PaletteTable& table,
                 uint8_t* indices,
                 uint32_t transparentKey) {
  return indexAll<true>(pixels, count, table, indices, transparentKey);
}

bool fitsPalette(const Rgba* pixels, size_t count) {
  auto table = std::make_unique<PaletteTable>();
  return indexAll<false>(pixels, count, *table, nullptr, kTransparentKey);
}

}  // namespace kestrum
