// Frame composition with checkpoints and an undo log; see the header for the scheme.
#include "gif_frame_sequencer.h"

#include <algorithm>
#include <cmath>

#include "transparency_watch.h"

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

void GifFrameSequencer::copyOut(const ScreenRect& rect, std::vector<Rgba>* out) const {
  out->resize(rect.areaPx());
  Rgba* dst = out->data();
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    const Rgba* src = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::copy(src, src + rect.widthPx, dst);
    dst += rect.widthPx;
  }
}

void GifFrameSequencer::copyIn(const ScreenRect& rect, const std::vector<Rgba>& in) {
  const Rgba* src = in.data();
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    Rgba* dst = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::copy(src, src + rect.widthPx, dst);
    src += rect.widthPx;
  }
}

void GifFrameSequencer::clear(const ScreenRect& rect) {
  for (uint32_t y = 0; y < rect.heightPx; ++y) {
    Rgba* dst = m_canvas.data() + static_cast<size_t>(rect.yPx + y) * m_widthPx + rect.xPx;
    std::fill(dst, dst + rect.widthPx, Rgba{});
  }
}

void GifFrameSequencer::pushLog(LogEntry entry) {
  size_t bytes = (entry.disposed.size() + entry.covered.size()) * kPixelBytes;
  m_log.push_back(std::move(entry));
  m_logBytes += bytes;
  while (m_logBytes > m_logBudgetBytes && !m_log.empty()) {
    const LogEntry& oldest = m_log.front();
    m_logBytes -= (oldest.disposed.size() + oldest.covered.size()) * kPixelBytes;
    m_log.pop_front();
    ++m_logLow;
  }
  m_stats.peakLogBytes = std::max(m_stats.peakLogBytes, m_logBytes);
}

// Moves the canvas from the previous frame (or, from a checkpoint, from the canvas before
// `frame`) to `frame`: the previous image's disposal, then the image.
void GifFrameSequencer::step(uint32_t frame, bool fromCheckpoint, TransparencyWatch* watch) {
  const GifImageRecord& image = m_index.images[frame];
  LogEntry entry;
  ScreenRect disposedRect;
  if (!fromCheckpoint) {
    const GifImageRecord& previous = m_index.images[frame - 1];
    if (previous.disposal != GifDisposal::Keep) {
      disposedRect = rectOf(frame - 1);
      copyOut(disposedRect, &entry.disposed);
      if (previous.disposal == GifDisposal::Background) {
        // "Restore to background" clears to transparent, as browsers do: the background colour
        // of the screen descriptor is ignored (it is often wrong, and transparent is what the
        // frames show in every viewer that matters).
        clear(disposedRect);
        if (watch != nullptr) {
          std::vector<Rgba>& cleared = m_scratch;
          cleared.assign(disposedRect.areaPx(), Rgba{});
          watch->onRectReplaced(entry.disposed.data(), cleared.data(), cleared.size());
        }
      } else {
        copyIn(disposedRect, m_restore);
        if (watch != nullptr) {
          watch->onRectReplaced(entry.disposed.data(), m_restore.data(), m_restore.size());
        }
      }
    }
    if (watch != nullptr && !m_checkpointsToTake.empty() && m_checkpointsToTake.front() == frame) {
      m_checkpointsToTake.pop_front();
      m_checkpoints.push_back(Checkpoint{frame, m_canvas});
      m_stats.checkpoints = m_checkpoints.size();
    }
  }
  ScreenRect rect = rectOf(frame);
  size_t entryBytes = (entry.disposed.size() + rect.areaPx()) * kPixelBytes;
  bool record = !fromCheckpoint && entryBytes <= m_logBudgetBytes;
  if (record || image.disposal == GifDisposal::Previous) {
    copyOut(rect, &entry.covered);
  }
  if (image.disposal == GifDisposal::Previous) {
    m_restore = entry.covered;
    m_restoreFrame = frame;
  }
  FillObserver* observer = nullptr;
  if (watch != nullptr && watch->active()) {
    watch->beginImage(frame, disposedRect, entry.disposed.empty() ? nullptr : entry.disposed.data(),
                      m_widthPx);
    Rgba table[256];
    buildColourTable(m_bytes, image, table);
    watch->addPossibleColours(table, 256);
    observer = watch;
  }
  CanvasView view{m_canvas.data(), m_widthPx, m_heightPx};
  drawGifImage(view, m_bytes, m_size, image, &m_decoder, observer);
  ++m_stats.imagesDrawn;
  if (watch != nullptr) {
    watch->endImage(m_canvas.data(), m_canvas.size());
  }
  if (record) {
    pushLog(std::move(entry));
  } else {
    // Frames before this one can no longer be reached by undoing.
    m_log.clear();
    m_logBytes = 0;
    m_logLow = frame;
  }
  m_at = frame;
}

void GifFrameSequencer::undoStep() {
  LogEntry& entry = m_log.back();
  copyIn(rectOf(m_at), entry.covered);
  if (!entry.disposed.empty()) {
    copyIn(rectOf(m_at - 1), entry.disposed);
  }
  m_logBytes -= (entry.disposed.size() + entry.covered.size()) * kPixelBytes;
  m_log.pop_back();
  --m_at;
}

void GifFrameSequencer::firstPass() {
  size_t canvasPixels = static_cast<size_t>(m_widthPx) * m_heightPx;
  size_t fixedBytes =
      m_size + m_index.images.size() * sizeof(GifImageRecord) + canvasPixels * kPixelBytes;
  SequencePlan plan = planSequence(m_index, fixedBytes, m_limits);
  m_logBudgetBytes = plan.logBudgetBytes;
  m_checkpointsToTake.assign(plan.checkpoints.begin(), plan.checkpoints.end());
  m_checkpoints.clear();
  m_checkpoints.reserve(plan.checkpoints.size());
  m_canvas.assign(canvasPixels, Rgba{});
  m_log.clear();
  m_logBytes = 0;
  TransparencyWatch watch(canvasPixels);
  uint32_t frames = static_cast<uint32_t>(m_index.images.size());
  for (uint32_t j = 0; j < frames; ++j) {
    step(j, j == 0, &watch);
  }
  m_keepsTransparency = watch.keeps();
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
    if (m_at > m_logLow && !m_log.back().covered.empty()) {
      m_restore = m_log.back().covered;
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
    firstPass();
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

bool GifFrameSequencer::keepsTransparency() {
  if (!m_ready) {
    firstPass();
  }
  return m_keepsTransparency;
}

}  // namespace kestrum
