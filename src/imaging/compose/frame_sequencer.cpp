// Frame composition with checkpoints and an undo log; see the header for the scheme.
#include "compose/frame_sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/huge_pages.h"
#include "compose/transparency_watch.h"

namespace kestrum {
namespace {

constexpr size_t kPixelBytes = sizeof(Rgba);

size_t rectBytes(const GifImageRecord& image, uint32_t screenWidthPx, uint32_t screenHeightPx) {
  return clipToScreen(image, screenWidthPx, screenHeightPx).areaPx() * kPixelBytes;
}

// What undoing frame j costs in log bytes: the rectangle it drew on, and the rectangle the
// previous image's disposal changed.
size_t undoBytes(const GifIndex& index, size_t j) {
  const GifImageRecord& image = index.images[j];
  const GifImageRecord& previous = index.images[j - 1];
  size_t bytes = rectBytes(image, index.screenWidthPx, index.screenHeightPx);
  if (previous.disposal != GifDisposal::Keep) {
    bytes += rectBytes(previous, index.screenWidthPx, index.screenHeightPx);
  }
  return bytes;
}

}  // namespace

SequencePlan planSequence(const GifIndex& index, size_t fixedBytes, const SequencerLimits& limits) {
  SequencePlan plan;
  size_t canvasBytes =
      static_cast<size_t>(index.screenWidthPx) * index.screenHeightPx * kPixelBytes;
  size_t available = limits.sourceBytes > fixedBytes ? limits.sourceBytes - fixedBytes : 0;
  size_t cap = std::min(available, limits.retainedLogBytes);
  size_t frames = index.images.size();
  uint64_t total = 0;
  for (size_t j = 1; j < frames; ++j) {
    total += undoBytes(index, j);
  }
  if (total <= cap) {
    // The whole file can be undone frame by frame: no checkpoint needed.
    plan.logBudgetBytes = static_cast<size_t>(total);
    return plan;
  }
  // Blocks of about sqrt(total * canvas) log bytes balance the checkpoints' memory against the
  // log's; when every image covers the screen that is a checkpoint every sqrt(N) frames.
  double balanced = std::sqrt(static_cast<double>(total) * static_cast<double>(canvasBytes));
  size_t block = static_cast<size_t>(std::min(balanced, static_cast<double>(cap)));
  block = std::max<size_t>(block, 1);
  size_t maxCheckpoints = available > block ? (available - block) / canvasBytes : 0;
  uint64_t accumulated = 0;
  for (size_t j = 1; j < frames; ++j) {
    size_t bytes = undoBytes(index, j);
    if (accumulated + bytes > block && plan.checkpoints.size() < maxCheckpoints) {
      plan.checkpoints.push_back(static_cast<uint32_t>(j));
      accumulated = 0;  // a block never undoes its own first frame
    } else {
      accumulated += bytes;
    }
  }
  size_t checkpointBytes = plan.checkpoints.size() * canvasBytes;
  size_t rest = available > checkpointBytes ? available - checkpointBytes : 0;
  plan.logBudgetBytes = std::max(block, std::min(cap, rest));
  // Only the last frames' log survives the first pass; logging earlier ones would be wasted.
  uint64_t suffix = 0;
  plan.logFrom = static_cast<uint32_t>(frames - 1);
  while (plan.logFrom > 0) {
    suffix += undoBytes(index, plan.logFrom);
    if (suffix > plan.logBudgetBytes) {
      break;
    }
    --plan.logFrom;
  }
  return plan;
}

GifFrameSequencer::GifFrameSequencer(const uint8_t* bytes,
                                     size_t size,
                                     const GifIndex& index,
                                     SequencerLimits limits)
    : m_bytes(bytes),
      m_size(size),
      m_index(index),
      m_widthPx(index.screenWidthPx),
      m_heightPx(index.screenHeightPx),
      m_limits(limits) {}

ScreenRect GifFrameSequencer::rectOf(uint32_t frame) const {
  return clipToScreen(m_index.images[frame], m_widthPx, m_heightPx);
}

void GifFrameSequencer::copyOut(const ScreenRect& rect, Rgba* out) const {
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    const Rgba* src = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::memcpy(out, src, rect.widthPx * kPixelBytes);
    out += rect.widthPx;
  }
}

void GifFrameSequencer::copyIn(const ScreenRect& rect, const Rgba* in) {
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    Rgba* dst = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::memcpy(dst, in, rect.widthPx * kPixelBytes);
    in += rect.widthPx;
  }
}

void GifFrameSequencer::clear(const ScreenRect& rect) {
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    Rgba* dst = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::fill(dst, dst + rect.widthPx, Rgba{});
  }
}

void GifFrameSequencer::dropOldest() {
  m_logBytes -= m_log.front().bytes();
  m_log.pop_front();
  ++m_logLow;
}

void GifFrameSequencer::dropLog() {
  m_log.clear();
  m_logBytes = 0;
  m_logLow = m_at;
}

bool GifFrameSequencer::reserveLog(size_t pixels, size_t* offset) {
  size_t bytes = pixels * kPixelBytes;
  if (bytes > m_arenaBytes) {
    return false;
  }
  // Entries lie in order from the oldest (the tail) to the newest, wrapping once to the start
  // of the arena. A wrapped entry always starts strictly below the tail.
  for (;;) {
    if (m_log.empty()) {
      *offset = 0;
      return true;
    }
    size_t tail = m_log.front().offset;
    const LogEntry& newest = m_log.back();
    size_t head = newest.offset + newest.bytes();
    if (newest.offset >= tail) {
      if (head + bytes <= m_arenaBytes) {
        *offset = head;
        return true;
      }
      if (bytes < tail) {
        *offset = 0;
        return true;
      }
    } else if (head + bytes < tail) {
      *offset = head;
      return true;
    }
    dropOldest();
  }
}

// Moves the canvas from the previous frame (or, from a checkpoint, from the canvas before
// `frame`) to `frame`: the previous image's disposal, then the image.
void GifFrameSequencer::step(uint32_t frame, bool fromCheckpoint, TransparencyWatch* watch) {
  const GifImageRecord& image = m_index.images[frame];
  const GifDisposal previousDisposal =
      fromCheckpoint ? GifDisposal::Keep : m_index.images[frame - 1].disposal;
  ScreenRect disposedRect =
      previousDisposal != GifDisposal::Keep ? rectOf(frame - 1) : ScreenRect();
  ScreenRect rect = rectOf(frame);
  size_t disposedPx = disposedRect.areaPx();
  size_t coveredPx = rect.areaPx();
  size_t offset = 0;
  bool record = !fromCheckpoint && frame > m_logFrom && reserveLog(disposedPx + coveredPx, &offset);
  Rgba* disposed = nullptr;
  if (previousDisposal != GifDisposal::Keep) {
    if (record) {
      disposed = logPixels(offset);
    } else {
      m_scratch.resize(disposedPx);
      disposed = m_scratch.data();
    }
    copyOut(disposedRect, disposed);
    if (previousDisposal == GifDisposal::Background) {
      // "Restore to background" clears to transparent, as browsers do: the background colour
      // of the screen descriptor is ignored (it is often wrong, and transparent is what the
      // frames show in every viewer that matters).
      clear(disposedRect);
      if (watch != nullptr) {
        watch->onRectReplaced(disposed, nullptr, disposedPx);
      }
    } else {
      copyIn(disposedRect, m_restore.data());
      if (watch != nullptr) {
        watch->onRectReplaced(disposed, m_restore.data(), disposedPx);
      }
    }
  }
  if (watch != nullptr && !m_checkpointsToTake.empty() && m_checkpointsToTake.front() == frame) {
    m_checkpointsToTake.pop_front();
    m_checkpoints.push_back(Checkpoint{frame, m_canvas});
    m_stats.checkpoints = m_checkpoints.size();
  }
  Rgba* covered = record ? logPixels(offset) + disposedPx : nullptr;
  if (covered != nullptr) {
    copyOut(rect, covered);
  }
  if (image.disposal == GifDisposal::Previous) {
    m_restore.resize(coveredPx);
    copyOut(rect, m_restore.data());
    m_restoreFrame = frame;
  }
  FillObserver* observer = nullptr;
  const Rgba* table = m_tables.tableOf(m_bytes, image);
  if (watch != nullptr && watch->active()) {
    watch->beginImage(frame, disposedRect, disposed, m_widthPx);
    // Only code sizes above 8 can reach the slot for indices above 255. The colours of the
    // table the watch was given last are counted already.
    const size_t slots = image.minCodeSize > 8 ? kColourTableSlots : 256;
    if (m_tables.builds() != m_watchedTable || slots != m_watchedSlots) {
      watch->addPossibleColours(table, slots);
      m_watchedTable = m_tables.builds();
      m_watchedSlots = slots;
    }
    observer = watch;
  }
  CanvasView view{m_canvas.data(), m_widthPx, m_heightPx};
  const DrawResult drawn = drawGifImage(view, m_bytes, m_size, image, table, &m_decoder, observer);
  ++m_stats.imagesDrawn;
  const bool damaged = drawn.status == LzwStatus::BadCode ||
                       drawn.status == LzwStatus::BadCodeSize ||
                       drawn.pixelsDecoded < uint64_t{image.widthPx} * image.heightPx;
  if (watch != nullptr && damaged) {
    ++m_stats.damagedImages;
  }
  if (watch != nullptr) {
    watch->endImage(m_canvas.data(), m_canvas.size());
  }
  m_at = frame;
  if (record) {
    m_log.push_back(
        LogEntry{offset, static_cast<uint32_t>(disposedPx), static_cast<uint32_t>(coveredPx)});
    m_logBytes += m_log.back().bytes();
    m_stats.peakLogBytes = std::max(m_stats.peakLogBytes, m_logBytes);
  } else {
    // Frames before this one can no longer be reached by undoing.
    dropLog();
  }
}

void GifFrameSequencer::undoStep() {
  const LogEntry& entry = m_log.back();
  copyIn(rectOf(m_at), logPixels(entry.offset) + entry.disposedPx);
  if (entry.disposedPx > 0) {
    copyIn(rectOf(m_at - 1), logPixels(entry.offset));
  }
  m_logBytes -= entry.bytes();
  m_log.pop_back();
  --m_at;
}

void GifFrameSequencer::firstPass(bool decideTransparency) {
  size_t canvasPixels = static_cast<size_t>(m_widthPx) * m_heightPx;
  // As GifSource::memoryPlan counts it.
  size_t fixedBytes = m_size + m_index.images.capacity() * sizeof(GifImageRecord) +
                      m_index.images.size() * kUndoRecordBytes + canvasPixels * kPixelBytes;
  SequencePlan plan = planSequence(m_index, fixedBytes, m_limits);
  m_arenaBytes = plan.logBudgetBytes;
  m_logFrom = plan.logFrom;
  m_arena.reset(new uint8_t[m_arenaBytes]);  // not initialised: pages are touched as it fills
  adviseHugePages(m_arena.get(), m_arenaBytes);
  m_checkpointsToTake.assign(plan.checkpoints.begin(), plan.checkpoints.end());
  m_checkpoints.clear();
  m_checkpoints.reserve(plan.checkpoints.size());
  m_canvas.assign(canvasPixels, Rgba{});
  m_log.clear();
  m_logBytes = 0;
  TransparencyWatch watch(canvasPixels, decideTransparency);
  m_watchedTable = 0;
  uint32_t frames = static_cast<uint32_t>(m_index.images.size());
  for (uint32_t j = 0; j < frames; ++j) {
    step(j, j == 0, &watch);
  }
  m_decided = decideTransparency;
  m_keepsTransparency = watch.keeps();
  // Played forwards again, frames 1 .. N-2 follow the frame before them.
  m_keepsTransparencyPingPong =
      m_keepsTransparency && (watch.firstFrameClearing() == TransparencyWatch::kNone ||
                              watch.firstFrameClearing() + 2 > frames);
  m_logFrom = 0;
  m_scratch = std::vector<Rgba>();
  m_ready = true;
}

void GifFrameSequencer::composeForward(uint32_t target) {
  // The last checkpoint at or before the target; frame 0 starts from the empty canvas.
  auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), target,
                             [](uint32_t frame, const Checkpoint& c) { return frame < c.frame; });
  const Checkpoint* checkpoint = it == m_checkpoints.begin() ? nullptr : &*(it - 1);
  uint32_t start = checkpoint != nullptr ? checkpoint->frame : 0;
  bool canContinue = target > m_at && m_at >= start;
  if (canContinue && m_index.images[m_at].disposal == GifDisposal::Previous &&
      m_restoreFrame != m_at) {
    // Disposal 3 needs what lay under frame m_at before it was drawn; the log has it.
    if (m_at > m_logLow) {
      const LogEntry& entry = m_log.back();
      const Rgba* covered = logPixels(entry.offset) + entry.disposedPx;
      m_restore.assign(covered, covered + entry.coveredPx);
      m_restoreFrame = m_at;
    } else {
      canContinue = false;
    }
  }
  if (!canContinue) {
    if (checkpoint != nullptr) {
      m_canvas = checkpoint->pixels;
    } else {
      std::fill(m_canvas.begin(), m_canvas.end(), Rgba{});
    }
    step(start, true, nullptr);
  }
  for (uint32_t j = m_at + 1; j <= target; ++j) {
    step(j, false, nullptr);
  }
}

const Rgba* GifFrameSequencer::frame(uint32_t frame) {
  if (!m_ready) {
    firstPass(false);
  }
  if (frame < m_at && frame >= m_logLow) {
    while (m_at > frame) {
      undoStep();
    }
  } else if (frame != m_at) {
    composeForward(frame);
  }
  return m_canvas.data();
}

bool GifFrameSequencer::keepsTransparency(bool pingPong) {
  if (!m_decided) {
    firstPass(true);  // again, where frames were asked for first
  }
  return pingPong ? m_keepsTransparencyPingPong : m_keepsTransparency;
}

}  // namespace kestrum
