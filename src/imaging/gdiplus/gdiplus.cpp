// The frame-access layer over the GIF decoder and the PNG writer: start-up and shutdown, the
// encoder list, opening a GIF, its frame dimension and count, selecting and saving a frame.
// State shared by the process (start-up count, encoder list, live images) sits behind one
// mutex: the command-line program reverses files on several threads at once.
#include "gdiplus/gdiplus.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "common/exception.h"
#include "compose/gif_source.h"
#include "png/frame_export.h"
#include "png/png_io.h"

namespace kestrum::gdiplus {

class GpImage {
 public:
  explicit GpImage(std::unique_ptr<GifSource> source) : m_source(std::move(source)) {}
  GifSource& source() { return *m_source; }
  // The export follows the frames saved from this image in the order they are saved, as the
  // one frame bitmap of a reversal follows them when they are read back (an image is opened
  // for one reversal and its frames are saved once each).
  FrameExporter& exporter() {
    if (!m_exporter)
      m_exporter = std::make_unique<FrameExporter>(m_source->keepsTransparency());
    return *m_exporter;
  }
  uint32_t activeFrame = 0;

 private:
  std::unique_ptr<GifSource> m_source;
  std::unique_ptr<FrameExporter> m_exporter;
};

namespace {

constexpr const char16_t kPngMime[] = u"image/png";
// The class identifier GDI+ gives its PNG encoder, and the PNG format identifier.
constexpr CLSID kPngEncoderClsid = {0x557CF406,
                                    0x1A04,
                                    0x11D3,
                                    {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kPngFormatId = {0xB96B3CAF,
                               0x0728,
                               0x11D3,
                               {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

struct State {
  std::mutex mutex;
  uint32_t startups = 0;
  uintptr_t nextToken = 1;
  std::unordered_set<uintptr_t> tokens;
  std::vector<EncoderDescription> encoders = defaultEncoders();
  std::unordered_set<GpImage*> images;
};

State& state() {
  static State* s = new State();  // never destroyed: images may be disposed during exit
  return *s;
}

bool running(State& s) {
  return s.startups > 0;
}

size_t stringBytes(const std::u16string& text) {
  return (text.size() + 1) * sizeof(char16_t);
}

size_t encodersBytes(const std::vector<EncoderDescription>& encoders) {
  size_t bytes = encoders.size() * sizeof(ImageCodecInfo);
  for (const EncoderDescription& e : encoders) {
    bytes += stringBytes(e.codecName) + stringBytes(e.formatDescription) +
             stringBytes(e.filenameExtension) + stringBytes(e.mimeType) + stringBytes(u"");
  }
  return bytes;
}

// The status a failure gives, by its code and the system's reason.
GpStatus statusOf(const Error& error) {
  switch (error.code) {
    case ErrorCode::CannotOpen:
      if (error.systemError == ENOENT || error.systemError == ENOTDIR) {
        return FileNotFound;
      }
      if (error.systemError == EACCES || error.systemError == EPERM) {
        return AccessDenied;
      }
      // A folder, a pipe or a device: nothing an image can be read from.
      return error.systemError == 0 || error.systemError == EISDIR ? UnknownImageFormat
                                                                   : Win32Error;
    case ErrorCode::CannotCreate:
    case ErrorCode::CannotWrite:
      return Win32Error;
    case ErrorCode::NotAGif:
    case ErrorCode::TruncatedInput:
    case ErrorCode::EmptyScreen:
    case ErrorCode::NoFrames:
    case ErrorCode::NoEncoder:
      return UnknownImageFormat;
    case ErrorCode::CanvasTooLarge:
    case ErrorCode::FileTooLarge:
    case ErrorCode::TooManyFrames:
      return ValueOverflow;
    case ErrorCode::OutOfMemory:
      return OutOfMemory;
    case ErrorCode::InvalidArgument:
      return InvalidParameter;
    case ErrorCode::NotStarted:
      return GdiplusNotInitialized;
    default:
      return GenericError;
  }
}

// The status of the exception being handled (see currentError).
GpStatus currentStatus() {
  return statusOf(currentError());
}

[[noreturn]] void refuse(ErrorCode code) {
  throw Exception(code);
}

// Checks that `image` is a live image of this layer and the layer is running.
GpStatus checkImage(GpImage* image) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!running(s)) {
    return GdiplusNotInitialized;
  }
  if (image == nullptr || s.images.count(image) == 0) {
    return InvalidParameter;
  }
  return Ok;
}

}  // namespace

std::vector<EncoderDescription> defaultEncoders() {
  // Only PNG: it is the one format this layer writes, and listing encoders that cannot save
  // would only make saves fail later.
  return {EncoderDescription{kPngEncoderClsid, kPngFormatId, u"Built-in PNG Codec", u"PNG",
                             u"*.PNG", kPngMime}};
}

ScopedEncoderList::ScopedEncoderList(std::vector<EncoderDescription> encoders) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  m_previous = std::move(s.encoders);
  s.encoders = std::move(encoders);
}

ScopedEncoderList::~ScopedEncoderList() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.encoders = std::move(m_previous);
}

GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output) {
  if (token == nullptr || input == nullptr) {
    return InvalidParameter;
  }
  if (input->GdiplusVersion != 1) {
    return UnsupportedGdiplusVersion;
  }
  // Without a background thread the caller must take the hooks from the output record; we
  // have none to give, but the contract is kept.
  if (input->SuppressBackgroundThread != 0 && output == nullptr) {
    return InvalidParameter;
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  uintptr_t issued = s.nextToken++;
  s.tokens.insert(issued);
  ++s.startups;
  *token = issued;
  return Ok;
}

void GdiplusShutdown(uintptr_t token) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A token not issued, or already shut down, changes nothing.
  if (s.tokens.erase(token) != 0) {
    --s.startups;
  }
}

GpStatus GdipGetImageEncodersSize(uint32_t* numEncoders, uint32_t* size) {
  if (numEncoders == nullptr || size == nullptr) {
    return InvalidParameter;
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!running(s)) {
    return GdiplusNotInitialized;
  }
  *numEncoders = static_cast<uint32_t>(s.encoders.size());
  *size = static_cast<uint32_t>(encodersBytes(s.encoders));
  return Ok;
}

GpStatus GdipGetImageEncoders(uint32_t numEncoders, uint32_t size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) {
    return InvalidParameter;
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!running(s)) {
    return GdiplusNotInitialized;
  }
  // The caller passes back what the size call reported; anything else (the list changed, a
  // smaller buffer) is refused rather than written past.
  if (numEncoders != s.encoders.size() || size != encodersBytes(s.encoders)) {
    return InvalidParameter;
  }
  // Records first, then their strings, all in the caller's one buffer.
  auto* text = reinterpret_cast<char16_t*>(encoders + numEncoders);
  auto place = [&text](const std::u16string& value) {
    const char16_t* start = text;
    std::memcpy(text, value.c_str(), stringBytes(value));
    text += value.size() + 1;
    return start;
  };
  for (uint32_t i = 0; i < numEncoders; ++i) {
    const EncoderDescription& e = s.encoders[i];
    ImageCodecInfo& info = encoders[i];
    info = ImageCodecInfo{};
    info.Clsid = e.clsid;
    info.FormatID = e.formatId;
    info.CodecName = place(e.codecName);
    info.DllName = place(u"");
    info.FormatDescription = place(e.formatDescription);
    info.FilenameExtension = place(e.filenameExtension);
    info.MimeType = place(e.mimeType);
    info.Flags = 0x00010001;  // an encoder, built in
    info.Version = 1;
    info.SigCount = 0;
    info.SigSize = 0;
    info.SigPattern = nullptr;
    info.SigMask = nullptr;
  }
  return Ok;
}

GpImage* OpenImage(const std::string& path) {
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!running(s)) {
      refuse(ErrorCode::NotStarted);
    }
  }
  auto created = std::make_unique<GpImage>(GifSource::open(path));
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.images.insert(created.get());
  return created.release();
}

GpStatus GdipLoadImageFromFile(const std::string& path, GpImage** image) {
  if (image == nullptr) {
    return InvalidParameter;
  }
  *image = nullptr;
  try {
    *image = OpenImage(path);
    return Ok;
  } catch (...) {
    return currentStatus();
  }
}

const GifSource* SourceOfImage(GpImage* image) {
  return image != nullptr ? &image->source() : nullptr;
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (image == nullptr) {
    return InvalidParameter;
  }
  State& s = state();
  bool wasRunning = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // An image not (or no longer) ours is left alone: freeing it twice would corrupt memory.
    if (s.images.erase(image) == 0) {
      return InvalidParameter;
    }
    wasRunning = running(s);
  }
  delete image;
  return wasRunning ? Ok : GdiplusNotInitialized;
}

GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, uint32_t* count) {
  if (count == nullptr) {
    return InvalidParameter;
  }
  GpStatus status = checkImage(image);
  if (status != Ok) {
    return status;
  }
  *count = 1;  // a GIF's frames run in time only
  return Ok;
}

GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIds, uint32_t count) {
  if (dimensionIds == nullptr || count != 1) {
    return InvalidParameter;
  }
  GpStatus status = checkImage(image);
  if (status != Ok) {
    return status;
  }
  dimensionIds[0] = FrameDimensionTime;
  return Ok;
}

GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimensionId, uint32_t* count) {
  if (dimensionId == nullptr || count == nullptr) {
    return InvalidParameter;
  }
  GpStatus status = checkImage(image);
  if (status != Ok) {
    return status;
  }
  if (!(*dimensionId == FrameDimensionTime)) {
    return InvalidParameter;
  }
  *count = image->source().frameCount();
  return Ok;
}

GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimensionId, uint32_t index) {
  if (dimensionId == nullptr) {
    return InvalidParameter;
  }
  GpStatus status = checkImage(image);
  if (status != Ok) {
    return status;
  }
  if (!(*dimensionId == FrameDimensionTime) || index >= image->source().frameCount()) {
    return InvalidParameter;
  }
  // The frame is composed when it is saved: selecting is cheap, and a frame selected but never
  // saved costs nothing.
  image->activeFrame = index;
  return Ok;
}

void SaveActiveFrame(GpImage* image, const std::string& path, const CLSID* encoder) {
  if (encoder == nullptr) {
    refuse(ErrorCode::InvalidArgument);
  }
  const GpStatus status = checkImage(image);
  if (status != Ok) {
    refuse(status == GdiplusNotInitialized ? ErrorCode::NotStarted : ErrorCode::InvalidArgument);
  }
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    bool png = false;
    for (const EncoderDescription& e : s.encoders) {
      if (e.clsid == *encoder && e.mimeType == kPngMime) {
        png = true;
      }
    }
    if (!png) {
      refuse(ErrorCode::NoEncoder);
    }
  }
  GifSource& source = image->source();
  FrameExporter& exporter = image->exporter();
  const Rgba* pixels = source.composeFrame(image->activeFrame);
  writePngFile(path, exporter.exportFrame(pixels, source.widthPx(), source.heightPx()));
}

GpStatus GdipSaveImageToFile(GpImage* image,
                             const std::string& path,
                             const CLSID* encoder,
                             const void* encoderParams) {
  if (encoderParams != nullptr) {
    return InvalidParameter;
  }
  try {
    SaveActiveFrame(image, path, encoder);
    return Ok;
  } catch (...) {
    return currentStatus();
  }
}

}  // namespace kestrum::gdiplus

namespace kestrum {

int32_t EncoderClsidForMime(const std::u16string& mimeType, gdiplus::CLSID* clsid) {
  using namespace gdiplus;
  int32_t result = -1;
  uint32_t count = 0;
  uint32_t size = 0;
  GdipGetImageEncodersSize(&count, &size);
  if (size == 0) {
    return result;  // clsid untouched
  }
  // One buffer of the reported size, aligned for the records at its start.
  std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) /
                                       sizeof(std::max_align_t));
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  // A failed fill leaves nothing to read (the buffer is not what the records say).
  if (GdipGetImageEncoders(count, size, encoders) != Ok) {
    return result;
  }
  for (uint32_t j = 0; j < count; ++j) {
    const char16_t* mime = encoders[j].MimeType;
    // Exact: same characters, same case, same length. A later match replaces an earlier one.
    if (mime != nullptr && std::u16string_view(mime) == mimeType) {
      *clsid = encoders[j].Clsid;
      result = static_cast<int32_t>(j);
    }
  }
  return result;
}

}  // namespace kestrum
