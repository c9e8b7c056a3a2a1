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

uint16_t transparentIndexOf(const PaletteTable& colours) {
  const int found = colours.find(kTransparentKey);
  return found < 0 ? kNone : static_cast<uint16_t>(found);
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

bool indexScreen(const Rgba* pixels, size_t count, IndexedScreen& out) {
  static_assert(sizeof(Rgba) == 4);
  out.colours = PaletteTable();
  out.pixels.resize(count);
  uint8_t* const to = out.pixels.data();
  uint32_t lastWord = 0;
  uint8_t lastIndex = 0;
  bool haveLast = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, pixels + i, sizeof word);
    if (haveLast && word == lastWord) {
      to[i] = lastIndex;
      continue;
    }
    const int index = out.colours.indexOf(colourKey(pixels[i]));
    if (index < 0)
      return false;
    lastWord = word;
    lastIndex = static_cast<uint8_t>(index);
    haveLast = true;
    to[i] = lastIndex;
  }
  return true;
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
                           Rect* changed,
                           Rect* clears) const {
  *changed = Rect{};
  *clears = Rect{};
  const std::array<uint16_t, kMaxPaletteEntries> t = translation(before.colours, screen.colours);
  const uint16_t clear = transparentIndexOf(screen.colours);
  const size_t w = static_cast<size_t>(m_widthPx);
  for (int y = 0; y < m_heightPx; ++y) {
    const uint8_t* const b = before.pixels.data() + static_cast<size_t>(y) * w;
    const uint8_t* const s = screen.pixels.data() + static_cast<size_t>(y) * w;
    size_t first = 0;
    while (first < w && t[b[first]] == s[first])
      ++first;
    if (first == w)
      continue;
    size_t last = w - 1;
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
  compare(*m_pending, *m_incoming, &m_incomingChanged, &m_incomingClears);
  std::unique_ptr<ChangedFrame> frame;
  if (m_added > 0)
    frame = finishPending(true);
  else
    m_cleared = Rect{};
  std::swap(m_previous, m_pending);
  std::swap(m_pending, m_incoming);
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
  auto canvasAt = [&](int x, int y, size_t at) -> uint16_t {
    return m_cleared.contains(x, y) ? clear : t[previous.pixels[at]];
  };

  // Outside what changed and what the last disposal cleared, the canvas equals pending.
  Rect look = m_pendingChanged;
  look.include(m_cleared);
  Rect rect;
  for (int y = look.y0; y < look.y1; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const uint8_t* const p = pending.pixels.data() + row;
    int first = look.x0;
    while (first < look.x1 && canvasAt(first, y, row + static_cast<size_t>(first)) == p[first])
      ++first;
    if (first == look.x1)
      continue;
    int last = look.x1 - 1;
    while (canvasAt(last, y, row + static_cast<size_t>(last)) == p[last])
      --last;
    rect.includeRow(y, first, last);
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
  frame->pixels.resize(count);
  frame->unchanged.resize(count);
  // Through plain pointers: a byte store may alias anything, so through the vectors every
  // pixel would load them again.
  uint8_t* const own = frame->pixels.data();
  uint8_t* const unchanged = frame->unchanged.data();
  std::array<int16_t, kMaxPaletteEntries> local;
  local.fill(-1);
  int16_t colours = 0;
  size_t unchangedCount = 0;
  const size_t rowPx = static_cast<size_t>(rect.x1 - rect.x0);
  for (int y = rect.y0; y < rect.y1; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const uint8_t* const p = pending.pixels.data() + row;
    const size_t i = static_cast<size_t>(y - rect.y0) * rowPx;
    for (int x = rect.x0; x < rect.x1; ++x) {
      const uint8_t index = p[x];
      const uint8_t same =
          index == canvasAt(x, y, row + static_cast<size_t>(x)) && index != clear ? 1 : 0;
      unchanged[i + static_cast<size_t>(x - rect.x0)] = same;
      unchangedCount += same;
      int16_t& mine = local[index];
      if (mine < 0) {
        mine = colours++;
        frame->colours.push_back(pending.colours.keyAt(index));
      }
      own[i + static_cast<size_t>(x - rect.x0)] = static_cast<uint8_t>(mine);
    }
  }
  frame->unchangedCount = unchangedCount;
  if (clear != kNone && local[clear] >= 0)
    frame->transparentIndex = local[clear];
  for (size_t k = 0; k < count; ++k) {
    if (!unchanged[k])
      frame->changedColours[own[k]] = 1;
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
