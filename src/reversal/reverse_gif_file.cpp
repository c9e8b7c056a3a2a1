// ReverseGIFFile: open the source through the frame-access layer, run the reversal loop over
// the frames as the temporary frame file gives them back, and save the output image.
#include "reverse_gif_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "UnitCommon.h"
#include "common/bitmap.h"
#include "common/exception.h"
#include "common/posix_io.h"
#include "compose/gif_source.h"
#include "encode/gif_writer.h"
#include "frame_source.h"
#include "memory_budget.h"
#include "png/picture.h"
#include "reversal_loop.h"
#include "reversal_output.h"

namespace kestrum {

using namespace gdiplus;

namespace {

// An exclusive lock on the temporary frame file, held from its export to its read-back, so that
// two running instances never read each other's frames. The lock lives on a file of its own
// beside it: the frame file itself may be replaced while it is written.
class FrameFileLock {
 public:
  explicit FrameFileLock(const TempFolder& folder) {
    std::string path = folder.path() + "temp.png.lock";
    m_fd = openat(folder.fd(), "temp.png.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      const int error = errno;
      throw Exception(ErrorCode::CannotOpen, "Cannot open \"" + path + "\": " + strerror(error),
                      error);
    }
    if (retryInterrupted([&] { return flock(m_fd, LOCK_EX); }) != 0) {
      const int error = errno;
      close(m_fd);
      throw Exception(ErrorCode::CannotOpen, "Cannot lock \"" + path + "\": " + strerror(error),
                      error);
    }
  }
  ~FrameFileLock() { close(m_fd); }
  FrameFileLock(const FrameFileLock&) = delete;
  FrameFileLock& operator=(const FrameFileLock&) = delete;

 private:
  int m_fd = -1;
};

// The window's frame source: the frame-access layer exports the frame to the temporary frame
// file, the picture loader reads it back, and the reused frame bitmap takes it (with its sticky
// transparent mark); the bitmap is then converted as the writer's Add converts it.
class TemporaryPngFrameSource : public FrameSource {
 public:
  TemporaryPngFrameSource(ReversalState& state, ReversalHost& host)
      : m_state(state), m_host(host) {}

  PreparedFrame frame(uint32_t index) override {
    GpImage* source = m_state.SourceImage->Handle();
    GdipImageSelectActiveFrame(source, &FrameDimensionTime, index);
    {
      const TempFolder temp;
      FrameFileLock lock(temp);
      // A failed save leaves an earlier frame there, or nothing: never read that back.
      try {
        SaveActiveFrame(source, temp.file("temp.png"), &m_state.PngEncoderClsid);
      } catch (...) {
        Error error = currentError();
        error.message = "Cannot export frame " + std::to_string(index) +
                        " to the temporary frame file: " + error.message;
        throw Exception(std::move(error));
      }
      m_host.Image1Picture().LoadFromFile(temp.file("temp.png"));
    }
    const TPngImage* png = m_host.Image1Picture().Graphic();
    if (png == nullptr)
      throw Exception(ErrorCode::NotAPng, "The temporary frame file holds no picture");
    m_frameBitmap.Assign(*png);
    if (m_frameBitmap.Empty())
      return IndexedFrame();
    return convertBitmap(m_frameBitmap);
  }

 private:
  ReversalState& m_state;
  ReversalHost& m_host;
  TBitmap m_frameBitmap;
};

}  // namespace

void GdiImage::Release() {
  if (m_image != nullptr) {
    GdipDisposeImage(m_image);
    m_image = nullptr;
  }
}

void GdiImage::Reset(GpImage* image) {
  Release();
  m_image = image;
}

ReverseFileResult ReverseGIFFile(ReversalState& state,
                                 ReversalHost& host,
                                 const std::string& sourcePath,
                                 const std::string& folder) {
  ReverseFileResult result;
  std::optional<Error> openFailure;
  try {
    state.SourceImage->Release();
    GpImage* image = nullptr;
    try {
      image = OpenImage(sourcePath);
    } catch (...) {
      openFailure = currentError();
    }
    state.SourceImage->Reset(image);

    uint32_t dimensionCount = 0;
    if (GdipImageGetFrameDimensionsCount(image, &dimensionCount) != Ok)
      dimensionCount = 0;
    uint32_t frameCount = 0;
    if (dimensionCount > 0) {
      std::vector<GUID> dimensions(dimensionCount);
      GdipImageGetFrameDimensionsList(image, dimensions.data(), dimensionCount);
      if (GdipImageGetFrameCount(image, &dimensions[0], &frameCount) != Ok)
        frameCount = 0;
    }
    state.FrameCount = frameCount;

    host.SetFrameTips("Total " + std::to_string(state.FrameCount) + " Frames");

    TGIFImage output;
    if (const GifSource* source = SourceOfImage(image)) {
      const uint64_t need = WindowReversalMemoryNeed(*source);
      if (need > state.MemoryBudgetBytes)
        throw Exception(ErrorCode::OverMemoryBudget,
                        OverBudgetMessage(need, state.MemoryBudgetBytes));
      // Frames go to the output's temporary file as they are made; a cancelled or failed
      // reversal leaves nothing.
      output.StreamTo(ReverseOutputPath(sourcePath, folder), source->widthPx(), source->heightPx());
    }
    TemporaryPngFrameSource frames(state, host);
    ReversalLoopOptions loop;
    loop.cancelRequested = [&] { return host.CancelRequested(); };
    loop.frameRecorded = [&](uint32_t done, uint32_t total) {
      host.ProcessMessages();
      host.SetFrameTips(std::to_string(done) + "/" + std::to_string(total) + "Frame");
    };
    WriterOutput writer(output);
    if (!RunReversalLoop(frames, reversedOrder(state.FrameCount), writer, loop)) {
      // Cancelled at the top of a frame pass: nothing is written.
      result.abandoned = true;
      return result;
    }
    output.SaveToFile(ReverseOutputPath(sourcePath, folder));
  } catch (...) {
    result.ok = false;
    // A source that could not be opened shows up later as an image without frames; name the
    // real cause, as the reader gave it.
    result.error = openFailure && state.FrameCount == 0 ? *openFailure : currentError();
  }
  return result;
}

}  // namespace kestrum
