// GifSource: an animated GIF opened for reading. Loading indexes the file (screen, every
// image's rectangle, colour table, control data and where its LZW data lies); pixels are
// decoded when a frame is composed. Frame i is the logical screen as a viewer shows it after
// drawing image i. Composition is cheap when frames are asked for from the last to the first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/exception.h"
#include "common/limits.h"
#include "gif/image_drawing.h"

namespace kestrum {

struct GifFrameInfo {
  uint16_t delayCs = 0;  // from the frame's graphic control block
};

class GifSource {
 public:
  // Each throws Exception on failure and never returns null. open() reads a file: CannotOpen
  // with the errno of a failed open, stat or read ("The file cannot be opened (reason)."), or
  // for a file that is not a regular file or a link to a missing file, what it is instead;
  // FileTooLarge; OutOfMemory; and whatever indexing the bytes refuses (NotAGif,
  // TruncatedInput, ..., each with its code's message and the byte offset where reading
  // stopped). `beforeRead`, when given, is called with the size of the opened file before any
  // of it is read (and before memory for it is taken); it may wait, and what it throws goes to
  // the caller, the file closed.
  static std::unique_ptr<GifSource> open(const std::string& path,
                                         const std::function<void(uint64_t)>& beforeRead = {});
  static std::unique_ptr<GifSource> fromBytes(std::vector<uint8_t> bytes);
  // Reads an open descriptor (standard input, a pipe) to its end, at most kMaxGifFileBytes
  // (FileTooLarge beyond, read no further), and indexes what came, as open() does a file: the
  // same errors. The descriptor is left open.
  static std::unique_ptr<GifSource> readAll(int fd);
  ~GifSource();

  int widthPx() const;
  int heightPx() const;
  uint32_t frameCount() const;
  GifFrameInfo frameInfo(uint32_t index) const;

  // Transparency is kept (frames come out with alpha 0 where nothing is drawn) only when it
  // cannot leave ghosts in a reversed animation whose frames never clear what came before;
  // otherwise every transparent pixel is flattened onto opaque black. Decided once per file.
  // With pingPong, the frames 1 .. N-2 also play forwards after the reversed ones, and must
  // not leave ghosts that way either. Throws std::bad_alloc when there is no memory for the
  // first pass that decides it.
  bool keepsTransparency(bool pingPong = false) const;

  // The composed screen after image `index`, widthPx * heightPx pixels, rows top to bottom.
  // Valid until the next call, never null. Throws Exception (InvalidArgument) when `index` is
  // not below frameCount(), std::bad_alloc when memory for it cannot be had. The first call
  // composes the whole file once (see compose/frame_sequencer.h); after that, frames asked for from
  // the last to the first are cheap.
  const Rgba* composeFrame(uint32_t index);
  // Where the composed screens after images `a` and `b` can differ, from the index alone: for
  // neighbours, where the later image draws and where the disposal of the one before it changes
  // the screen (empty for a == b); nothing, meaning anywhere, for others.
  std::optional<ScreenRect> differingRect(uint32_t a, uint32_t b) const;

  // What the source holds at most while its frames are composed, worked out from the index
  // alone: the file's bytes and index, the screen, the checkpoints, the undo log, the copies
  // disposals need and the transparency watch. And whether a composed frame may have more than
  // 256 colours (then it is exported as direct colour, three bytes a pixel).
  struct MemoryPlan {
    uint64_t composeBytes = 0;
    bool mayExceedPalette = true;
  };
  MemoryPlan memoryPlan() const;

  // What composing has cost so far, for tests and benchmarks.
  struct Work {
    uint64_t imagesDrawn = 0;
    uint32_t damagedImages = 0;  // drawn only as far as their data went
    size_t checkpoints = 0;
    size_t peakLogBytes = 0;
  };
  Work work() const;

  struct Impl;

 private:
  explicit GifSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrum
