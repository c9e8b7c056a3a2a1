// TransparencyWatch: decides, during the first forward composition of a file, whether its
// frames may go out with transparency. A reversed animation never clears what the frame before
// it drew, so a pixel that is transparent in source frame i-1 but opaque in frame i would leave
// a ghost of frame i behind; and a frame with transparency must fit a palette of 256 colours
// (transparent counted as one) for its transparency to survive the export at all. Played
// forwards again after the reversal (ping-pong), the ghost comes the other way: a pixel that a
// disposal turns transparent in frame i would leave frame i-1 showing; the first frame where
// that happens is noted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/color.h"
#include "gif/image_drawing.h"

namespace kestrum {

class TransparencyWatch : public FillObserver {
 public:
  // deciding false: nobody asks (the optimised output keeps transparency whatever the frames
  // do), and the watch looks at nothing; keeps() is then false.
  explicit TransparencyWatch(size_t canvasPixels, bool deciding = true);

  bool keeps() const { return m_keeps; }
  // The first frame with a pixel that was opaque in the frame before (kNone: no such frame).
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t firstFrameClearing() const { return m_firstFrameClearing; }
  // Whether the caller still needs to report to this watch (false once the answer is no).
  bool active() const { return m_keeps; }

  // Before image `frame` is drawn. `disposed` is the previous frame's content of the rectangle
  // that its disposal just changed (empty when it changed nothing), at `disposedRect`.
  void beginImage(uint32_t frame,
                  const ScreenRect& disposedRect,
                  const Rgba* disposed,
                  uint32_t canvasWidthPx);
  // The palette colours an image can put on the canvas (alpha 0 entries excluded).
  void addPossibleColours(const Rgba* table, size_t count);
  // A disposal changed the canvas: `before` and `after` hold the rectangle's content (`after`
  // null: cleared to transparent).
  void onRectReplaced(const Rgba* before, const Rgba* after, size_t count);
  // After image drawing: checks the composed frame.
  void endImage(const Rgba* canvas, size_t canvasPixels);

  void onFill(size_t canvasIndex) override;

 private:
  bool m_keeps = true;
  uint32_t m_firstFrameClearing = kNone;
  size_t m_transparentPx;
  uint32_t m_frame = 0;
  ScreenRect m_disposedRect;
  const Rgba* m_disposed = nullptr;
  uint32_t m_canvasWidthPx = 0;
  // The distinct opaque colours of the palettes so far, counted up to kMaxPaletteEntries.
  static constexpr unsigned kSeenColourBits = 10;
  static constexpr uint32_t kSeenColourSlots = 1u << kSeenColourBits;
  std::array<uint32_t, kSeenColourSlots> m_seenColours{};
  size_t m_possibleColours = 0;
};

}  // namespace kestrum
