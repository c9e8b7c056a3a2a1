// GifSource: the file's bytes, their index, and the frame sequencer built on first use.
#include "compose/gif_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/posix_io.h"
#include "compose/frame_sequencer.h"
#include "gif/gif_index.h"
#include "gif/image_drawing.h"

namespace kestrum {

struct GifSource::Impl {
  std::vector<uint8_t> bytes;
  GifIndex index;
  std::unique_ptr<GifFrameSequencer> sequencer;
  Work work;

  GifFrameSequencer& ensureSequencer() {
    if (!sequencer) {
      sequencer = std::make_unique<GifFrameSequencer>(bytes.data(), bytes.size(), index);
    }
    return *sequencer;
  }
  void noteWork() {
    if (sequencer) {
      const GifFrameSequencer::Stats& stats = sequencer->stats();
      work.imagesDrawn = stats.imagesDrawn;
      work.damagedImages = stats.damagedImages;
      work.checkpoints = stats.checkpoints;
      work.peakLogBytes = stats.peakLogBytes;
    }
  }
};

GifSource::GifSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
GifSource::~GifSource() = default;

namespace {

// What kind of file a non-regular file is, for the message that refuses it.
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "it is a folder";
  }
  if (S_ISFIFO(mode)) {
    return "it is a pipe";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "it is a device";
  }
  if (S_ISSOCK(mode)) {
    return "it is a socket";
  }
  return "it is not a regular file";
}

// "The file cannot be opened (why).", with the system's error number where there is one. The
// reason holds no ": ", so that a "path: reason" line splits at its last one.
[[noreturn]] void cannotOpen(const std::string& why, int systemError) {
  std::string text = errorCodeMessage(ErrorCode::CannotOpen);
  text.pop_back();  // the full stop
  throw Exception(ErrorCode::CannotOpen, text + " (" + why + ").", systemError);
}
[[noreturn]] void cannotOpen(int systemError) {
  cannotOpen(std::strerror(systemError), systemError);
}

}  // namespace

std::unique_ptr<GifSource> GifSource::open(const std::string& path,
                                           const std::function<void(uint64_t)>& beforeRead) {
  // Links are followed: the source is whatever file the user chose. Opening does not block
  // (a pipe would wait for a writer for ever); what was opened is tested before it is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int openError = errno;
    struct stat link {};
    if (openError == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      cannotOpen("it is a link to a missing file", openError);
    }
    cannotOpen(openError);
  }
  struct stat info {};
  // Only regular files: reading a pipe or a device could block or never end.
  if (fstat(fd, &info) != 0) {
    const int statError = errno;
    ::close(fd);
    cannotOpen(statError);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    cannotOpen(fileKind(info.st_mode), S_ISDIR(info.st_mode) ? EISDIR : 0);
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxGifFileBytes) {
    ::close(fd);
    throw Exception(ErrorCode::FileTooLarge);
  }
  if (beforeRead) {
    try {
      beforeRead(static_cast<uint64_t>(info.st_size));
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw Exception(ErrorCode::OutOfMemory, "Not enough memory to read the file.");
  }
  // A file that shrank while being read: index what there is.
  size_t done = 0;
  const int readError = readUpTo(fd, bytes.data(), bytes.size(), &done);
  ::close(fd);
  if (readError != 0) {
    cannotOpen(readError);
  }
  bytes.resize(done);
  return fromBytes(std::move(bytes));
}

std::unique_ptr<GifSource> GifSource::readAll(int fd) {
  // The size is not known beforehand: the buffer grows as bytes come, up to one byte past the
  // limit, which tells a file over it.
  constexpr size_t kChunkBytes = 1 << 20;
  std::vector<uint8_t> bytes;
  size_t done = 0;
  try {
    for (;;) {
      if (done == bytes.size()) {
        if (bytes.size() > kMaxGifFileBytes) {
          throw Exception(ErrorCode::FileTooLarge);
        }
        bytes.resize(
            std::min<size_t>(std::max(bytes.size() * 2, kChunkBytes), kMaxGifFileBytes + 1));
      }
      size_t got = 0;
      const int readError = readUpTo(fd, bytes.data() + done, bytes.size() - done, &got);
      done += got;
      if (readError != 0) {
        cannotOpen(readError);
      }
      if (done < bytes.size()) {
        break;  // the end of the input
      }
    }
    if (done > kMaxGifFileBytes) {
      throw Exception(ErrorCode::FileTooLarge);
    }
    bytes.resize(done);
    bytes.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::OutOfMemory, "Not enough memory to read the file.");
  }
  return fromBytes(std::move(bytes));
}

std::unique_ptr<GifSource> GifSource::fromBytes(std::vector<uint8_t> bytes) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    impl->index = indexGif(impl->bytes.data(), impl->bytes.size());
    return std::unique_ptr<GifSource>(new GifSource(std::move(impl)));
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::OutOfMemory, "Not enough memory to read the file.");
  }
}

int GifSource::widthPx() const {
  return m_impl->index.screenWidthPx;
}

int GifSource::heightPx() const {
  return m_impl->index.screenHeightPx;
}

uint32_t GifSource::frameCount() const {
  return static_cast<uint32_t>(m_impl->index.images.size());
}

GifFrameInfo GifSource::frameInfo(uint32_t index) const {
  GifFrameInfo info;
  if (index < frameCount()) {
    info.delayCs = m_impl->index.images[index].delayCs;
  }
  return info;
}

bool GifSource::keepsTransparency(bool pingPong) const {
  try {
    bool keeps = m_impl->ensureSequencer().keepsTransparency(pingPong);
    m_impl->noteWork();
    return keeps;
  } catch (const std::bad_alloc&) {
    // Without the first pass there is no answer: the caller learns why.
    m_impl->sequencer.reset();
    throw;
  }
}

const Rgba* GifSource::composeFrame(uint32_t index) {
  if (index >= frameCount()) {
    throw Exception(
        ErrorCode::InvalidArgument,
        "Frame " + std::to_string(index) + " is past the last of " + std::to_string(frameCount()));
  }
  try {
    const Rgba* pixels = m_impl->ensureSequencer().frame(index);
    m_impl->noteWork();
    return pixels;
  } catch (const std::bad_alloc&) {
    // A half-done step leaves the canvas undefined: start again on the next call.
    m_impl->sequencer.reset();
    throw;
  }
}

std::optional<ScreenRect> GifSource::differingRect(uint32_t a, uint32_t b) const {
  if (a == b)
    return ScreenRect{};
  const uint32_t later = std::max(a, b);
  if (later - std::min(a, b) != 1 || later >= frameCount())
    return std::nullopt;
  const GifIndex& index = m_impl->index;
  ScreenRect rect = clipToScreen(index.images[later], index.screenWidthPx, index.screenHeightPx);
  const GifImageRecord& before = index.images[later - 1];
  if (before.disposal == GifDisposal::Keep)
    return rect;
  const ScreenRect disposed = clipToScreen(before, index.screenWidthPx, index.screenHeightPx);
  if (disposed.areaPx() == 0)
    return rect;
  if (rect.areaPx() == 0)
    return disposed;
  const uint32_t x0 = std::min(rect.xPx, disposed.xPx);
  const uint32_t y0 = std::min(rect.yPx, disposed.yPx);
  const uint32_t x1 = std::max(rect.xPx + rect.widthPx, disposed.xPx + disposed.widthPx);
  const uint32_t y1 = std::max(rect.yPx + rect.heightPx, disposed.yPx + disposed.heightPx);
  return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

GifSource::MemoryPlan GifSource::memoryPlan() const {
  const GifIndex& index = m_impl->index;
  const uint64_t canvasBytes = uint64_t{index.screenWidthPx} * index.screenHeightPx * sizeof(Rgba);
  // The file, its index's records as allocated (a vector grown one record at a time holds up
  // to twice as many) and, for every frame, a record of the undo log. The first pass plans
  // from the same figure.
  const uint64_t fixedBytes = m_impl->bytes.size() +
                              index.images.capacity() * sizeof(GifImageRecord) +
                              index.images.size() * kUndoRecordBytes + canvasBytes;
  const SequencePlan plan = planSequence(index, static_cast<size_t>(fixedBytes), SequencerLimits());
  // A disposal copies out at most the largest disposed rectangle, once to set aside what it
  // overwrites and once to restore ("previous").
  uint64_t disposedBytes = 0;
  uint32_t firstPalette = UINT32_MAX;
  bool onePalette = true;
  size_t paletteColours = 0;
  for (const GifImageRecord& image : index.images) {
    if (image.disposal != GifDisposal::Keep) {
      const ScreenRect rect = clipToScreen(image, index.screenWidthPx, index.screenHeightPx);
      disposedBytes = std::max<uint64_t>(disposedBytes, rect.areaPx() * sizeof(Rgba));
    }
    if (image.paletteSize == 0)
      continue;
    if (firstPalette == UINT32_MAX)
      firstPalette = image.paletteOffset;
    onePalette = onePalette && image.paletteOffset == firstPalette;
    paletteColours = std::max<size_t>(paletteColours, image.paletteSize);
  }
  constexpr uint64_t kWatchBytes = (uint64_t{1} << 24) / 8;  // a bit per 24-bit colour
  // An image wholly on the screen is decoded into a byte a pixel before it is drawn.
  const uint64_t indicesBytes = std::min<uint64_t>(
      uint64_t{index.screenWidthPx} * index.screenHeightPx, kMostIndicesDecodedAtOnce);
  MemoryPlan result;
  result.composeBytes = fixedBytes + plan.checkpoints.size() * canvasBytes + plan.logBudgetBytes +
                        2 * disposedBytes + kWatchBytes + indicesBytes;
  // One table's colours and the transparent (never drawn) part of the screen.
  result.mayExceedPalette = !onePalette || paletteColours + 1 > kMaxPaletteEntries;
  return result;
}

GifSource::Work GifSource::work() const {
  return m_impl->work;
}

}  // namespace kestrum
