// ChangeFinder. Two screens are compared through their colour keys: a table gives, for each
// index of the one, the index of the same key in the other (or none), so that a pixel is
// compared as one byte against one looked-up byte.
//
// A pixel that goes from opaque to transparent can only be cleared by "restore to background"
// (disposal 2) of the frame before, which clears that frame's whole rectangle. So when the next
// screen has such pixels, the pending frame's rectangle is widened to cover them and gets
// disposal 2; the next frame is then drawn on this one with that rectangle cleared. Either way,
// wherever a frame is transparent, the canvas under it already is, so a transparent index
// never leaves an old colour showing.
#include "optimize/change_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrum {

namespace {

constexpr uint16_t kNone = 256;  // no index of the other screen: equals no byte

// For each colour of `from`, its index in `to`, or kNone.
std::array<uint16_t, kMaxPaletteEntries> translation(const PaletteTable& from,
                                                     const PaletteTable& to) {
  std::array<uint16_t, kMaxPaletteEntries> t;
  t.fill(kNone);
  for (int i = 0; i < from.count(); ++i) {
    const int found = to.find(from.keyAt(i));
    t[static_cast<size_t>(i)] = found < 0 ? kNone : static_cast<uint16_t>(found);
  }
  return t;
}

// Whether `t` (a translation from `from`) keeps every index: the other screen kept the indices
// of this one (indexIncoming starts from them), so that an unchanged pixel is an equal byte.
bool keepsIndices(const std::array<uint16_t, kMaxPaletteEntries>& t, const PaletteTable& from) {
  for (int i = 0; i < from.count(); ++i) {
    if (t[static_cast<size_t>(i)] != i)
      return false;
  }
  return true;
}

uint16_t transparentIndexOf(const PaletteTable& colours) {
  const int found = colours.find(kTransparentKey);
  return found < 0 ? kNone : static_cast<uint16_t>(found);
}

// Rows of indices compared eight pixels at a time, as words whose lowest byte is the first
// pixel: most rows that changed at all changed in a small part (a cursor, a sprite), and a pixel
// at a time the scans to it were most of the change finding on such animations.
uint64_t eightPixels(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  return word;
}

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x80 * kEveryByte;

// The high bit of each byte of `v` that is not zero (exact: no carry crosses a byte).
uint64_t nonZeroBytes(uint64_t v) {
  const uint64_t low = 0x7F * kEveryByte;
  return (((v & low) + low) | v) & kHighBits;
}

// The first pixel of [from, to) where rows a and b differ, or `to`.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t from, size_t to) {
  size_t x = from;
  for (; x + 8 <= to; x += 8) {
    if (const uint64_t d = eightPixels(a + x) ^ eightPixels(b + x))
      return x + static_cast<size_t>(std::countr_zero(d)) / 8;
  }
  while (x < to && a[x] == b[x])
    ++x;
  return x;
}

// The last pixel of [from, to) where rows a and b differ; there must be one.
size_t lastDifference(const uint8_t* a, const uint8_t* b, size_t from, size_t to) {
  size_t x = to;
  for (; x >= from + 8; x -= 8) {
    if (const uint64_t d = eightPixels(a + x - 8) ^ eightPixels(b + x - 8))
      return x - 1 - static_cast<size_t>(std::countl_zero(d)) / 8;
  }
  while (a[x - 1] == b[x - 1])
    --x;
  return x - 1;
}

// Where the pixels of [from, to) that are `index` in row `after` and another index in row
// `before` begin and end: false where there are none.
bool findTurnedTo(uint8_t index,
                  const uint8_t* before,
                  const uint8_t* after,
                  size_t from,
                  size_t to,
                  size_t* first,
                  size_t* last) {
  const uint64_t pattern = index * kEveryByte;
  *first = SIZE_MAX;
  size_t x = from;
  for (; x + 8 <= to; x += 8) {
    // The bytes equal to `index` are those where the xor with it is zero.
    const uint64_t turned = ~nonZeroBytes(eightPixels(after + x) ^ pattern) & kHighBits &
                            nonZeroBytes(eightPixels(before + x) ^ pattern);
    if (turned == 0)
      continue;
    if (*first == SIZE_MAX)
      *first = x + static_cast<size_t>(std::countr_zero(turned)) / 8;
    *last = x + static_cast<size_t>(63 - std::countl_zero(turned)) / 8;
  }
  for (; x < to; ++x) {
    if (after[x] == index && before[x] != index) {
      if (*first == SIZE_MAX)
        *first = x;
      *last = x;
    }
  }
  return *first != SIZE_MAX;
}

}  // namespace

void Rect::include(const Rect& r) {
  if (r.empty())
    return;
  if (empty()) {
    *this = r;
    return;
  }
  x0 = std::min(x0, r.x0);
  y0 = std::min(y0, r.y0);
  x1 = std::max(x1, r.x1);
  y1 = std::max(y1, r.y1);
}

bool ChangeFinder::indexIncoming(const Rgba* pixels, const Rect* changedOnly) {
  const size_t count = static_cast<size_t>(m_widthPx) * static_cast<size_t>(m_heightPx);
  IndexedScreen& screen = *m_incoming;
  screen.colours = m_pending->colours;
  m_incomingDiffers = Rect{0, 0, m_widthPx, m_heightPx};
  if (changedOnly != nullptr && m_pendingIndexed) {
    // The screen before around the rectangle, and the rectangle indexed again: a sprite moving
    // over a still screen costs its rectangle, not the screen.
    const Rect& r = *changedOnly;
    const auto w = static_cast<size_t>(m_widthPx);
    const uint8_t* const before = m_pending->pixels.data();
    screen.pixels.resize(count);
    uint8_t* const now = screen.pixels.data();
    const size_t above = static_cast<size_t>(r.y0) * w;
    const size_t below = static_cast<size_t>(r.y1) * w;
    const auto left = static_cast<size_t>(r.x0);
    const auto right = static_cast<size_t>(r.x1);
    std::memcpy(now, before, above);
    std::memcpy(now + below, before + below, count - below);
    for (size_t row = above; row < below && (left > 0 || right < w); row += w) {
      std::memcpy(now + row, before + row, left);
      std::memcpy(now + row + right, before + row + right, w - right);
    }
    if (r.empty() ||
        indexPixelRows(pixels + above + left, right - left, static_cast<size_t>(r.y1 - r.y0), w,
                       screen.colours, now + above + left)) {
      m_incomingDiffers = r;
      m_incomingIndexed = true;
      return true;
    }
    screen.colours = m_pending->colours;
  }
  screen.pixels.resize(count);
  m_incomingIndexed = indexPixels(pixels, count, screen.colours, screen.pixels.data());
  if (!m_incomingIndexed) {
    // The colours before and the new ones together pass 256: the screen's own alone.
    screen.colours = PaletteTable();
    m_incomingIndexed = indexPixels(pixels, count, screen.colours, screen.pixels.data());
  }
  return m_incomingIndexed;
}

ChangeFinder::ChangeFinder(int widthPx, int heightPx)
    : m_widthPx(widthPx),
      m_heightPx(heightPx),
      m_previous(std::make_unique<IndexedScreen>()),
      m_pending(std::make_unique<IndexedScreen>()),
      m_incoming(std::make_unique<IndexedScreen>()) {
  // Before the first screen: the clear canvas.
  m_pending->colours.indexOf(kTransparentKey);
  m_pending->pixels.assign(static_cast<size_t>(widthPx) * static_cast<size_t>(heightPx), 0);
}

void ChangeFinder::compare(const IndexedScreen& before,
                           const IndexedScreen& screen,
                           const Rect& within,
                           Rect* changed,
                           Rect* clears) const {
  *changed = Rect{};
  *clears = Rect{};
  const std::array<uint16_t, kMaxPaletteEntries> t = translation(before.colours, screen.colours);
  // Where the screen kept the indices of the one before (indexIncoming), a pixel that did not
  // change is an equal byte, and a row that did not change compares as memory.
  const bool sameIndices = keepsIndices(t, before.colours);
  const uint16_t clear = transparentIndexOf(screen.colours);
  const size_t w = static_cast<size_t>(m_widthPx);
  const auto x0 = static_cast<size_t>(within.x0);
  const auto x1 = static_cast<size_t>(within.x1);
  for (int y = within.y0; y < within.y1; ++y) {
    const uint8_t* const b = before.pixels.data() + static_cast<size_t>(y) * w;
    const uint8_t* const s = screen.pixels.data() + static_cast<size_t>(y) * w;
    if (sameIndices) {
      if (std::memcmp(b + x0, s + x0, x1 - x0) == 0)
        continue;
      const size_t first = firstDifference(b, s, x0, x1);
      const size_t last = lastDifference(b, s, first, x1);
      changed->includeRow(y, static_cast<int>(first), static_cast<int>(last));
      size_t firstClear = 0, lastClear = 0;
      if (clear != kNone &&
          findTurnedTo(static_cast<uint8_t>(clear), b, s, first, last + 1, &firstClear, &lastClear))
        clears->includeRow(y, static_cast<int>(firstClear), static_cast<int>(lastClear));
      continue;
    }
    size_t first = x0;
    while (first < x1 && t[b[first]] == s[first])
      ++first;
    if (first == x1)
      continue;
    size_t last = x1 - 1;
    while (t[b[last]] == s[last])
      --last;
    changed->includeRow(y, static_cast<int>(first), static_cast<int>(last));
    if (clear == kNone)
      continue;
    int firstClear = -1, lastClear = -1;
    for (size_t x = first; x <= last; ++x) {
      if (s[x] == clear && t[b[x]] != clear) {
        if (firstClear < 0)
          firstClear = static_cast<int>(x);
        lastClear = static_cast<int>(x);
      }
    }
    if (firstClear >= 0)
      clears->includeRow(y, firstClear, lastClear);
  }
}

std::unique_ptr<ChangedFrame> ChangeFinder::add(uint16_t delayCs) {
  if (!m_incomingIndexed)
    m_incomingDiffers = Rect{0, 0, m_widthPx, m_heightPx};  // written by the caller
  compare(*m_pending, *m_incoming, m_incomingDiffers, &m_incomingChanged, &m_incomingClears);
  std::unique_ptr<ChangedFrame> frame;
  if (m_added > 0)
    frame = finishPending(true);
  else
    m_cleared = Rect{};
  std::swap(m_previous, m_pending);
  std::swap(m_pending, m_incoming);
  m_pendingIndexed = m_incomingIndexed;
  m_incomingIndexed = false;
  m_pendingChanged = m_incomingChanged;
  m_pendingDelayCs = delayCs;
  ++m_added;
  return frame;
}

std::unique_ptr<ChangedFrame> ChangeFinder::finish() {
  if (m_added == 0)
    return nullptr;
  return finishPending(false);
}

std::unique_ptr<ChangedFrame> ChangeFinder::finishPending(bool hasNext) {
  const IndexedScreen& previous = *m_previous;
  const IndexedScreen& pending = *m_pending;
  // The canvas pending lands on is previous with m_cleared transparent: a pixel of it as an
  // index of pending's colours (kNone where pending has no such colour).
  const std::array<uint16_t, kMaxPaletteEntries> t = translation(previous.colours, pending.colours);
  const uint16_t clear = transparentIndexOf(pending.colours);
  const size_t w = static_cast<size_t>(m_widthPx);
  m_canvasRow.resize(w);
  uint16_t* const canvas = m_canvasRow.data();
  // Row y of the canvas from x0 to x1 (exclusive) into m_canvasRow.
  auto canvasRow = [&](int y, int x0, int x1) {
    const uint8_t* const p = previous.pixels.data() + static_cast<size_t>(y) * w;
    for (int x = x0; x < x1; ++x)
      canvas[x] = t[p[x]];
    if (y >= m_cleared.y0 && y < m_cleared.y1) {
      for (int x = std::max(x0, m_cleared.x0); x < std::min(x1, m_cleared.x1); ++x)
        canvas[x] = clear;
    }
  };

  // Where pending kept previous's indices, a row that the disposal did not clear is previous's
  // row as it is: compared byte with byte, no table.
  const bool sameIndices = keepsIndices(t, previous.colours);
  auto plainRow = [&](int y) {
    return sameIndices && (y < m_cleared.y0 || y >= m_cleared.y1)
               ? previous.pixels.data() + static_cast<size_t>(y) * w
               : nullptr;
  };

  // Outside what changed and what the last disposal cleared, the canvas equals pending.
  Rect look = m_pendingChanged;
  look.include(m_cleared);
  Rect rect;
  auto changedSpan = [&](int y, const uint8_t* p, const uint16_t* under) {
    int first = look.x0;
    while (first < look.x1 && under[first] == p[first])
      ++first;
    if (first == look.x1)
      return;
    int last = look.x1 - 1;
    while (under[last] == p[last])
      --last;
    rect.includeRow(y, first, last);
  };
  const auto lookX0 = static_cast<size_t>(look.x0);
  const auto lookX1 = static_cast<size_t>(look.x1);
  for (int y = look.y0; y < look.y1; ++y) {
    const uint8_t* const p = pending.pixels.data() + static_cast<size_t>(y) * w;
    if (const uint8_t* const before = plainRow(y)) {
      if (std::memcmp(p + lookX0, before + lookX0, lookX1 - lookX0) != 0) {
        const size_t first = firstDifference(p, before, lookX0, lookX1);
        rect.includeRow(y, static_cast<int>(first),
                        static_cast<int>(lastDifference(p, before, first, lookX1)));
      }
    } else {
      canvasRow(y, look.x0, look.x1);
      changedSpan(y, p, canvas);
    }
  }
  auto frame = std::make_unique<ChangedFrame>();
  if (hasNext && !m_incomingClears.empty()) {
    frame->disposal = 2;
    rect.include(m_incomingClears);
  }
  if (rect.empty())
    rect = Rect{0, 0, 1, 1};  // nothing changes: one pixel, drawn as it is
  frame->rect = rect;
  frame->delayCs = m_pendingDelayCs;

  // The rectangle's pixels as indices into the frame's own colours, in the order they first
  // show, and which of them are unchanged.
  const size_t count = rect.area();
  frame->count = count;
  frame->screenPx = static_cast<size_t>(m_widthPx) * static_cast<size_t>(m_heightPx);
  frame->pixels.resize(count);
  frame->unchanged.resize(count);
  // Through plain pointers: a byte store may alias anything, so through the vectors every
  // pixel would load them again.
  uint8_t* const own = frame->pixels.data();
  uint8_t* const unchanged = frame->unchanged.data();
  // The screen's colours that changed pixels show, marked without a branch a pixel (changed and
  // unchanged pixels alternate at random on dithered frames): an unchanged pixel (a mark of 1)
  // marks its colour in the second half. Written as an index sum, not a choice, which compilers
  // turn back into a branch.
  std::array<uint8_t, 2 * kMaxPaletteEntries> changedOnScreen{};
  size_t unchangedCount = 0;
  const size_t rowPx = static_cast<size_t>(rect.x1 - rect.x0);
  auto rowOf = [&](int y) {
    return pending.pixels.data() + static_cast<size_t>(y) * w + static_cast<size_t>(rect.x0);
  };
  for (int y = rect.y0; y < rect.y1; ++y) {
    const uint8_t* const row = rowOf(y);
    uint8_t* const same = unchanged + static_cast<size_t>(y - rect.y0) * rowPx;
    // Apart from the colours, so that the compiler can vectorise it.
    auto markUnchanged = [&](const auto* under) {
      for (size_t x = 0; x < rowPx; ++x) {
        same[x] = row[x] == under[x] && row[x] != clear ? 1 : 0;
        unchangedCount += same[x];
      }
    };
    if (const uint8_t* const before = plainRow(y)) {
      markUnchanged(before + rect.x0);
    } else {
      canvasRow(y, rect.x0, rect.x1);
      markUnchanged(canvas + rect.x0);
    }
    for (size_t x = 0; x < rowPx; ++x)
      changedOnScreen[row[x] + size_t{same[x]} * kMaxPaletteEntries] = 1;
  }
  // The colours numbered in the order they first show, looked for only until each has its
  // number; then every pixel through the numbering, without a branch.
  size_t shown = 0;
  for (size_t index = 0; index < kMaxPaletteEntries; ++index)
    shown += (changedOnScreen[index] | changedOnScreen[kMaxPaletteEntries + index]) != 0 ? 1u : 0u;
  std::array<int16_t, kMaxPaletteEntries> local;
  local.fill(-1);
  for (int y = rect.y0; y < rect.y1 && frame->colours.size() < shown; ++y) {
    const uint8_t* const row = rowOf(y);
    for (size_t x = 0; x < rowPx; ++x) {
      if (local[row[x]] < 0) {
        local[row[x]] = static_cast<int16_t>(frame->colours.size());
        frame->colours.push_back(pending.colours.keyAt(row[x]));
      }
    }
  }
  for (int y = rect.y0; y < rect.y1; ++y) {
    const uint8_t* const row = rowOf(y);
    uint8_t* const mine = own + static_cast<size_t>(y - rect.y0) * rowPx;
    for (size_t x = 0; x < rowPx; ++x)
      mine[x] = static_cast<uint8_t>(local[row[x]]);
  }
  frame->unchangedCount = unchangedCount;
  if (clear != kNone && local[clear] >= 0)
    frame->transparentIndex = local[clear];
  frame->unchangedColoursAmongChanged = true;
  for (size_t index = 0; index < kMaxPaletteEntries; ++index) {
    if (local[index] >= 0)
      frame->changedColours[static_cast<size_t>(local[index])] = changedOnScreen[index];
    if (changedOnScreen[kMaxPaletteEntries + index] > changedOnScreen[index])
      frame->unchangedColoursAmongChanged = false;
  }
  for (uint8_t drawn : frame->changedColours)
    frame->changedColourCount += drawn;

  // Decoders that fill the screen, or a cleared rectangle, with the background colour unless
  // the image declares a transparent index, or that read the whole file as opaque when its
  // first image declares none: the first image declares one (where it has an entry to spare),
  // and so does every image that clears its rectangle. See docs/cli.md. Where no pixel is
  // transparent, an index that no pixel uses, while an entry is left.
  frame->needsClearIndex = frame->disposal == 2 || m_added == 1;
  if (frame->needsClearIndex && frame->transparentIndex < 0 &&
      frame->colours.size() < kMaxPaletteEntries) {
    frame->transparentIndex = static_cast<int>(frame->colours.size());
    frame->colours.push_back(kTransparentKey);
  }
  Rect cleared = frame->disposal == 2 ? rect : Rect{};
  if (frame->needsClearIndex && frame->transparentIndex < 0 &&
      frame->changedColourCount == kMaxPaletteEntries) {
    // Changed pixels of all 256 colours: every encoding draws them all and leaves no index to
    // declare transparent. The frame keeps its pixels; an image of its own, drawing nothing,
    // clears what the next screen shows transparent (see GifOptimizer::record).
    frame->disposal = 0;
    frame->needsClearIndex = false;
    frame->clearAfter = hasNext ? m_incomingClears : Rect{};
    cleared = frame->clearAfter;
  }
  // The next screen is drawn on this one, less what is cleared after it.
  m_cleared = cleared;
  return frame;
}

}  // namespace kestrum
