// GifOptimizer: writes an animation as the smallest exact description of each frame over the
// one before it. Frames come in display order as whole screens; each goes out cropped to what
// changed, with unchanged pixels made transparent where that codes smaller, over one global
// colour table where the frames share their colours, and with the disposal the next frame
// needs. Composing the written file gives back every frame exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/color.h"
#include "encode/output_target.h"

namespace kestrum {

// One frame as it goes into the file.
struct OptimizedFrame {
  int left = 0;
  int top = 0;
  int widthPx = 0;
  int heightPx = 0;
  int disposal = 0;      // 0 (leave in place, written as 1) or 2 (clear to transparent afterwards)
  uint16_t delayCs = 0;  //
  int transparentIndex = -1;    // -1: none
  std::vector<Rgb> localTable;  // empty: the frame uses the global table
  int localColours = 0;         // entries of localTable (kept where the table itself is not)
  int minCodeSize = 2;
  std::vector<uint8_t> coded;  // data sub-blocks and their terminator
  // Draws nothing: shows the frame before it again, then clears its rectangle. Written after
  // a frame that draws all 256 colours and so has no index to declare transparent; the two
  // share that frame's delay.
  bool clearsOnly = false;
};

// Where the optimiser may get a second thread: take() says whether one may work now, and each
// take() that said yes is followed by one giveBack() once that thread has stopped working (it
// then waits, idle, until the next take()). Empty: no second thread.
struct HelperThreads {
  std::function<bool()> take;
  std::function<void()> giveBack;
};

class GifOptimizer {
 public:
  // Throws kestrum::Exception("Invalid image size") for a side outside 1..65535. Frames are
  // coded on a helper thread, when one can be had, while the calling thread takes in the next
  // ones; the bytes are the same either way.
  GifOptimizer(int widthPx, int heightPx, HelperThreads helperThreads = {});
  ~GifOptimizer();
  GifOptimizer(const GifOptimizer&) = delete;
  GifOptimizer& operator=(const GifOptimizer&) = delete;

  // Appends the next frame: widthPx * heightPx pixels, rows top to bottom, alpha 0 for
  // transparent (any other alpha counts as opaque). The pixels are copied. Returns false, and
  // appends nothing, for a frame of more than 256 colours (transparency counted as one).
  // Throws what coding an earlier frame threw (std::bad_alloc, or kestrum::Exception when the
  // temporary file fails).
  bool addFrame(const Rgba* pixels, uint16_t delayCs);

  size_t frameCount() const;

  // Also codes each frame's LZW data with flexible parsing, keeping it where it is shorter
  // (lzwEncodeFlexible): about 1 % smaller on dithered frames, a third more time. Set before the
  // first frame.
  void setFlexibleParsing(bool flexible);

  // The whole file: header, global table, looping block (loop forever), the frames, trailer.
  // Throws kestrum::Exception("Cannot save empty GIF") without frames.
  void saveToStream(std::vector<uint8_t>& out);
  // The same bytes through an atomic save (see encode/atomic_file.h); throws what it throws.
  void saveToFile(const OutputTarget& path);

  // The images as they will be written (the last one once saved), for tests and tools: where
  // they lie, their codes and disposal, without their tables and data, which wait in an
  // unnamed temporary file until the save (localColours tells a local table). One per frame
  // given, each followed by any image that only clears after it (clearsOnly).
  const std::vector<OptimizedFrame>& frames() const;
  // Bytes of coded frames and their tables held in memory (test seam): about one frame's.
  size_t codedBytesHeld() const;
  const std::vector<Rgb>& globalTable() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrum
