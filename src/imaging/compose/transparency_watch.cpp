// The transparency decision, made once per file while it is first composed. It costs a branch
// per pixel drawn over a transparent one, plus a colour count for the frames that still have
// transparent pixels when the palettes seen so far could hold more than 255 colours.
#include "compose/transparency_watch.h"

#include "common/palette_table.h"

namespace kestrum {

TransparencyWatch::TransparencyWatch(size_t canvasPixels, bool deciding)
    : m_keeps(deciding), m_transparentPx(canvasPixels) {}

void TransparencyWatch::beginImage(uint32_t frame,
                                   const ScreenRect& disposedRect,
                                   const Rgba* disposed,
                                   uint32_t canvasWidthPx) {
  m_frame = frame;
  m_disposedRect = disposed != nullptr ? disposedRect : ScreenRect();
  m_disposed = disposed;
  m_canvasWidthPx = canvasWidthPx;
}

void TransparencyWatch::addPossibleColours(const Rgba* table, size_t count) {
  if (!m_keeps || m_possibleColours >= kMaxPaletteEntries) {
    return;  // past the limit the bound is useless; frames are counted exactly instead
  }
  for (size_t k = 0; k < count && m_possibleColours < kMaxPaletteEntries; ++k) {
    if (table[k].a == 0) {
      continue;
    }
    // Open addressing on the colour's key (never 0, the empty slot); the set never holds more
    // than a quarter of its slots.
    const uint32_t entry = colourKey(table[k]);
    for (uint32_t slot = (entry * 0x9E3779B1u) >> (32 - kSeenColourBits);;
         slot = (slot + 1) & (kSeenColourSlots - 1)) {
      if (m_seenColours[slot] == entry) {
        break;
      }
      if (m_seenColours[slot] == 0) {
        m_seenColours[slot] = entry;
        ++m_possibleColours;
        break;
      }
    }
  }
}

void TransparencyWatch::onRectReplaced(const Rgba* before, const Rgba* after, size_t count) {
  if (!m_keeps) {
    return;  // decided: the count is no longer read
  }
  for (size_t i = 0; i < count; ++i) {
    bool was = before[i].a == 0;
    bool now = after == nullptr || after[i].a == 0;
    if (was != now) {
      if (now) {
        ++m_transparentPx;
      } else {
        --m_transparentPx;
      }
    }
  }
}

void TransparencyWatch::onFill(size_t canvasIndex) {
  --m_transparentPx;
  if (!m_keeps || m_frame == 0) {
    return;
  }
  // The pixel is transparent now, before image m_frame is drawn. It was transparent in the
  // previous frame too unless that frame's disposal is what cleared it.
  size_t x = canvasIndex % m_canvasWidthPx;
  size_t y = canvasIndex / m_canvasWidthPx;
  const ScreenRect& r = m_disposedRect;
  if (m_disposed != nullptr && x >= r.xPx && x < r.xPx + r.widthPx && y >= r.yPx &&
      y < r.yPx + r.heightPx) {
    const Rgba& before = m_disposed[(y - r.yPx) * r.widthPx + (x - r.xPx)];
    if (before.a != 0) {
      return;
    }
  }
  m_keeps = false;  // transparent in frame i-1, opaque in frame i: a ghost once reversed
}

void TransparencyWatch::endImage(const Rgba* canvas, size_t canvasPixels) {
  if (!m_keeps || m_transparentPx == 0) {
    return;
  }
  // Only a disposal makes a pixel transparent, and the image may have drawn over it again.
  if (m_disposed != nullptr && m_firstFrameClearing == kNone) {
    const ScreenRect& r = m_disposedRect;
    for (size_t y = 0; y < r.heightPx && m_firstFrameClearing == kNone; ++y) {
      const Rgba* before = m_disposed + y * r.widthPx;
      const Rgba* now = canvas + (r.yPx + y) * m_canvasWidthPx + r.xPx;
      for (size_t x = 0; x < r.widthPx; ++x) {
        if (before[x].a != 0 && now[x].a == 0) {
          m_firstFrameClearing = m_frame;
          break;
        }
      }
    }
  }
  // Opaque colours that could be on the canvas, plus transparent.
  if (m_possibleColours + 1 <= kMaxPaletteEntries) {
    return;
  }
  m_keeps = fitsPalette(canvas, canvasPixels);
}

}  // namespace kestrum
