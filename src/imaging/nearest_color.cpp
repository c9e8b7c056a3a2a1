// Candidate lists per grid cell. An entry can be the nearest for some colour in a cell only if
// its smallest possible distance to the cell is no larger than the largest possible distance of
// the entry that is closest in that worst case; every other entry is strictly farther from
// every colour of the cell than that one, so leaving it out never changes the answer or a tie.
#include "nearest_color.h"

#include <algorithm>
#include <limits>

namespace kestrum {

NearestColor::NearestColor(const std::vector<Rgb>& palette)
    : m_cellBegin(kCells, 0), m_cellEnd(kCells, 0) {
  // A repeated colour can never win: its first occurrence has the same distance and a lower
  // index.
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    const Rgb& p = palette[i];
    bool seen = false;
    for (const Candidate& u : m_unique) {
      if (u.r == p.r && u.g == p.g && u.b == p.b) {
        seen = true;
        break;
      }
    }
    if (!seen)
      m_unique.push_back(Candidate{p.r, p.g, p.b, static_cast<uint8_t>(i)});
  }
  // Reserve a slot at offset 0 so that a built cell never ends at 0.
  m_candidates.reserve(4096);
  m_candidates.push_back(Candidate{0, 0, 0, 0});
}

void NearestColor::buildCell(uint32_t cell) {
  const int side = 1 << kCellBits;
  const int lo[3] = {static_cast<int>(cell >> (2 * kAxisBits)) * side,
                     static_cast<int>((cell >> kAxisBits) & ((1 << kAxisBits) - 1)) * side,
                     static_cast<int>(cell & ((1 << kAxisBits) - 1)) * side};
  auto axisMin = [](int v, int low, int high) {
    return v < low ? low - v : (v > high ? v - high : 0);
  };
  auto axisMax = [](int v, int low, int high) { return std::max(v - low, high - v); };

  int bound = std::numeric_limits<int>::max();
  for (const Candidate& u : m_unique) {
    const int values[3] = {u.r, u.g, u.b};
    int far = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const int d = axisMax(values[axis], lo[axis], lo[axis] + side - 1);
      far += d * d;
    }
    bound = std::min(bound, far);
  }
  const size_t begin = m_candidates.size();
  for (const Candidate& u : m_unique) {
    const int values[3] = {u.r, u.g, u.b};
    int near = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const int d = axisMin(values[axis], lo[axis], lo[axis] + side - 1);
      near += d * d;
    }
    if (near <= bound)
      m_candidates.push_back(u);
  }
  m_cellBegin[cell] = static_cast<uint32_t>(begin);
  m_cellEnd[cell] = static_cast<uint32_t>(m_candidates.size());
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
