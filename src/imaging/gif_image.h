// TGIFImage: collects frames from bitmaps and writes them as one GIF89a file. Each appended
// bitmap becomes an indexed frame at once (its own colour table; direct-colour bitmaps go
// through octree quantisation and Floyd-Steinberg dithering) and is kept LZW-coded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"

namespace kestrum {

enum TColorReduction {
  rmNone,
  rmWindows20,
  rmWindows256,
  rmWindowsGray,
  rmMonochrome,
  rmGrayScale,
  rmNetscape,
  rmQuantize,
  rmQuantizeWindows,
  rmPalette
};
enum TDitherMode {
  dmNearest,
  dmFloydSteinberg,
  dmStucki,
  dmSierra,
  dmJaJuNI,
  dmSteveArche,
  dmBurkes
};

class TGIFFrame;

// The NETSCAPE2.0 looping block. Create attaches a new one to a frame, which owns it.
class TGIFAppExtNSLoop {
 public:
  static TGIFAppExtNSLoop& Create(TGIFFrame& frame);
  uint16_t Loops = 0;
  uint32_t BufferSize = 0;  // 0: no buffer-size sub-block
};

class TGIFFrame {
 public:
  int Left() const { return 0; }
  int Top() const { return 0; }
  int Width() const;
  int Height() const;
  bool Empty() const;  // no image: written as its extension blocks only
  const std::vector<Rgb>& ColorMap() const;
  // Pixel indices, decoded back from the coded form (for tests and tools).
  std::vector<uint8_t> Indices() const;
  bool HasTransparency() const;
  int TransparentIndex() const;  // -1 when the frame has no graphic control block
  // Delay of the graphic control block in hundredths of a second (0 unless set by a caller
  // that keeps source timing). A non-zero delay gives every frame a control block.
  uint16_t DelayCs = 0;

  struct Impl;
  explicit TGIFFrame(std::unique_ptr<Impl> impl);
  ~TGIFFrame();
  Impl& impl() { return *m_impl; }
  const Impl& impl() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

class TGIFImage {
 public:
  TGIFImage();
  ~TGIFImage();
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  // Converts the bitmap into a new last frame. Throws kestrum::Exception with
  // "Invalid image size" or "Failed to allocate memory for GIF DIB"; nothing is appended then.
  TGIFFrame& Add(const TBitmap& bitmap);
  // Appends an already converted frame (made by ConvertFrame, possibly on another thread).
  TGIFFrame& Add(std::unique_ptr<TGIFFrame> frame);
  // The conversion done by Add(bitmap), without touching any image: safe to run in parallel.
  static std::unique_ptr<TGIFFrame> ConvertFrame(const TBitmap& bitmap);

  size_t Count() const;
  // Throws kestrum::Exception("List index out of bounds (i)") for a missing frame.
  TGIFFrame& Images(size_t index);

  int Width() const;  // logical screen
  int Height() const;

  // Writes the whole file to a temporary file beside path, then renames it over path.
  // Throws kestrum::Exception: "Cannot save empty GIF", "Color not in color table",
  // "Cannot create file \"<path>\". <system error text>".
  void SaveToFile(const std::string& path) const;
  void SaveToStream(std::vector<uint8_t>& out) const;

  int AnimationSpeed = 100;  // playback speed in percent; never written to the file
  TColorReduction ColorReduction = rmQuantize;
  int ReductionBits = 8;
  TDitherMode DitherMode = dmFloydSteinberg;

 private:
  std::vector<std::unique_ptr<TGIFFrame>> m_frames;
  int m_widthPx = 0;
  int m_heightPx = 0;
};

}  // namespace kestrum
