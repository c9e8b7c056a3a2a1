// Fuzz target: PNG reading and the frame bitmap made from it. The last input byte picks
// options (libspng's habit): bit 0 also exports the picture as a frame and checks that the
// exported PNG reads back to the same pixels (bit 2: with transparency kept); bit 1 assigns
// twice to one bitmap, as a reversal reuses its frame bitmap; bit 3 mends every chunk's CRC
// first, so that mutations reach the decoder instead of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "png/frame_export.h"
#include "png/picture.h"

namespace {

// Keeps every allocation small: 4 Mi pixels of RGBA at most.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 22;

// The picture as composed straight-alpha pixels, as the GIF side would hand it over.
std::vector<kestrum::Rgba> toRgba(const kestrum::PngPixels& png) {
  std::vector<kestrum::Rgba> out(size_t{png.widthPx} * png.heightPx);
  const uint8_t channels = png.channels();
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* s = png.samples.data() + i * channels;
    switch (png.colorType) {
      case 2:
        out[i] = {s[0], s[1], s[2], 255};
        break;
      case 3: {
        const kestrum::Rgb c = png.palette[s[0]];
        const uint8_t a = s[0] < png.trnsAlpha.size() ? png.trnsAlpha[s[0]] : 255;
        out[i] = {c.r, c.g, c.b, a == 0 ? uint8_t{0} : uint8_t{255}};
        break;
      }
      case 4:
        out[i] = {s[0], s[0], s[0], s[1] == 0 ? uint8_t{0} : uint8_t{255}};
        break;
      case 6:
        out[i] = {s[0], s[1], s[2], s[3] == 0 ? uint8_t{0} : uint8_t{255}};
        break;
      default:
        out[i] = {s[0], s[0], s[0], 255};
        break;
    }
  }
  return out;
}

void checkExportRoundTrip(const kestrum::PngPixels& png, bool keepTransparency) {
  const std::vector<kestrum::Rgba> frame = toRgba(png);
  const kestrum::PngPixels exported =
      kestrum::FrameExporter(keepTransparency)
          .exportFrame(frame.data(), static_cast<int>(png.widthPx), static_cast<int>(png.heightPx));
  // What we write must read back: a refusal either way ends the run.
  const std::vector<uint8_t> bytes = kestrum::encodePng(exported);
  const kestrum::PngPixels back = kestrum::readPngBytes(bytes.data(), bytes.size(), kFuzzMaxPixels);
  if (back.samples != exported.samples || back.palette != exported.palette ||
      back.trnsAlpha != exported.trnsAlpha || back.trnsColor != exported.trnsColor) {
    __builtin_trap();
  }
  // Every pixel of a palette export shows its own colour (or is the transparent entry).
  if (exported.colorType == 3) {
    for (size_t i = 0; i < frame.size(); ++i) {
      const uint8_t index = back.samples[i];
      const bool clear = index < back.trnsAlpha.size() && back.trnsAlpha[index] == 0;
      const kestrum::Rgb c = back.palette[index];
      if (frame[i].a == 0 && keepTransparency) {
        if (!clear)
          __builtin_trap();
      } else if (clear ||
                 !(frame[i].a == 0 ? c == kestrum::Rgb{}
                                   : c == kestrum::Rgb{frame[i].r, frame[i].g, frame[i].b})) {
        __builtin_trap();
      }
    }
  }
}

std::vector<uint8_t> withCrcsMended(const uint8_t* data, size_t size) {
  std::vector<uint8_t> png(data, data + size);
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const size_t length = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) |
                          (size_t{png[at + 2]} << 8) | png[at + 3];
    if (length > png.size() - at - 12)
      break;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = at + 4; i < at + 8 + length; ++i) {
      crc ^= png[i];
      for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k)
      png[at + 8 + length + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t options = data[size - 1];
  kestrum::PngPixels png;
  std::vector<uint8_t> mended;
  if (options & 8) {
    mended = withCrcsMended(data, size - 1);
    data = mended.data();
  }
  try {
    png = kestrum::readPngBytes(data, size - 1, kFuzzMaxPixels);
  } catch (const kestrum::Exception& e) {
    if (e.error().message.empty())
      __builtin_trap();  // every failure says why
    return 0;
  }
  kestrum::TPngImage image;
  image.setPixels(png);
  kestrum::TBitmap bitmap;
  bitmap.Assign(image);
  if (bitmap.Width() != static_cast<int>(png.widthPx) ||
      bitmap.Height() != static_cast<int>(png.heightPx)) {
    __builtin_trap();
  }
  if (options & 2) {
    const bool wasTransparent = bitmap.Transparent;
    bitmap.Assign(image);
    if (wasTransparent && !bitmap.Transparent)
      __builtin_trap();
  }
  if (options & 1)
    checkExportRoundTrip(png, (options & 4) != 0);
  return 0;
}
