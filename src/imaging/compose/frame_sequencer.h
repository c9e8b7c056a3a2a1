// GifFrameSequencer: composes the frames of an indexed GIF and hands them out in any order,
// cheaply from the last to the first. The first request composes the whole file forwards once:
// that pass keeps a checkpoint canvas every few frames, an undo log of the last frames (what
// each image and each disposal overwrote), and decides whether transparency is kept. Going
// back one frame is then an undo step; past the log's start, the block before is composed
// again forwards from its checkpoint, logging, and handed out backwards the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/color.h"
#include "gif/gif_index.h"
#include "gif/image_drawing.h"
#include "gif/lzw_decoder.h"

namespace kestrum {

class TransparencyWatch;

// The undo log kept from the first pass is held to this much when checkpoints can do the rest.
// Small enough to stay mostly in cache: for animations of screen-sized frames, composing a block
// again is cheaper than streaming a large log through memory.
inline constexpr size_t kRetainedLogBytes = 16u << 20;

// What the undo log holds per frame besides its pixels: the frame's record (16 bytes, in
// blocks of 512 with a map of them). Every frame can have one in the log at a time (an image
// wholly off the screen has no pixels to log), so the plan counts it for every frame: for a
// file of tiny frames it is more than their pixels.
inline constexpr size_t kUndoRecordBytes = 17;

struct SequencerLimits {
  size_t sourceBytes = kMaxSourceBytes;         // everything the source holds
  size_t retainedLogBytes = kRetainedLogBytes;  // the undo log
};

// Where checkpoints go and how much undo log may be held; worked out from the index alone.
struct SequencePlan {
  std::vector<uint32_t> checkpoints;  // frames whose canvas before drawing is kept; not frame 0
  size_t logBudgetBytes = 0;
  uint32_t logFrom = 0;  // the first pass logs the frames after this one (the rest would not fit)
};
// `fixedBytes` is what the source holds anyway (file, index, canvas); the plan keeps the
// checkpoints and the log within the rest of limits.sourceBytes.
SequencePlan planSequence(const GifIndex& index, size_t fixedBytes, const SequencerLimits& limits);

class GifFrameSequencer {
 public:
  GifFrameSequencer(const uint8_t* bytes,
                    size_t size,
                    const GifIndex& index,
                    SequencerLimits limits = SequencerLimits());

  // The composed screen after image `frame`. Valid until the next call. Throws std::bad_alloc.
  const Rgba* frame(uint32_t frame);
  // Runs the first pass if it has not run yet. See GifSource::keepsTransparency.
  bool keepsTransparency(bool pingPong);

  struct Stats {
    uint64_t imagesDrawn = 0;
    // Images whose data ended or went wrong before it filled their rectangle (drawn as far as
    // it went, as browsers do), counted once, in the first pass.
    uint32_t damagedImages = 0;
    size_t checkpoints = 0;
    size_t peakLogBytes = 0;
  };
  const Stats& stats() const { return m_stats; }

 private:
  // One frame's undo data in the log arena, at `offset`: the previous image's rectangle before
  // its disposal (disposedPx pixels), then this image's rectangle before it was drawn.
  struct LogEntry {
    size_t offset;
    uint32_t disposedPx;  // a rectangle within the screen: at most 65535 x 65535 pixels
    uint32_t coveredPx;
    size_t bytes() const { return (size_t{disposedPx} + coveredPx) * sizeof(Rgba); }
  };
  static_assert(sizeof(LogEntry) <= 16, "kUndoRecordBytes counts 16 bytes a record");
  struct Checkpoint {
    uint32_t frame;
    std::vector<Rgba> pixels;  // the canvas before `frame` is drawn
  };

  // decideTransparency: with the transparency decision (keepsTransparency asks for it; the
  // frames alone do not, and spare its work a pixel).
  void firstPass(bool decideTransparency);
  void step(uint32_t frame, bool fromCheckpoint, TransparencyWatch* watch);
  void undoStep();
  void composeForward(uint32_t target);
  ScreenRect rectOf(uint32_t frame) const;
  void copyOut(const ScreenRect& rect, Rgba* out) const;
  void copyIn(const ScreenRect& rect, const Rgba* in);
  void clear(const ScreenRect& rect);
  // Room for `pixels` at the log's head, dropping the oldest entries as needed; false when the
  // arena cannot hold that much at all.
  bool reserveLog(size_t pixels, size_t* offset);
  void dropOldest();
  void dropLog();
  Rgba* logPixels(size_t offset) { return reinterpret_cast<Rgba*>(m_arena.get() + offset); }

  const uint8_t* m_bytes;
  size_t m_size;
  const GifIndex& m_index;
  uint32_t m_widthPx;
  uint32_t m_heightPx;
  SequencerLimits m_limits;

  bool m_ready = false;
  bool m_decided = false;  // the first pass made the transparency decision
  bool m_keepsTransparency = true;
  bool m_keepsTransparencyPingPong = true;
  std::vector<Rgba> m_canvas;
  uint32_t m_at = 0;  // m_canvas holds this frame
  std::vector<Checkpoint> m_checkpoints;
  std::deque<uint32_t> m_checkpointsToTake;  // during the first pass
  std::deque<LogEntry> m_log;                // undoes frames m_logLow + 1 .. m_at
  uint32_t m_logLow = 0;
  size_t m_logBytes = 0;
  uint32_t m_logFrom = 0;
  // The log lives in one ring of bytes, allocated once and touched only as it fills.
  std::unique_ptr<uint8_t[]> m_arena;
  size_t m_arenaBytes = 0;
  // The canvas under the rectangle of m_restoreFrame before it was drawn, for disposal 3.
  std::vector<Rgba> m_restore;
  uint32_t m_restoreFrame = UINT32_MAX;
  std::vector<Rgba> m_scratch;
  LzwDecoder m_decoder;
  ColourTableCache m_tables;
  // The table (ColourTableCache::builds) and slots last given to the first pass's watch.
  uint64_t m_watchedTable = 0;
  size_t m_watchedSlots = 0;
  Stats m_stats;
};

}  // namespace kestrum
