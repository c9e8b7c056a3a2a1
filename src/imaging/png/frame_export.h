// FrameExporter: what a composed frame becomes on its way to the writer, as the temporary PNG
// of the window's path or handed straight to the writer by kestrum-cli. It decides whether the
// writer takes the exact palette path or quantises, and which colour, if any, the reused frame
// bitmap treats as transparent.
#pragma once

#include "common/color.h"
#include "png/png_io.h"

namespace kestrum {

// Exports the frames of one reversal in the order the writer receives them, following the mark
// they leave on the frame bitmap (common/color.h). Composed frames carry straight alpha; only alpha
// 0 counts as transparent, any other alpha as an opaque pixel of its colour.
//  - Without keepTransparency every transparent pixel becomes opaque black first.
//  - Until a frame has set the mark, a frame goes out with exactly its own colours: an 8-bit
//    palette of those colours in order of first appearance when they fit 256, else RGB; no
//    tRNS either way. An opaque file therefore never gets a transparent index.
//  - A frame with transparent pixels whose colours fit 256 (transparent counted as one) is a
//    palette with one entry of tRNS 0 for them, coloured unlike every opaque entry: it sets the
//    mark to that colour.
//  - Once the mark is set, a frame whose own colours could take the mark's colour names a
//    transparent colour of its own, so that the mark of an earlier frame never takes an opaque
//    pixel of this one: a palette frame that has the mark's colour among its colours carries
//    the transparent entry (used or not) when it still fits 256; an RGB frame whose
//    quantisation could produce the mark's colour carries a tRNS colour that it cannot produce.
//    Any other frame goes out with its own colours only, and the mark stays as it was.
class FrameExporter {
 public:
  explicit FrameExporter(bool keepTransparency) : m_keepTransparency(keepTransparency) {}

  // An empty result for an empty or oversized frame (the PNG writer refuses it with a message).
  PngPixels exportFrame(const Rgba* pixels, int widthPx, int heightPx);

  // The mark after the frames exported so far.
  const TransparentMark& mark() const { return m_mark; }

 private:
  bool m_keepTransparency;
  TransparentMark m_mark;
};

}  // namespace kestrum
