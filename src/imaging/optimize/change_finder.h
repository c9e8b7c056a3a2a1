// The optimiser's first stage: finding what changed. Screens come in display order, each as a
// byte a pixel over at most 256 colours; a frame is finished once the screen after it is known,
// because that one decides its disposal. What comes out is a ChangedFrame: the rectangle to
// draw over the canvas the frame lands on, its pixels there as indices into its own colours,
// and which of them are unchanged (and so may also be left transparent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/color.h"
#include "common/palette_table.h"

namespace kestrum {

struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive
  int y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  size_t area() const { return static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0); }
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  void include(const Rect& r);
  void includeRow(int y, int first, int last) { include(Rect{first, y, last + 1, y + 1}); }
};

// A screen of at most 256 colours: each pixel an index into its colour keys
// (common/palette_table.h; every transparent pixel is kTransparentKey), whose keys are distinct.
struct IndexedScreen {
  PaletteTable colours;
  std::vector<uint8_t> pixels;
};

// A frame as it will be coded: what it draws inside its rectangle.
struct ChangedFrame {
  Rect rect;
  int disposal = 0;  // 0: leave in place; 2: clear to transparent afterwards
  uint16_t delayCs = 0;
  // The frame must declare a transparent index: it clears its rectangle (disposal 2), or it is
  // the first. transparentIndex is then set, with no pixel
  // of it where none is transparent, unless the rectangle shows all 256 colours.
  bool needsClearIndex = false;
  // Not empty: the frame's changed pixels draw all 256 colours, so none is left to declare
  // transparent. It keeps its pixels (disposal 0), and an image of its own clears this
  // rectangle after it.
  Rect clearAfter;
  size_t count = 0;               // pixels of rect
  size_t screenPx = 0;            // pixels of the screen
  std::vector<uint8_t> pixels;    // rect, rows top to bottom, as indices into colours
  std::vector<uint32_t> colours;  // colour keys, in the order the pixels first show them
  int transparentIndex = -1;      // the index of transparency in colours; -1: none shows
  // Pixels that show what the canvas under them already shows (opaque): they may be drawn in
  // their colour or left transparent alike. 1 for each such pixel of rect, and their count.
  std::vector<uint8_t> unchanged;
  size_t unchangedCount = 0;
  std::array<uint8_t, kMaxPaletteEntries> changedColours{};  // 1: the colour of a changed pixel
  size_t changedColourCount = 0;                             // of them
  // Every colour of an unchanged pixel is also one of a changed pixel: an encoding draws the
  // changed pixels' colours whichever unchanged ones it draws.
  bool unchangedColoursAmongChanged = false;
};

class ChangeFinder {
 public:
  // Sides of 1..65535 (checked by the caller).
  ChangeFinder(int widthPx, int heightPx);

  // Indexes the next screen's pixels (rows top to bottom) into incoming(); false, with the
  // incoming screen unusable, for more than 256 colours (every transparent pixel counting as
  // one). Colours the screen before also has keep their indices, so that unchanged pixels are
  // equal bytes. `changedOnly`, where given: these pixels differ from those indexed last (and
  // taken in by add()) only inside it, a rectangle within the screen; outside it the indices
  // before are kept as they are, and only it is compared.
  bool indexIncoming(const Rgba* pixels, const Rect* changedOnly = nullptr);
  // Where the next screen is written before add(), when it is indexed elsewhere: its pixels
  // sized to the screen, its colours distinct.
  IndexedScreen& incoming() { return *m_incoming; }
  // Takes the incoming screen in. Returns the frame before it, now that its disposal can be
  // decided; null for the first screen.
  std::unique_ptr<ChangedFrame> add(uint16_t delayCs);
  // The last screen's frame; null when no screen came.
  std::unique_ptr<ChangedFrame> finish();

  size_t screensAdded() const { return m_added; }

 private:
  std::unique_ptr<ChangedFrame> finishPending(bool hasNext);
  // Where `screen` differs from `before` (and where it turns transparent), row by row.
  // Only inside `within`, outside which the two are equal.
  void compare(const IndexedScreen& before,
               const IndexedScreen& screen,
               const Rect& within,
               Rect* changed,
               Rect* clears) const;

  int m_widthPx;
  int m_heightPx;
  size_t m_added = 0;
  // previous: the screen before pending, which with `m_cleared` cleared to transparent is the
  // canvas pending is drawn on; pending: waits for the screen after it; incoming: being filled.
  std::unique_ptr<IndexedScreen> m_previous;
  std::unique_ptr<IndexedScreen> m_pending;
  std::unique_ptr<IndexedScreen> m_incoming;
  Rect m_cleared;         // where the canvas was cleared by the previous frame's disposal
  Rect m_pendingChanged;  // where pending differs from previous
  Rect m_incomingClears;  // where pending is opaque and the incoming screen transparent
  Rect m_incomingChanged;
  // Where the incoming screen may differ from pending: all of it unless indexIncoming knew.
  Rect m_incomingDiffers;
  bool m_pendingIndexed = false;  // pending is the exact index of the pixels given last
  bool m_incomingIndexed = false;
  uint16_t m_pendingDelayCs = 0;
  std::vector<uint16_t> m_canvasRow;  // scratch: a row of the canvas as pending's indices
};

}  // namespace kestrum
