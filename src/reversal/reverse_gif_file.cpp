// ReverseGIFFile: open the source, export its frames from the last to the first through the
// temporary frame file, append them to a new GIF image and save it.
#include "reverse_gif_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "UnitCommon.h"
#include "common/bitmap.h"
#include "common/exception.h"
#include "encode/gif_writer.h"
#include "gif/gif_source.h"
#include "png/png_image.h"

namespace kestrum {

using namespace gdiplus;

namespace {

const char* statusText(GpStatus status) {
  switch (status) {
    case Ok:
      return "no error";
    case InvalidParameter:
      return "invalid parameter";
    case OutOfMemory:
      return "out of memory";
    case FileNotFound:
      return "file not found";
    case AccessDenied:
      return "access denied";
    case UnknownImageFormat:
      return "not a GIF file";
    case ValueOverflow:
      return "image too large";
    case Win32Error:
      return "system error";
    default:
      return "error";
  }
}

// Why the source could not be opened, in the reader's own words when it has them. Only called
// on the failure path, so reading the file a second time costs nothing that matters.
std::string openFailureReason(const std::string& sourcePath, GpStatus openStatus) {
  GifError error = GifError::None;
  if (GifSource::open(sourcePath, &error) == nullptr && error != GifError::None &&
      error != GifError::CannotOpen) {
    return gifErrorMessage(error);
  }
  return std::string("Cannot open the file (") + statusText(openStatus) + ")";
}

// An exclusive lock on the temporary frame file, held from its export to its read-back, so that
// two running instances never read each other's frames. The lock lives on a file of its own
// beside it: the frame file itself may be replaced while it is written.
class FrameFileLock {
 public:
  explicit FrameFileLock(const std::string& folder) {
    std::string path = folder + "temp.png.lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
      throw Exception("Cannot open \"" + path + "\": " + strerror(errno));
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int error = errno;
        close(m_fd);
        throw Exception("Cannot lock \"" + path + "\": " + strerror(error));
      }
    }
  }
  ~FrameFileLock() { close(m_fd); }
  FrameFileLock(const FrameFileLock&) = delete;
  FrameFileLock& operator=(const FrameFileLock&) = delete;

 private:
  int m_fd = -1;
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

bool ReverseGIFFile(ReversalState& state,
                    ReversalHost& host,
                    const std::string& sourcePath,
                    const std::string& folder,
                    std::string* reason) {
  bool result = true;
  GpStatus openStatus = Ok;
  try {
    state.SourceImage->Release();
    GpImage* image = nullptr;
    openStatus = GdipLoadImageFromFile(sourcePath, &image);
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
    TBitmap frameBitmap;
    const uint32_t count = state.FrameCount;
    for (uint32_t i = count; i-- > 0;) {
      if (host.CancelRequested())
        return true;
      GpImage* source = state.SourceImage->Handle();
      GdipImageSelectActiveFrame(source, &FrameDimensionTime, i);
      {
        FrameFileLock lock(GetTempDirectory());
        GpStatus saved = GdipSaveImageToFile(source, GetTempDirectory() + "temp.png",
                                             &state.PngEncoderClsid, nullptr);
        // What the file holds now is an earlier frame, or nothing: never read that back.
        if (saved != Ok) {
          throw Exception("Cannot export frame " + std::to_string(i) +
                          " to the temporary frame file (" + statusText(saved) + ")");
        }
        host.Image1Picture().LoadFromFile(GetTempDirectory() + "temp.png");
      }
      const TPngImage* png = host.Image1Picture().Graphic();
      if (png == nullptr)
        throw Exception("The temporary frame file holds no picture");
      frameBitmap.Assign(*png);
      output.Add(frameBitmap);
      host.ProcessMessages();
      host.SetFrameTips(std::to_string(count - i) + "/" + std::to_string(count) + "Frame");
    }

    TGIFAppExtNSLoop::Create(output.Images(0)).Loops = 0;
    output.AnimationSpeed = 100;
    output.SaveToFile(ReverseOutputPath(sourcePath, folder));
  } catch (const std::bad_alloc&) {
    result = false;
    if (reason != nullptr)
      *reason = "Out of memory";
  } catch (const std::exception& error) {
    result = false;
    if (reason != nullptr) {
      // A source that could not be opened shows up later as an image without frames; name
      // the real cause.
      if (openStatus != Ok && state.FrameCount == 0)
        *reason = openFailureReason(sourcePath, openStatus);
      else
        *reason = error.what();
    }
  } catch (...) {
    result = false;
    if (reason != nullptr)
      *reason = "Unknown error";
  }
  return result;
}

}  // namespace kestrum
