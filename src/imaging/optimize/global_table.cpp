// GlobalTable. Colours enter the table in the order frames bring them, so a frame that uses only
// a few common colours may still need wide codes. The orders tried at the save:
//   - by how many frames use each colour, and by how many pixels are coded with it;
//   - packing whole frames under each code width: the largest frames first, each frame's colours
//     taken in while they still fit 2^b entries, for b from a first width up to 7;
//   - under 128 entries, the frame that brings the fewest new colours next, while one fits.
// The colours no frame brought in follow, by how many frames use them.
//
// Each order is worked out in time linear in the frames: frames that may use the same entries
// are one set (the first of them, largest first, stands for all), and a set that no longer fits
// a width never fits it again, because the colours taken and the set's together only grow. The
// fewest-new-colours order scans the sets once per colour it takes, at most 128 times.
#include "optimize/global_table.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <unordered_set>

#include "encode/gif_blocks.h"

namespace kestrum {

namespace {

using Words = std::array<uint64_t, 4>;

size_t countOf(const Words& w) {
  return static_cast<size_t>(std::popcount(w[0]) + std::popcount(w[1]) + std::popcount(w[2]) +
                             std::popcount(w[3]));
}

Words andNot(const Words& a, const Words& b) {
  return {a[0] & ~b[0], a[1] & ~b[1], a[2] & ~b[2], a[3] & ~b[3]};
}

void addTo(Words& into, const Words& more) {
  for (size_t i = 0; i < 4; ++i)
    into[i] |= more[i];
}

// Calls f(entry) for each entry of the set, in ascending order.
template <typename F>
void forEachEntry(const Words& w, F&& f) {
  for (size_t i = 0; i < 4; ++i) {
    for (uint64_t bits = w[i]; bits != 0; bits &= bits - 1)
      f(64 * i + static_cast<size_t>(std::countr_zero(bits)));
  }
}

struct WordsHash {
  size_t operator()(const Words& w) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t x : w)
      h = (h ^ x) * 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

GlobalTable::GlobalTable() : m_shared(std::make_shared<const PaletteTable>()) {}

void GlobalTable::recordFrame(const CandidateEncoding& encoding, const ChangedFrame& frame) {
  FrameUse use;
  use.areaPx = frame.count;
  use.minCodeSize = static_cast<uint8_t>(encoding.minCodeSize);
  use.global = encoding.global;
  if (encoding.global) {
    for (uint32_t key : encoding.keys) {
      const int index = m_table.indexOf(key);
      if (key == kTransparentKey)
        m_transparentEntry = index;
      m_colours.push_back(colourOfKey(key));
    }
    if (!encoding.keys.empty()) {
      m_shared = std::make_shared<const PaletteTable>(m_table);
      ++m_version;
    }
    for (size_t c = 0; c < kMaxPaletteEntries; ++c) {
      if (encoding.globalUsed[c])
        use.used[c / 64] |= uint64_t{1} << (c % 64);
    }
    // Pixels of each colour, counted from the frame's own indices (a pixel left to the coder's
    // choice counts as its colour). In four tallies that take turns: through one, a run of a
    // colour would make each count wait for the one before it to be stored.
    std::array<std::array<uint32_t, kMaxPaletteEntries>, 4> tallies{};
    const uint8_t* const pixels = frame.pixels.data();
    size_t k = 0;
    for (; k + 4 <= frame.count; k += 4) {
      ++tallies[0][pixels[k]];
      ++tallies[1][pixels[k + 1]];
      ++tallies[2][pixels[k + 2]];
      ++tallies[3][pixels[k + 3]];
    }
    for (; k < frame.count; ++k)
      ++tallies[0][pixels[k]];
    for (size_t c = 0; c < frame.colours.size(); ++c) {
      // Colours the frame does not draw after all are not in the table.
      const int index = m_table.find(frame.colours[c]);
      if (index >= 0)
        m_pixels[static_cast<size_t>(index)] +=
            uint64_t{tallies[0][c]} + tallies[1][c] + tallies[2][c] + tallies[3][c];
    }
  } else {
    // A frame with a table of its own: its colours not in the global table yet go in where the
    // table as written does not grow for them (its unused entries are written anyway), so that
    // an order may let the frame do without its table.
    size_t missing = 0;
    for (size_t i = 0; i < encoding.keys.size(); ++i) {
      if (static_cast<int>(i) != encoding.transparentIndex && !m_table.contains(encoding.keys[i]))
        ++missing;
    }
    const size_t count = m_colours.size();
    if (missing == 0 || (count > 0 && tableBytes(count + missing) == tableBytes(count))) {
      for (size_t i = 0; i < encoding.keys.size(); ++i) {
        if (static_cast<int>(i) == encoding.transparentIndex)
          continue;
        if (!m_table.contains(encoding.keys[i])) {
          m_table.indexOf(encoding.keys[i]);
          m_colours.push_back(colourOfKey(encoding.keys[i]));
        }
        const size_t index = static_cast<size_t>(m_table.find(encoding.keys[i]));
        use.used[index / 64] |= uint64_t{1} << (index % 64);
      }
      if (missing > 0) {
        m_shared = std::make_shared<const PaletteTable>(m_table);
        ++m_version;
      }
      use.ownTableBytes = static_cast<uint16_t>(tableBytes(encoding.keys.size()));
    }
  }
  m_uses.push_back(use);
}

int GlobalTable::highestUnder(const FrameUse& use,
                              const std::array<uint8_t, kMaxPaletteEntries>& index) {
  size_t highest = 0;
  forEachEntry(use.used, [&](size_t c) { highest = std::max<size_t>(highest, index[c]); });
  return std::max(2, colorTableBits(highest + 1));
}

int GlobalTable::codeSizeUnder(const Order& order, size_t frame) const {
  return highestUnder(m_uses[frame], order.newIndex);
}

GlobalTable::Order GlobalTable::chooseOrder() const {
  Order best;
  const size_t n = m_colours.size();
  if (n <= 4)
    return best;
  std::vector<uint64_t> uses(n, 0);
  for (const FrameUse& use : m_uses)
    forEachEntry(use.used, [&](size_t c) { ++uses[c]; });

  // Bits saved over all pixels (less those of frames whose codes would widen).
  int64_t bestGain = 0;
  auto consider = [&](const std::vector<size_t>& order) {
    std::array<uint8_t, kMaxPaletteEntries> candidate{};
    for (size_t k = 0; k < n; ++k)
      candidate[order[k]] = static_cast<uint8_t>(k);
    int64_t gain = 0;
    for (const FrameUse& use : m_uses) {
      if (use.global) {
        gain += static_cast<int64_t>(use.minCodeSize - highestUnder(use, candidate)) *
                static_cast<int64_t>(use.areaPx);
      } else if (use.ownTableBytes > 0 && highestUnder(use, candidate) <= use.minCodeSize) {
        gain += 8 * static_cast<int64_t>(use.ownTableBytes);
      }
    }
    if (gain > bestGain) {
      bestGain = gain;
      best.newIndex = candidate;
      best.gains = true;
    }
  };
  for (int byPixels = 0; byPixels < 2; ++byPixels) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return byPixels ? m_pixels[a] > m_pixels[b] : uses[a] > uses[b];
    });
    consider(order);
  }

  // The sets of entries of the frames that use the table, the largest frames first, each set
  // once.
  std::vector<size_t> bySize;
  for (size_t f = 0; f < m_uses.size(); ++f) {
    if (counts(m_uses[f]))
      bySize.push_back(f);
  }
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](size_t a, size_t b) { return m_uses[a].areaPx > m_uses[b].areaPx; });
  std::vector<Words> sets;
  {
    std::unordered_set<Words, WordsHash> seen;
    for (size_t f : bySize) {
      if (seen.insert(m_uses[f].used).second)
        sets.push_back(m_uses[f].used);
    }
  }
  auto take = [](const Words& more, Words& taken, std::vector<size_t>& order) {
    forEachEntry(more, [&](size_t c) { order.push_back(c); });
    addTo(taken, more);
  };
  for (int first = 2; first <= 7; ++first) {
    Words taken{};
    std::vector<size_t> order;
    if (first < 7) {
      for (int b = first; b <= 7; ++b) {
        const size_t limit = size_t{1} << b;
        for (const Words& set : sets) {
          const Words more = andNot(set, taken);
          if (order.size() + countOf(more) <= limit)
            take(more, taken, order);
        }
      }
    } else {
      // Under 128 entries, the set that brings the fewest new colours next (of equal counts,
      // the first), as long as one fits. Sets that bring none are taken all at once: taking
      // them changes nothing.
      std::vector<Words> left = sets;
      for (;;) {
        size_t pick = SIZE_MAX, fewest = kMaxPaletteEntries + 1;
        size_t kept = 0;
        for (size_t k = 0; k < left.size(); ++k) {
          const size_t more = countOf(andNot(left[k], taken));
          if (more == 0 || order.size() + more > 128)
            continue;  // nothing to bring, or never fits again: dropped
          if (more < fewest) {
            fewest = more;
            pick = kept;
          }
          left[kept++] = left[k];
        }
        left.resize(kept);
        if (pick == SIZE_MAX)
          break;
        take(andNot(left[pick], taken), taken, order);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    }
    std::vector<size_t> rest;
    for (size_t c = 0; c < n; ++c) {
      if ((taken[c / 64] >> (c % 64) & 1) == 0)
        rest.push_back(c);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [&](size_t a, size_t b) { return uses[a] > uses[b]; });
    order.insert(order.end(), rest.begin(), rest.end());
    consider(order);
  }
  return best;
}

void GlobalTable::apply(const Order& order) {
  std::vector<Rgb> colours(m_colours.size());
  for (size_t c = 0; c < m_colours.size(); ++c)
    colours[order.newIndex[c]] = m_colours[c];
  m_colours = std::move(colours);
  if (m_transparentEntry >= 0)
    m_transparentEntry = order.newIndex[static_cast<size_t>(m_transparentEntry)];
}

void GlobalTable::dropTransparentEntry() {
  if (m_transparentEntry < 0)
    return;
  m_colours[static_cast<size_t>(m_transparentEntry)] = m_colours.back();
  m_colours.pop_back();
  m_transparentEntry = -1;
}

}  // namespace kestrum
