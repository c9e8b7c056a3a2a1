// Fuzz target: GIF loading and frame composition. The last input byte picks the order in which
// frames are asked for (bits 0-1: last to first as the reversal does, first to last, or a
// scattered order) and bit 2 asks for the transparency decision first. Screens above a few
// million pixels are only indexed, so that each run stays small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compose/gif_source.h"

namespace {

constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 22;
constexpr uint32_t kFuzzMaxFramesComposed = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t options = size > 0 ? data[size - 1] : 0;
  std::unique_ptr<kestrum::GifSource> source;
  try {
    source = kestrum::GifSource::fromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const kestrum::Exception& e) {
    if (e.error().message.empty()) {
      __builtin_trap();  // every failure names its reason
    }
    return 0;
  }
  uint64_t pixels =
      static_cast<uint64_t>(source->widthPx()) * static_cast<uint64_t>(source->heightPx());
  if (pixels == 0 || pixels > kFuzzMaxPixels) {
    return 0;
  }
  if (options & 4) {
    (void)source->keepsTransparency();
  }
  uint32_t frames = source->frameCount();
  uint32_t asked = frames < kFuzzMaxFramesComposed ? frames : kFuzzMaxFramesComposed;
  volatile uint32_t sink = 0;
  for (uint32_t k = 0; k < asked; ++k) {
    uint32_t index = 0;
    switch (options & 3) {
      case 0:
      case 3:
        index = frames - 1 - k;
        break;
      case 1:
        index = k;
        break;
      default:
        index = static_cast<uint32_t>((uint64_t{k} * 2654435761u) % frames);
        break;
    }
    // Memory is capped above: composing must not fail (an exception here ends the run).
    const kestrum::Rgba* frame = source->composeFrame(index);
    sink = sink + frame[0].a + frame[pixels - 1].a;
  }
  try {
    (void)source->composeFrame(frames);
    __builtin_trap();  // out of range must be refused
  } catch (const kestrum::Exception& e) {
    if (e.error().code != kestrum::ErrorCode::InvalidArgument) {
      __builtin_trap();
    }
  }
  return 0;
}
