// Exact nearest-colour search over a palette: the entry with the smallest squared distance over
// red, green and blue, the lowest index winning a tie. The answer always equals a search over
// every entry; the speed comes from candidate lists per cell of a coarse colour grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/color.h"

namespace kestrum {

class NearestColor {
 public:
  // `palette` holds 1 to 256 entries.
  explicit NearestColor(const std::vector<Rgb>& palette);

  uint8_t find(int r, int g, int b) { return findEntry(r, g, b).index; }

  // The nearest entry with its colour, which spares the caller a look into the palette.
  struct Entry {
    uint8_t r, g, b, index;
  };
  Entry findEntry(int r, int g, int b) {
    const uint32_t cell = cellOf(r, g, b, kFineAxisBits);
    uint32_t span = m_fineCells[cell];
    if (span == 0)
      span = buildFineCell(cell);
    const Entry* c = m_fine.data() + (span >> 8);
    const Entry* end = c + (span & 0xFF) + 1;
    // Candidates are in index order and a later one must be strictly nearer to replace the
    // best so far, so a tie goes to the lowest index.
    int best = 1 << 30;
    const Entry* bestEntry = c;
    for (; c != end; ++c) {
      const int dr = r - c->r;
      const int dg = g - c->g;
      const int db = b - c->b;
      const int d = dr * dr + dg * dg + db * db;
      bestEntry = d < best ? c : bestEntry;
      best = d < best ? d : best;
    }
    return *bestEntry;
  }

  // The plain search over every entry, for checking.
  static uint8_t findByFullSearch(const std::vector<Rgb>& palette, int r, int g, int b);

 private:
  // Two grids: coarse cells 16 wide on each axis hold the candidates of the whole palette;
  // fine cells 4 wide take theirs from the coarse cell around them. Both are built when a
  // colour first falls into them.
  static constexpr int kCoarseAxisBits = 4;
  static constexpr int kFineAxisBits = 6;
  // Fine cells refer to their first candidate in 24 bits; the lists are dropped and rebuilt
  // before they outgrow that (about 4 MiB of lists before they are started afresh).
  static constexpr size_t kMaxFineCandidates = size_t{1} << 20;

  using Candidate = Entry;
  struct Span {
    uint32_t begin = 0;
    uint32_t count = 0;  // 0: not built yet (a built cell has at least one entry)
  };

  static uint32_t cellOf(int r, int g, int b, int axisBits) {
    const int shift = 8 - axisBits;
    return static_cast<uint32_t>(((r >> shift) << (2 * axisBits)) | ((g >> shift) << axisBits) |
                                 (b >> shift));
  }
  // Appends to `out` the entries of `from` that can be nearest for some colour of the cell.
  static void collectCandidates(const Candidate* from,
                                size_t count,
                                uint32_t cell,
                                int axisBits,
                                std::vector<Candidate>& out);
  uint32_t buildFineCell(uint32_t cell);

  std::vector<Candidate> m_unique;  // first occurrence of each colour, in index order
  std::vector<Candidate> m_coarse;
  std::vector<Span> m_coarseCells;
  std::vector<Candidate> m_fine;
  // Fine cell: (first candidate << 8) | (count - 1); 0 is "not built" (candidate 0 of m_fine
  // is a placeholder, so no built cell starts there).
  std::vector<uint32_t> m_fineCells;
};

}  // namespace kestrum
