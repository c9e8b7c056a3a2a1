// Exact nearest-colour search over a palette: the entry with the smallest squared distance over
// red, green and blue, the lowest index winning a tie. The answer always equals a search over
// every entry; the speed comes from candidate lists per cell of a coarse colour grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "color.h"

namespace kestrum {

class NearestColor {
 public:
  // `palette` holds 1 to 256 entries.
  explicit NearestColor(const std::vector<Rgb>& palette);

  uint8_t find(int r, int g, int b) {
    const uint32_t cell = static_cast<uint32_t>(((r >> kCellBits) << (2 * kAxisBits)) |
                                                ((g >> kCellBits) << kAxisBits) | (b >> kCellBits));
    if (m_cellEnd[cell] == 0)
      buildCell(cell);
    const Candidate* c = m_candidates.data() + m_cellBegin[cell];
    const Candidate* end = m_candidates.data() + m_cellEnd[cell];
    int best = 1 << 30;
    uint8_t bestIndex = 0;
    for (; c != end; ++c) {
      const int dr = r - c->r;
      const int dg = g - c->g;
      const int db = b - c->b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        bestIndex = c->index;
      }
    }
    return bestIndex;
  }

  // The plain search over every entry, for checking.
  static uint8_t findByFullSearch(const std::vector<Rgb>& palette, int r, int g, int b);

 private:
  static constexpr int kAxisBits = 4;  // 16 x 16 x 16 cells
  static constexpr int kCellBits = 8 - kAxisBits;
  static constexpr int kCells = 1 << (3 * kAxisBits);

  struct Candidate {
    uint8_t r, g, b, index;
  };

  void buildCell(uint32_t cell);

  std::vector<Candidate> m_unique;  // first occurrence of each colour, in index order
  std::vector<Candidate> m_candidates;
  std::vector<uint32_t> m_cellBegin;
  std::vector<uint32_t> m_cellEnd;  // 0: not built yet (a built cell has at least one entry)
};

}  // namespace kestrum
