// Frame conversion: the indexed path copies, the direct-colour path quantises and dithers.
#include "encode/frame_conversion.h"

#include <algorithm>
#include <new>

#include "common/exception.h"
#include "encode/floyd_steinberg.h"
#include "encode/octree_quantizer.h"

namespace kestrum {

namespace {

// Everything here ends as an IndexedFrame: a colour table, one index byte per pixel and a
// transparent index. An indexed bitmap keeps its table and has its rows unpacked to bytes, while
// direct colour gets a palette from the octree first and is then dithered onto it. Both entry
// points, convertBitmap and indexFrame, check the extent before they size the index buffer. Where
// a transparent index has to be found, that comes last, because it is looked up in the finished
// table.
void unpackIndexed(const TBitmap& bitmap, IndexedFrame& frame) {
  const size_t count = frame.colorMap.size();
  const size_t width = static_cast<size_t>(frame.widthPx);
  uint8_t* out = frame.indices.data();
  uint8_t highest = 0;
  for (int y = 0; y < frame.heightPx; ++y, out += width) {
    const uint8_t* row = bitmap.ScanLine(y);
    switch (bitmap.PixelFormat()) {
      case pf1bit:
        // The leftmost pixel is the highest bit: x = 10 reads row[1] and shifts it right by 5.
        for (size_t x = 0; x < width; ++x)
          out[x] = static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1);
        break;
      case pf4bit:
        // Even pixels sit in the high nibble: a byte 0x3A gives 3, then 10.
        for (size_t x = 0; x < width; ++x)
          out[x] = static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
        break;
      default:
        // An 8-bit index beyond the colour table becomes 0.
        for (size_t x = 0; x < width; ++x)
          out[x] = row[x] < count ? row[x] : 0;
        break;
    }
    for (size_t x = 0; x < width; ++x)
      highest = out[x] > highest ? out[x] : highest;
  }
  // With 2 colours, an index of 2 sets the flag. The 8-bit case has already turned such indices
  // into 0, so it sets the flag only for an empty table, where 0 >= 0 holds.
  frame.colorOutOfTable = highest >= count;
}

void quantizeAndDither(const DirectColourRows& pixels, IndexedFrame& frame) {
  frame.colorMap = quantizeColours(pixels);
  ditherFloydSteinberg(pixels, frame.colorMap, frame.indices.data());
}

}  // namespace

int transparentIndexFor(const std::vector<Rgb>& colorMap, const TransparentMark& mark) {
  if (!mark.set)
    return -1;
  // From the last entry down: a colour listed twice gives its later index.
  for (size_t i = colorMap.size(); i-- > 0;) {
    if (colorMap[i] == mark.colour)
      return static_cast<int>(i);
  }
  return -1;
}

std::vector<Rgb> quantizeColours(const DirectColourRows& pixels, int maxColours) {
  OctreeQuantizer octree(maxColours);
  for (int y = 0; y < pixels.heightPx; ++y)
    octree.addPixels(pixels.row(y), static_cast<size_t>(pixels.widthPx), pixels.bytesPerPixel);
  std::vector<Rgb> palette = octree.palette();
  // An empty palette has no last entry to copy, so back() must not be called on it.
  const Rgb fill = palette.empty() ? Rgb{} : palette.back();
  palette.resize(kMaxPaletteEntries, fill);
  return palette;
}

IndexedFrame convertBitmap(const TBitmap& bitmap) {
  checkGifImageExtent(bitmap.Width(), bitmap.Height());
  IndexedFrame frame;
  frame.widthPx = bitmap.Width();
  frame.heightPx = bitmap.Height();
  try {
    // Both sides are widened before the multiplication: 65535 x 65535 is 4294836225, more than a
    // 32-bit int holds.
    frame.indices.resize(static_cast<size_t>(frame.widthPx) * static_cast<size_t>(frame.heightPx));
    if (bitmap.IsIndexed()) {
      frame.colorMap.assign(
          bitmap.Palette.begin(),
          bitmap.Palette.begin() +
              static_cast<std::ptrdiff_t>(std::min(bitmap.Palette.size(), kMaxPaletteEntries)));
      unpackIndexed(bitmap, frame);
    } else {
      quantizeAndDither(bitmap.DirectRows(), frame);
    }
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::OutOfMemory, kNoMemoryForFrame);
  }
  frame.transparentIndex =
      transparentIndexFor(frame.colorMap, {bitmap.Transparent, bitmap.TransparentColor});
  return frame;
}

IndexedFrame indexFrame(PreparedFrame&& prepared) {
  if (IndexedFrame* indexed = std::get_if<IndexedFrame>(&prepared)) {
    checkGifImageExtent(indexed->widthPx, indexed->heightPx);
    return std::move(*indexed);
  }
  DirectFrame& direct = std::get<DirectFrame>(prepared);
  checkGifImageExtent(direct.widthPx, direct.heightPx);
  IndexedFrame frame;
  frame.widthPx = direct.widthPx;
  frame.heightPx = direct.heightPx;
  try {
    frame.indices.resize(static_cast<size_t>(frame.widthPx) * static_cast<size_t>(frame.heightPx));
    // Rows are packed without padding: at 3 bytes a pixel, a row of 5 pixels starts every 15
    // bytes.
    const DirectColourRows rows{direct.rgb.data(), static_cast<size_t>(direct.widthPx) * 3, 3,
                                direct.widthPx, direct.heightPx};
    quantizeAndDither(rows, frame);
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::OutOfMemory, kNoMemoryForFrame);
  }
  // Assigning a new vector gives the RGB memory back at once, where clear() would keep its
  // capacity.
  direct.rgb = std::vector<uint8_t>();
  frame.transparentIndex = transparentIndexFor(frame.colorMap, direct.mark);
  return frame;
}

}  // namespace kestrum
