// GifSource: an animated GIF opened for reading. Loading indexes the file (screen, every
// image's rectangle, colour table, control data and where its LZW data lies); pixels are
// decoded when a frame is composed. Frame i is the logical screen as a viewer shows it after
// drawing image i. Composition is cheap when frames are asked for from the last to the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "color.h"

namespace kestrum {

enum class GifError {
  None,
  CannotOpen,      // the file could not be opened or read
  NotAGif,         // no "GIF87a"/"GIF89a" signature
  TruncatedInput,  // ends before the first image
  CanvasTooLarge,  // logical screen above kMaxCanvasPixels
  TooManyFrames,
  NoFrames,
  OutOfMemory,
};
const char* gifErrorMessage(GifError error);

inline constexpr uint64_t kMaxCanvasPixels = 89'478'485;

struct GifFrameInfo {
  uint16_t delayCs = 0;  // from the frame's graphic control block
};

class GifSource {
 public:
  static std::unique_ptr<GifSource> open(const std::string& path, GifError* error);
  static std::unique_ptr<GifSource> fromBytes(std::vector<uint8_t> bytes, GifError* error);
  ~GifSource();

  int widthPx() const;
  int heightPx() const;
  uint32_t frameCount() const;
  GifFrameInfo frameInfo(uint32_t index) const;

  // Transparency is kept (frames come out with alpha 0 where nothing is drawn) only when it
  // cannot leave ghosts in a reversed animation whose frames never clear what came before;
  // otherwise every transparent pixel is flattened onto opaque black. Decided once per file.
  bool keepsTransparency() const;

  // The composed screen after image `index`, widthPx * heightPx pixels, rows top to bottom.
  // Valid until the next call. Returns nullptr only when memory for it cannot be had.
  const Rgba* composeFrame(uint32_t index);

  struct Impl;

 private:
  explicit GifSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrum
