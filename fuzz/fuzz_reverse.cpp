// Fuzz target: the whole path. The bytes are read as a GIF, reversed, written, and the written
// file read again: it must read, with a frame for each frame of the output order, and where a
// source frame fits 256 colours the output frame must equal it exactly (where the default
// output flattens the file's transparency, transparent pixels are opaque black; the optimised
// output keeps them transparent). The last input byte picks options: bit 0 keeps the source's
// timing, bit 1 converts frames on a worker thread (or gives the optimiser its helper), bit 2
// writes the optimised output, bit 3 plays back and forth.
// Sources are capped so that every run stays small: screens of at most 256 Ki pixels, and at
// most 8 Mi pixels over all frames.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "encode/gif_writer.h"
#include "gif/gif_source.h"
#include "optimize/optimizer.h"
#include "reversal_loop.h"
#include "reverse_engine.h"

namespace {

constexpr uint64_t kFuzzMaxScreenPixels = uint64_t{1} << 18;
constexpr uint64_t kFuzzMaxTotalPixels = uint64_t{1} << 23;

uint32_t key(const kestrum::Rgba& p) {
  return p.a == 0 ? 0xFFFFFFFFu : (uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b);
}

bool fits256Colours(const kestrum::Rgba* pixels, size_t count) {
  std::unordered_set<uint32_t> colours;
  for (size_t i = 0; i < count; ++i) {
    colours.insert(key(pixels[i]));
    if (colours.size() > 256)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  std::unique_ptr<kestrum::GifSource> source;
  try {
    source = kestrum::GifSource::fromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const kestrum::Exception&) {
    return 0;
  }
  const uint64_t pixels =
      static_cast<uint64_t>(source->widthPx()) * static_cast<uint64_t>(source->heightPx());
  const uint32_t frames = source->frameCount();
  if (pixels == 0 || pixels > kFuzzMaxScreenPixels || pixels * frames > kFuzzMaxTotalPixels)
    return 0;

  kestrum::EngineOptions engine;
  engine.keepTiming = (options & 1) != 0;
  engine.frameThreads = (options & 2) != 0 ? 1 : 0;
  engine.optimize = (options & 4) != 0;
  engine.pingPong = (options & 8) != 0;
  std::vector<uint8_t> written;
  if (engine.optimize) {
    kestrum::GifOptimizer output(source->widthPx(), source->heightPx());
    kestrum::BuildOptimizedImage(*source, output, engine);
    output.saveToStream(written);
  } else {
    kestrum::TGIFImage output;
    kestrum::BuildReversedImage(*source, output, engine);
    output.SaveToStream(written);
  }
  const std::vector<uint32_t> order = kestrum::outputOrder(frames, engine.pingPong);

  // What we write must read: a refusal here ends the run.
  auto back = kestrum::GifSource::fromBytes(std::move(written));
  if (back->frameCount() != order.size() || back->widthPx() != source->widthPx() ||
      back->heightPx() != source->heightPx())
    __builtin_trap();
  const bool flattens = !engine.optimize && !source->keepsTransparency(engine.pingPong);
  std::vector<kestrum::Rgba> sourceFrame;
  for (uint32_t k = 0; k < order.size(); ++k) {
    const kestrum::Rgba* want = source->composeFrame(order[k]);
    sourceFrame.assign(want, want + pixels);
    const kestrum::Rgba* have = back->composeFrame(k);
    if (!fits256Colours(sourceFrame.data(), sourceFrame.size()))
      continue;
    for (size_t i = 0; i < pixels; ++i) {
      kestrum::Rgba expected = sourceFrame[i];
      if (expected.a == 0 && flattens)
        expected = kestrum::Rgba{0, 0, 0, 255};
      const bool same = expected.a == 0 ? have[i].a == 0 : have[i] == expected;
      if (!same)
        __builtin_trap();  // a frame that fits a palette must come out exact
    }
  }
  return 0;
}
