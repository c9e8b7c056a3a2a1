// TGIFImage: collects frames and writes them as one GIF89a file. Each appended frame (a bitmap,
// or an indexed frame made elsewhere, see frame_conversion.h) becomes an indexed frame at once
// (its own colour table; direct colour goes through octree quantisation and Floyd-Steinberg
// dithering) and is kept LZW-coded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "encode/frame_conversion.h"
#include "encode/output_target.h"

namespace kestrum {

class TGIFFrame;
class GifByteSink;

// The playback speed in percent: assignments are clamped to 0..1000. Only on-screen playback
// would use it; it changes no byte of the file.
class TAnimationSpeed {
 public:
  TAnimationSpeed& operator=(int percent) {
    m_percent = percent < 0 ? 0 : (percent > 1000 ? 1000 : percent);
    return *this;
  }
  operator int() const { return m_percent; }

 private:
  int m_percent = 100;
};

// The NETSCAPE2.0 looping block. Create attaches one to a frame, which owns it and writes it
// first among its blocks; a frame that has one already gets that one back. It holds the loop
// count only: the block's optional buffer-size sub-block is never written.
class TGIFAppExtNSLoop {
 public:
  static TGIFAppExtNSLoop& Create(TGIFFrame& frame);
  uint16_t Loops = 0;
};

class TGIFFrame {
 public:
  int Left() const { return 0; }
  int Top() const { return 0; }
  int Width() const;
  int Height() const;
  bool Empty() const;  // no image: written as its extension blocks only
  const std::vector<Rgb>& ColorMap() const;
  // Pixel indices, decoded back from the coded form (for tests and tools). Throws
  // kestrum::Exception InvalidFrame ("Color not in color table") for a frame that cannot be
  // saved.
  std::vector<uint8_t> Indices() const;
  int TransparentIndex() const;  // -1 when the frame has no transparent colour
  size_t CodedBytes() const;     // size of the kept LZW data, sub-block lengths included
  // Delay in hundredths of a second, for callers that keep source timing. A frame with a
  // non-zero delay gets a graphic control block carrying it (transparent flag only when it has
  // a transparent index); with 0 the frame has a control block only for transparency.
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

  // Converts the bitmap into a new last frame and grows the logical screen. Throws
  // kestrum::Exception InvalidImageSize ("Invalid image size", a side above 65535) or
  // OutOfMemory ("Failed to allocate memory for GIF DIB"); nothing is appended then. The bitmap
  // is not kept.
  TGIFFrame& Add(const TBitmap& bitmap);
  // Appends an already converted frame (made by ConvertFrame or CodeFrame, possibly on another
  // thread).
  TGIFFrame& Add(std::unique_ptr<TGIFFrame> frame);
  // The conversion done by Add(bitmap), without touching any image: safe to run in parallel.
  static std::unique_ptr<TGIFFrame> ConvertFrame(const TBitmap& bitmap);
  // The last step of every conversion: LZW-codes an indexed frame (a frame of width or height 0
  // has no image). Throws OutOfMemory, "Failed to allocate memory for GIF DIB".
  static std::unique_ptr<TGIFFrame> CodeFrame(IndexedFrame&& frame);

  // From now on the file is written while frames are added: each frame goes to the temporary
  // file of `path` once the next one is added (until then its delay and blocks may change) and
  // is then dropped, so that memory does not grow with the frame count; SaveToFile(path) writes
  // the last frame and the trailer and puts the file in place. The header comes first, so the
  // logical screen is declared here and the file is a GIF89a: a frame outside that screen, or
  // no extension block in the whole file, fails the save. The bytes are those SaveToFile would
  // write without streaming. Throws as SaveToFile does when the temporary file cannot be made;
  // an image destroyed before its save leaves nothing behind.
  void StreamTo(const OutputTarget& path, int screenWidthPx, int screenHeightPx);

  size_t Count() const;
  // Throws kestrum::Exception InvalidArgument: "List index out of bounds (i)" for a missing
  // frame, "Frame i is already written" for a frame that went to the file while streaming.
  TGIFFrame& Images(size_t index);

  int Width() const;  // logical screen
  int Height() const;

  // Writes the whole file to a hidden temporary file beside path, then renames it over path;
  // on failure the temporary file is removed and an existing file at path is left as it was.
  // A descriptor target (output_target.h) gets the bytes as they are written.
  // Throws kestrum::Exception: EmptyImage ("Cannot save empty GIF") and InvalidFrame ("Color
  // not in color table"), both before anything is created; CannotCreate or CannotWrite with the
  // errno, "Cannot create file \"<full path>\". <system error text>" (encode/atomic_file.h).
  // A call the image does not take now (a streamed image saved elsewhere) is InvalidState.
  void SaveToFile(const OutputTarget& path) const;
  // The same, and for a streamed image (StreamTo) the end of its file.
  void SaveToFile(const OutputTarget& path);
  // Appends the file's bytes to out; on failure out is unchanged.
  void SaveToStream(std::vector<uint8_t>& out) const;

  TAnimationSpeed AnimationSpeed;

 private:
  void checkSavable() const;
  void writeTo(GifByteSink& sink) const;
  void streamFramesBefore(size_t count);
  void writeStreamed(size_t count);

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  size_t m_written = 0;  // frames gone to the stream; m_frames holds the ones after them
  std::vector<std::unique_ptr<TGIFFrame>> m_frames;
  int m_widthPx = 0;
  int m_heightPx = 0;
};

}  // namespace kestrum
