// GifSource: the file's bytes, their index, and the frame sequencer built on first use.
#include "gif/gif_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "compose/frame_sequencer.h"
#include "gif/gif_index.h"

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
      work.checkpoints = stats.checkpoints;
      work.peakLogBytes = stats.peakLogBytes;
    }
  }
};

const char* gifErrorMessage(GifError error) {
  switch (error) {
    case GifError::None:
      return "No error.";
    case GifError::CannotOpen:
      return "The file cannot be opened.";
    case GifError::NotAGif:
      return "The file is not a GIF image.";
    case GifError::TruncatedInput:
      return "The file ends before its first image.";
    case GifError::CanvasTooLarge:
      return "The image is too large (more than 89,478,485 pixels).";
    case GifError::EmptyScreen:
      return "The image has no pixels (width or height 0).";
    case GifError::FileTooLarge:
      return "The file is too large (more than 256 MiB).";
    case GifError::TooManyFrames:
      return "The file has too many frames (more than 1,048,576).";
    case GifError::NoFrames:
      return "The file holds no image.";
    case GifError::OutOfMemory:
      return "Not enough memory to read the file.";
  }
  return "Unknown error.";
}

std::string gifOpenFailureMessage(GifError error, int systemError) {
  if (error == GifError::CannotOpen && systemError != 0)
    return std::string("The file cannot be opened (") + std::strerror(systemError) + ").";
  return gifErrorMessage(error);
}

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

// "The file cannot be opened (why)." The reason holds no ": ", so that a "path: reason" line
// splits at its last one.
std::string cannotOpen(const std::string& why) {
  std::string text = gifErrorMessage(GifError::CannotOpen);
  text.pop_back();  // the full stop
  return text + " (" + why + ").";
}

}  // namespace

std::unique_ptr<GifSource> GifSource::open(const std::string& path,
                                           GifError* error,
                                           int* systemError,
                                           std::string* reason) {
  GifError ignored = GifError::None;
  if (error == nullptr) {
    error = &ignored;
  }
  int ignoredErrno = 0;
  if (systemError == nullptr) {
    systemError = &ignoredErrno;
  }
  std::string ignoredReason;
  if (reason == nullptr) {
    reason = &ignoredReason;
  }
  *systemError = 0;
  auto fail = [&](GifError code, int errnoValue) -> std::unique_ptr<GifSource> {
    *error = code;
    *systemError = errnoValue;
    *reason = gifOpenFailureMessage(code, errnoValue);
    return nullptr;
  };
  // Links are followed: the source is whatever file the user chose. Opening does not block
  // (a pipe would wait for a writer for ever); what was opened is tested before it is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int openError = errno;
    fail(GifError::CannotOpen, openError);
    struct stat link {};
    if (openError == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      *reason = cannotOpen("it is a link to a missing file");
    }
    return nullptr;
  }
  struct stat info {};
  // Only regular files: reading a pipe or a device could block or never end.
  if (fstat(fd, &info) != 0) {
    const int statError = errno;
    ::close(fd);
    return fail(GifError::CannotOpen, statError);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(GifError::CannotOpen, S_ISDIR(info.st_mode) ? EISDIR : 0);
    *reason = cannotOpen(fileKind(info.st_mode));
    return nullptr;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxGifFileBytes) {
    ::close(fd);
    return fail(GifError::FileTooLarge, 0);
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail(GifError::OutOfMemory, 0);
  }
  size_t done = 0;
  int readError = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      readError = errno;
      break;
    }
    if (got == 0) {
      break;  // the file shrank while being read: index what there is
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  if (readError != 0) {
    return fail(GifError::CannotOpen, readError);
  }
  bytes.resize(done);
  std::unique_ptr<GifSource> source = fromBytes(std::move(bytes), error);
  if (!source) {
    *reason = gifErrorMessage(*error);
  }
  return source;
}

std::unique_ptr<GifSource> GifSource::readAll(int fd, GifError* error, std::string* reason) {
  GifError ignored = GifError::None;
  if (error == nullptr) {
    error = &ignored;
  }
  std::string ignoredReason;
  if (reason == nullptr) {
    reason = &ignoredReason;
  }
  auto fail = [&](GifError code, int errnoValue) -> std::unique_ptr<GifSource> {
    *error = code;
    *reason = gifOpenFailureMessage(code, errnoValue);
    return nullptr;
  };
  // The size is not known beforehand: the buffer grows as bytes come, up to one byte past the
  // limit, which tells a file over it.
  constexpr size_t kChunkBytes = 1 << 20;
  std::vector<uint8_t> bytes;
  size_t done = 0;
  try {
    for (;;) {
      if (done == bytes.size()) {
        if (bytes.size() > kMaxGifFileBytes) {
          return fail(GifError::FileTooLarge, 0);
        }
        bytes.resize(
            std::min<size_t>(std::max(bytes.size() * 2, kChunkBytes), kMaxGifFileBytes + 1));
      }
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return fail(GifError::CannotOpen, errno);
      }
      if (got == 0) {
        break;
      }
      done += static_cast<size_t>(got);
    }
    if (done > kMaxGifFileBytes) {
      return fail(GifError::FileTooLarge, 0);
    }
    bytes.resize(done);
    bytes.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return fail(GifError::OutOfMemory, 0);
  }
  std::unique_ptr<GifSource> source = fromBytes(std::move(bytes), error);
  if (!source) {
    *reason = gifErrorMessage(*error);
  }
  return source;
}

std::unique_ptr<GifSource> GifSource::fromBytes(std::vector<uint8_t> bytes, GifError* error) {
  GifError ignored = GifError::None;
  if (error == nullptr) {
    error = &ignored;
  }
  try {
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    GifError indexed = indexGif(impl->bytes.data(), impl->bytes.size(), &impl->index);
    *error = indexed;
    if (indexed != GifError::None) {
      return nullptr;
    }
    return std::unique_ptr<GifSource>(new GifSource(std::move(impl)));
  } catch (const std::bad_alloc&) {
    *error = GifError::OutOfMemory;
    return nullptr;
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
    // Without the first pass there is no answer; flattening is the safe one.
    m_impl->sequencer.reset();
    return false;
  }
}

const Rgba* GifSource::composeFrame(uint32_t index) {
  if (index >= frameCount()) {
    return nullptr;
  }
  try {
    const Rgba* pixels = m_impl->ensureSequencer().frame(index);
    m_impl->noteWork();
    return pixels;
  } catch (const std::bad_alloc&) {
    // A half-done step leaves the canvas undefined: start again on the next call.
    m_impl->sequencer.reset();
    return nullptr;
  }
}

GifSource::MemoryPlan GifSource::memoryPlan() const {
  const GifIndex& index = m_impl->index;
  const uint64_t canvasBytes = uint64_t{index.screenWidthPx} * index.screenHeightPx * sizeof(Rgba);
  // The index's records as allocated: a vector grown one record at a time holds up to twice
  // as many.
  const uint64_t fixedBytes =
      m_impl->bytes.size() + index.images.capacity() * sizeof(GifImageRecord) + canvasBytes;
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
  MemoryPlan result;
  result.composeBytes = fixedBytes + plan.checkpoints.size() * canvasBytes + plan.logBudgetBytes +
                        2 * disposedBytes + kWatchBytes;
  // One table's colours and the transparent (never drawn) part of the screen.
  result.mayExceedPalette = !onePalette || paletteColours + 1 > 256;
  return result;
}

GifSource::Work GifSource::work() const {
  return m_impl->work;
}

}  // namespace kestrum
