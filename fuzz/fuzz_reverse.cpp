// Fuzz target: the whole path. The bytes are read as a GIF, reversed, written, and the written
// file read again: it must read, with a frame for each frame of the output order, and where a
// source frame fits 256 colours the output frame must equal it exactly (where the default
// output flattens the file's transparency, transparent pixels are opaque black; the optimised
// output keeps them transparent). The last input byte picks options: bit 0 keeps the source's
// timing, bit 1 converts frames on a worker thread (or gives the optimiser its helper), bit 2
// writes the optimised output, bit 3 plays back and forth, bit 4 makes the optimised output
// work hardest (--optimize=max; not in long animations), and bit 7 makes a long animation:
// the file's last image (from its graphic control block to the end of its data) is repeated
// to give 300 to 100,000 more frames (bits 5 and 6 pick how many), on a screen of at most
// 16 pixels that the repeated image lies within.
// Sources are capped so that every run stays small: screens of at most 256 Ki pixels, and at
// most 8 Mi pixels over all frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "compose/gif_source.h"
#include "encode/gif_writer.h"
#include "optimize/optimizer.h"
#include "reversal_loop.h"
#include "reverse_engine.h"

namespace {

constexpr uint64_t kFuzzMaxScreenPixels = uint64_t{1} << 18;
constexpr uint64_t kFuzzMaxTotalPixels = uint64_t{1} << 23;

// Long animations: the most pixels their screen may have, how many copies bits 5 and 6 ask
// for, and the most bytes the copies may take (fewer copies are made of a longer image). Under
// libFuzzer with the sanitizers every output frame costs 30-50 us however small it is (a
// dozen allocations, each with its stack recorded, and the comparisons traced), so 100,000
// copies played back and forth (200,000 output frames) take about 8-12 s of processor time:
// scripts/run-fuzzers.sh allows an input 30 s, and runs such a seed once after the campaign.
constexpr uint64_t kRepeatMaxScreenPixels = 16;
constexpr uint32_t kRepeatCounts[4] = {300, 3'000, 30'000, 100'000};
constexpr size_t kRepeatMaxBytes = size_t{4} << 20;

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Skips the sub-blocks starting at `pos`; false when the bytes end first.
bool skipSubBlocks(const uint8_t* data, size_t size, size_t& pos) {
  while (pos < size) {
    const size_t length = data[pos];
    pos += 1 + length;
    if (length == 0)
      return true;
  }
  return false;
}

// Where the last whole image lies (its graphic control block, if one came after the image
// before it, to the end of its data), found by walking the blocks up to the trailer. Empty
// when there is none, or when the last one does not lie within a screen of at most
// kRepeatMaxScreenPixels.
Span lastTinyImage(const uint8_t* data, size_t size) {
  if (size < 13)
    return {};
  const uint32_t screenW = data[6] | uint32_t{data[7]} << 8;
  const uint32_t screenH = data[8] | uint32_t{data[9]} << 8;
  if (uint64_t{screenW} * screenH > kRepeatMaxScreenPixels)
    return {};
  size_t pos = 13 + ((data[10] & 0x80) != 0 ? size_t{3} << ((data[10] & 7) + 1) : 0);
  Span last;
  size_t control = 0;  // start of the graphic control block waiting for its image, or 0
  bool tiny = false;
  while (pos < size) {
    const size_t start = pos;
    if (data[pos] == 0x21) {
      if (pos + 2 > size)
        break;
      pos += 2;
      if (!skipSubBlocks(data, size, pos))
        break;
      if (data[start + 1] == 0xF9)
        control = start;
    } else if (data[pos] == 0x2C) {
      if (pos + 10 > size)
        break;
      const uint8_t* d = data + pos;
      const uint32_t right = (d[1] | uint32_t{d[2]} << 8) + (d[5] | uint32_t{d[6]} << 8);
      const uint32_t bottom = (d[3] | uint32_t{d[4]} << 8) + (d[7] | uint32_t{d[8]} << 8);
      pos += 10 + ((d[9] & 0x80) != 0 ? size_t{3} << ((d[9] & 7) + 1) : 0) + 1;
      if (pos > size || !skipSubBlocks(data, size, pos))
        break;
      last = Span{control != 0 ? control : start, pos};
      tiny = right <= screenW && bottom <= screenH;
      control = 0;
    } else {
      break;  // the trailer, or bytes that are no block
    }
  }
  return tiny ? last : Span{};
}

// The input up to the end of its last image, that image `count` more times (fewer when they
// would pass kRepeatMaxBytes), and a trailer.
std::vector<uint8_t> repeatLastImage(const uint8_t* data, Span last, uint32_t count) {
  const size_t length = last.end - last.begin;
  count = static_cast<uint32_t>(std::min<size_t>(count, kRepeatMaxBytes / length));
  std::vector<uint8_t> bytes(data, data + last.end);
  bytes.reserve(last.end + length * count + 1);
  for (uint32_t i = 0; i < count; ++i)
    bytes.insert(bytes.end(), data + last.begin, data + last.end);
  bytes.push_back(0x3B);
  return bytes;
}

uint32_t key(const kestrum::Rgba& p) {
  return p.a == 0 ? 0xFFFFFFFFu : (uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b);
}

bool fits256Colours(const kestrum::Rgba* pixels, size_t count) {
  if (count <= 256)
    return true;  // a long animation's small screen, whose frames would each cost a set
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
  std::vector<uint8_t> input(data, data + size);
  const bool longMode = (options & 0x80) != 0;
  if (longMode) {
    const Span last = lastTinyImage(data, size);
    if (last.end == 0)
      return 0;
    input = repeatLastImage(data, last, kRepeatCounts[(options >> 5) & 3]);
  }
  std::unique_ptr<kestrum::GifSource> source;
  try {
    source = kestrum::GifSource::fromBytes(std::move(input));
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
  // Every frame through the worker, however small, except in the long animations, whose
  // hundreds of thousands of one-pixel frames are finished as kestrum-cli finishes them.
  if (!longMode)
    engine.fewestPixelsForAWorker = 0;
  engine.optimize = (options & 4) != 0;
  engine.pingPong = (options & 8) != 0;
  std::vector<uint8_t> written;
  if (engine.optimize) {
    kestrum::GifOptimizer output(source->widthPx(), source->heightPx());
    // Not in the long animations: their hundreds of thousands of frames, each coded every way
    // at most effort, would take an input past the time limit under the sanitizers.
    if ((options & 16) != 0 && !longMode)
      output.setEffort(kestrum::CodingEffort::kMax);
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
