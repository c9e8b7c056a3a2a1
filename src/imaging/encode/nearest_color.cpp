// Candidate lists per grid cell. An entry can be the nearest for some colour in a cell only if
// its smallest possible distance to the cell is no larger than the largest possible distance of
// the entry that is closest in that worst case; every other entry is strictly farther from
// every colour of the cell than that one, so leaving it out never changes the answer or a tie.
// An entry left out of a cell is left out of every cell inside it too, which is why a fine
// cell can take its candidates from the coarse cell around it.
#include "encode/nearest_color.h"

#include <algorithm>
#include <limits>

#include "common/palette_table.h"

namespace kestrum {

NearestColor::NearestColor(const std::vector<Rgb>& palette)
    : m_coarseCells(size_t{1} << (3 * kCoarseAxisBits)),
      m_fineCells(size_t{1} << (3 * kFineAxisBits), 0) {
  // A repeated colour can never win: its first occurrence has the same distance and a lower
  // index. The colours seen so far are a palette table (at most 256 entries, as the palette).
  PaletteTable seen;
  for (size_t i = 0; i < palette.size() && i < kMaxPaletteEntries; ++i) {
    const Rgb& p = palette[i];
    const int before = seen.count();
    if (seen.indexOf(colourKey(p)) < before)
      continue;
    m_unique.push_back(Candidate{p.r, p.g, p.b, static_cast<uint8_t>(i)});
  }
  if (m_unique.empty())
    m_unique.push_back(Candidate{0, 0, 0, 0});
  m_coarse.reserve(16 * 1024);
  m_fine.reserve(64 * 1024);
  m_fine.push_back(Candidate{0, 0, 0, 0});
}

void NearestColor::collectCandidates(const Candidate* from,
                                     size_t count,
                                     uint32_t cell,
                                     int axisBits,
                                     std::vector<Candidate>& out) {
  const int side = 1 << (8 - axisBits);
  const int mask = (1 << axisBits) - 1;
  const int lo[3] = {static_cast<int>(cell >> (2 * axisBits)) * side,
                     static_cast<int>((cell >> axisBits) & static_cast<uint32_t>(mask)) * side,
                     static_cast<int>(cell & static_cast<uint32_t>(mask)) * side};
  const int hi[3] = {lo[0] + side - 1, lo[1] + side - 1, lo[2] + side - 1};
  auto axisMin = [](int v, int low, int high) {
    return v < low ? low - v : (v > high ? v - high : 0);
  };
  auto axisMax = [](int v, int low, int high) { return std::max(v - low, high - v); };

  int bound = std::numeric_limits<int>::max();
  int nearOf[256];
  for (size_t i = 0; i < count; ++i) {
    const int values[3] = {from[i].r, from[i].g, from[i].b};
    int far = 0;
    int near = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const int dFar = axisMax(values[axis], lo[axis], hi[axis]);
      const int dNear = axisMin(values[axis], lo[axis], hi[axis]);
      far += dFar * dFar;
      near += dNear * dNear;
    }
    bound = std::min(bound, far);
    nearOf[i] = near;
  }
  for (size_t i = 0; i < count; ++i) {
    if (nearOf[i] <= bound)
      out.push_back(from[i]);
  }
}

uint32_t NearestColor::buildFineCell(uint32_t cell) {
  if (m_fine.size() + 256 > kMaxFineCandidates) {
    // Only a pathological palette gets here: start the fine lists afresh rather than grow.
    std::fill(m_fineCells.begin(), m_fineCells.end(), 0);
    m_fine.resize(1);
  }
  // The coarse cell around it.
  const int drop = kFineAxisBits - kCoarseAxisBits;
  const uint32_t fineMask = (1u << kFineAxisBits) - 1;
  const uint32_t r = cell >> (2 * kFineAxisBits), g = (cell >> kFineAxisBits) & fineMask,
                 b = cell & fineMask;
  const uint32_t coarseCell =
      ((r >> drop) << (2 * kCoarseAxisBits)) | ((g >> drop) << kCoarseAxisBits) | (b >> drop);
  Span& coarse = m_coarseCells[coarseCell];
  if (coarse.count == 0) {
    coarse.begin = static_cast<uint32_t>(m_coarse.size());
    collectCandidates(m_unique.data(), m_unique.size(), coarseCell, kCoarseAxisBits, m_coarse);
    coarse.count = static_cast<uint32_t>(m_coarse.size()) - coarse.begin;
  }
  const size_t begin = m_fine.size();
  collectCandidates(m_coarse.data() + coarse.begin, coarse.count, cell, kFineAxisBits, m_fine);
  const uint32_t span =
      (static_cast<uint32_t>(begin) << 8) | static_cast<uint32_t>(m_fine.size() - begin - 1);
  m_fineCells[cell] = span;
  return span;
}

uint8_t NearestColor::findByFullSearch(const std::vector<Rgb>& palette, int r, int g, int b) {
  int best = std::numeric_limits<int>::max();
  uint8_t bestIndex = 0;
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    const int dr = r - palette[i].r;
    const int dg = g - palette[i].g;
    const int db = b - palette[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      bestIndex = static_cast<uint8_t>(i);
    }
  }
  return bestIndex;
}

}  // namespace kestrum
