// The palette count and the indexing of a whole frame: one pass with a cache of the pixel words
// seen, and a way out at the 257th colour.
#include "common/palette_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace kestrum {

namespace {

// Pixel words already indexed, each in a slot chosen by a hash of the word: a word, once in the
// table, keeps its index, so a hit needs no colour key and no probe. On dithered frames the
// colour changes nearly every pixel, where a shortcut a pixel for runs of one colour was a
// mispredicted branch; runs are now found eight pixels at a time. Up to 4096 slots for 257
// colours keep collisions (which only cost a lookup) rare.
class SeenWords {
 public:
  // Fewer slots for fewer pixels (at most as many): clearing the whole cache would cost a tiny
  // frame more than indexing it.
  explicit SeenWords(size_t pixels)
      : m_bits(std::clamp(static_cast<unsigned>(std::bit_width(pixels / 2)), 6u, kMostBits)) {
    std::fill_n(m_slots.begin(), size_t{1} << m_bits, 0);  // indices are kept plus one: 0 is empty
  }

  uint32_t slotOf(uint32_t word) const { return (word * 0x9E3779B1u) >> (32 - m_bits); }
  // The index of a word in its slot, or -1 (an empty slot gives -1 whatever the word).
  int find(uint32_t slot, uint32_t word) const {
    const uint64_t entry = m_slots[slot];
    return static_cast<uint32_t>(entry) == word ? static_cast<int>(entry >> 32) - 1 : -1;
  }
  void put(uint32_t slot, uint32_t word, int index) {
    m_slots[slot] = static_cast<uint64_t>(index + 1) << 32 | word;
  }

 private:
  static constexpr unsigned kMostBits = 12;
  unsigned m_bits;
  std::array<uint64_t, size_t{1} << kMostBits> m_slots;
};

// The pixels of `rows` rows of rowPx each, `stride` pixels (and indices) apart.
template <bool kWriteIndices>
bool indexAll(const Rgba* pixels,
              size_t rowPx,
              size_t rows,
              size_t stride,
              PaletteTable& table,
              uint8_t* indices,
              uint32_t transparentKey) {
  static_assert(sizeof(Rgba) == 4);
  SeenWords seen(rowPx * rows);
  for (size_t y = 0; y < rows; ++y) {
    const Rgba* const row = pixels + y * stride;
    uint8_t* const out = kWriteIndices ? indices + y * stride : nullptr;
    auto wordAt = [&](size_t i) {
      uint32_t word;
      std::memcpy(&word, row + i, sizeof word);
      return word;
    };
    auto indexOne = [&](size_t i) {
      const uint32_t word = wordAt(i);
      const uint32_t slot = seen.slotOf(word);
      int index = seen.find(slot, word);
      if (index < 0) [[unlikely]] {
        const Rgba& p = row[i];
        index = table.indexOf(p.a == 0 ? transparentKey : colourKey(Rgb{p.r, p.g, p.b}));
        if (index < 0)
          return false;
        seen.put(slot, word, index);
      }
      if constexpr (kWriteIndices)
        out[i] = static_cast<uint8_t>(index);
      return true;
    };
    // Eight pixels at a time: where all eight are the pixel before them (flat areas, one compare
    // of vectors) their indices are its index; elsewhere each goes through the cache.
    constexpr size_t kChunk = 8;
    // The pixel before the chunk, eight times: compared as memory, which compilers do with
    // vectors.
    std::array<uint32_t, kChunk> run;
    run.fill(rowPx > 0 ? ~wordAt(0) : 0);  // no chunk equals it before the row's first pixel
    size_t i = 0;
    for (; i + kChunk <= rowPx; i += kChunk) {
      if (std::memcmp(row + i, run.data(), sizeof run) == 0) {
        if constexpr (kWriteIndices)
          std::memset(out + i, out[i - 1], kChunk);
        continue;
      }
      for (size_t k = 0; k < kChunk; ++k) {
        if (!indexOne(i + k))
          return false;
      }
      run.fill(wordAt(i + kChunk - 1));
    }
    for (; i < rowPx; ++i) {
      if (!indexOne(i))
        return false;
    }
  }
  return true;
}

}  // namespace

bool indexPixels(const Rgba* pixels,
                 size_t count,
                 PaletteTable& table,
                 uint8_t* indices,
                 uint32_t transparentKey) {
  return indexAll<true>(pixels, count, 1, count, table, indices, transparentKey);
}

bool indexPixelRows(const Rgba* pixels,
                    size_t rowPx,
                    size_t rows,
                    size_t stride,
                    PaletteTable& table,
                    uint8_t* indices) {
  return indexAll<true>(pixels, rowPx, rows, stride, table, indices, kTransparentKey);
}

bool fitsPalette(const Rgba* pixels, size_t count) {
  auto table = std::make_unique<PaletteTable>();
  return indexAll<false>(pixels, count, 1, count, *table, nullptr, kTransparentKey);
}

}  // namespace kestrum
