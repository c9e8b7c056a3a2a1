// The frame-access layer: functions named and ordered like the Windows imaging service they
// stand in for, over our own GIF decoder and PNG writer. Each returns a status; none throws.
// A failure is an Exception inside, turned into its status in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {
class GifSource;
}  // namespace kestrum

namespace kestrum::gdiplus {

enum GpStatus : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  Win32Error = 7,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;

// {6AEDBD6D-3FB5-418A-83A6-7F45229DC872}
inline constexpr GUID FrameDimensionTime = {0x6AEDBD6D,
                                            0x3FB5,
                                            0x418A,
                                            {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  int32_t SuppressBackgroundThread = 0;
  int32_t SuppressExternalCodecs = 0;
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const char16_t* CodecName;
  const char16_t* DllName;
  const char16_t* FormatDescription;
  const char16_t* FilenameExtension;
  const char16_t* MimeType;
  uint32_t Flags;
  uint32_t Version;
  uint32_t SigCount;
  uint32_t SigSize;
  const uint8_t* SigPattern;
  const uint8_t* SigMask;
};

class GpImage;

// Startup may be called more than once; each token is shut down once. Every other call fails
// with GdiplusNotInitialized while no startup is in force (GdipDisposeImage still frees).
GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(uintptr_t token);

GpStatus GdipGetImageEncodersSize(uint32_t* numEncoders, uint32_t* size);
GpStatus GdipGetImageEncoders(uint32_t numEncoders, uint32_t size, ImageCodecInfo* encoders);

// Opens a GIF (links at the path are followed: it is the user's file). Sets *image to null on
// failure: FileNotFound, AccessDenied, UnknownImageFormat (not a readable GIF), ValueOverflow
// (above a size limit of the decoder), OutOfMemory, Win32Error.
GpStatus GdipLoadImageFromFile(const std::string& path, GpImage** image);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, uint32_t* count);
GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIds, uint32_t count);
GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimensionId, uint32_t* count);
GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimensionId, uint32_t index);
// Writes the active frame as PNG (see FrameExporter); encoderParams must be null. The encoder must
// be one of the list whose MIME type is "image/png": any other (or a zero CLSID) gives
// UnknownImageFormat and writes nothing.
GpStatus GdipSaveImageToFile(GpImage* image,
                             const std::string& path,
                             const CLSID* encoder,
                             const void* encoderParams);

// The GIF an image was opened from (null for a null image): what this program's own callers
// read from it besides frames, such as the memory its reversal needs.
const GifSource* SourceOfImage(GpImage* image);

// The load and the save above as this program's own callers use them, when they want the
// whole reason and not only the status: each throws Exception (the GIF reader's, the PNG
// writer's with the system's errno, NotStarted, InvalidArgument, NoEncoder) where the status
// call returns the status that Exception maps to. OpenImage never returns null.
GpImage* OpenImage(const std::string& path);
void SaveActiveFrame(GpImage* image, const std::string& path, const CLSID* encoder);

// The encoders this layer offers. The process's list can be replaced (tests run the encoder
// lookup against lists without a PNG encoder or with several).
struct EncoderDescription {
  CLSID clsid;
  GUID formatId;
  std::u16string codecName;
  std::u16string formatDescription;
  std::u16string filenameExtension;
  std::u16string mimeType;
};
std::vector<EncoderDescription> defaultEncoders();

// Replaces the process's encoder list while it lives and puts the previous one back after.
class ScopedEncoderList {
 public:
  explicit ScopedEncoderList(std::vector<EncoderDescription> encoders);
  ~ScopedEncoderList();
  ScopedEncoderList(const ScopedEncoderList&) = delete;
  ScopedEncoderList& operator=(const ScopedEncoderList&) = delete;

 private:
  std::vector<EncoderDescription> m_previous;
};

}  // namespace kestrum::gdiplus

namespace kestrum {

// Looks up the encoder whose MIME type equals mimeType exactly; the last match wins.
// Returns its position in the encoder list, or -1 (clsid untouched) when none matches.
int32_t EncoderClsidForMime(const std::u16string& mimeType, gdiplus::CLSID* clsid);

}  // namespace kestrum
