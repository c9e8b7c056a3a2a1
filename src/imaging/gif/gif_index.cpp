// Indexing a GIF: one walk over the blocks that records where everything is. Every leniency
// of the reader is decided here or in the compositor, each with its reason.
#include "gif/gif_index.h"

#include <algorithm>
#include <cstring>

#include "common/checked_size.h"
#include "common/exception.h"

namespace kestrum {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr size_t kHeaderBytes = 6;
constexpr size_t kScreenDescriptorBytes = 7;
constexpr size_t kImageDescriptorBytes = 10;

uint16_t readU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Skips a chain of data sub-blocks starting at `pos` (a length byte). Returns the position after
// the zero-length terminator, or 0 when the file ends first.
size_t skipSubBlocks(const uint8_t* bytes, size_t size, size_t pos) {
  while (pos < size) {
    size_t length = bytes[pos];
    if (length == 0) {
      return pos + 1;
    }
    pos += 1 + length;
  }
  return 0;
}

struct GraphicControl {
  uint16_t delayCs = 0;
  int16_t transparentIndex = -1;
  GifDisposal disposal = GifDisposal::Keep;
};

GifDisposal disposalFromCode(unsigned code) {
  // Codes 4-7 are undefined; viewers treat them as "leave in place", and so do we.
  switch (code) {
    case 2:
      return GifDisposal::Background;
    case 3:
      return GifDisposal::Previous;
    default:
      return GifDisposal::Keep;
  }
}

// Refuses the whole file for `code`, found at byte `offset`.
[[noreturn]] void refuse(ErrorCode code, size_t offset) {
  throw Exception(code, errorCodeMessage(code), 0, static_cast<int64_t>(offset));
}

}  // namespace

GifIndex indexGif(const uint8_t* bytes, size_t size) {
  GifIndex result;
  GifIndex* index = &result;
  if (size > kMaxGifFileBytes) {
    refuse(ErrorCode::FileTooLarge, kMaxGifFileBytes);
  }
  static const char kGif87[] = "GIF87a";
  static const char kGif89[] = "GIF89a";
  if (size < kHeaderBytes) {
    // A file cut inside the signature is still recognisably a GIF (or empty): say it is short.
    // (An empty file may come with no buffer at all: memcmp must not see it.)
    bool prefix =
        size == 0 || std::memcmp(bytes, kGif89, size) == 0 || std::memcmp(bytes, kGif87, size) == 0;
    refuse(prefix ? ErrorCode::TruncatedInput : ErrorCode::NotAGif, prefix ? size : 0);
  }
  if (std::memcmp(bytes, kGif87, kHeaderBytes) != 0 &&
      std::memcmp(bytes, kGif89, kHeaderBytes) != 0) {
    refuse(ErrorCode::NotAGif, 0);
  }
  if (size < kHeaderBytes + kScreenDescriptorBytes) {
    refuse(ErrorCode::TruncatedInput, size);
  }
  const uint8_t* screen = bytes + kHeaderBytes;
  uint16_t screenWidth = readU16(screen);
  uint16_t screenHeight = readU16(screen + 2);
  // Some viewers grow a 0-sized screen to the first image; a screen of no pixels is more often
  // a damaged header, and there is nothing sensible to reverse, so it is refused.
  if (screenWidth == 0 || screenHeight == 0) {
    refuse(ErrorCode::EmptyScreen, kHeaderBytes);
  }
  size_t screenPixels = 0;
  if (!mulSizes(screenWidth, screenHeight, &screenPixels) || screenPixels > kMaxCanvasPixels) {
    refuse(ErrorCode::CanvasTooLarge, kHeaderBytes);
  }
  uint8_t screenFlags = screen[4];
  size_t pos = kHeaderBytes + kScreenDescriptorBytes;
  uint32_t globalOffset = 0;
  uint16_t globalSize = 0;
  if (screenFlags & 0x80) {
    globalSize = static_cast<uint16_t>(2u << (screenFlags & 7));
    globalOffset = static_cast<uint32_t>(pos);
    pos += 3u * globalSize;
    if (pos > size) {
      refuse(ErrorCode::TruncatedInput, size);
    }
  }
  index->screenWidthPx = screenWidth;
  index->screenHeightPx = screenHeight;

  GraphicControl control;
  bool truncated = false;
  for (;;) {
    if (pos >= size) {
      // No trailer: browsers show what came before, so do we.
      truncated = true;
      break;
    }
    uint8_t introducer = bytes[pos];
    if (introducer == kTrailer) {
      // Whatever follows the trailer is not ours to read (often padding or appended data).
      break;
    }
    if (introducer == kExtensionIntroducer) {
      if (pos + 2 > size) {
        truncated = true;
        break;
      }
      uint8_t label = bytes[pos + 1];
      size_t body = pos + 2;
      // A graphic control block shorter than its 4 bytes is ignored rather than half-read.
      if (label == kGraphicControlLabel && body + 5 <= size && bytes[body] >= 4) {
        const uint8_t* gce = bytes + body + 1;
        control.disposal = disposalFromCode((gce[0] >> 2) & 7u);
        control.delayCs = readU16(gce + 1);
        control.transparentIndex = (gce[0] & 1) ? static_cast<int16_t>(gce[3]) : int16_t{-1};
      }
      size_t next = skipSubBlocks(bytes, size, body);
      if (next == 0) {
        truncated = true;
        break;
      }
      pos = next;
      continue;
    }
    if (introducer != kImageSeparator) {
      // A byte that starts no block: the rest is unreadable. Keep the images before it, as
      // browsers do with damaged files.
      truncated = true;
      break;
    }
    if (pos + kImageDescriptorBytes > size) {
      // Without a whole descriptor there is no rectangle to draw; the image is dropped.
      truncated = true;
      break;
    }
    if (index->images.size() >= kMaxFrames) {
      refuse(ErrorCode::TooManyFrames, pos);
    }
    const uint8_t* descriptor = bytes + pos + 1;
    GifImageRecord image;
    image.leftPx = readU16(descriptor);
    image.topPx = readU16(descriptor + 2);
    image.widthPx = readU16(descriptor + 4);
    image.heightPx = readU16(descriptor + 6);
    uint8_t imageFlags = descriptor[8];
    image.interlaced = (imageFlags & 0x40) != 0;
    image.delayCs = control.delayCs;
    image.disposal = control.disposal;
    image.transparentIndex = control.transparentIndex;
    control = GraphicControl();  // a control block applies to the next image only
    pos += kImageDescriptorBytes;
    if (imageFlags & 0x80) {
      image.paletteSize = static_cast<uint16_t>(2u << (imageFlags & 7));
      image.paletteOffset = static_cast<uint32_t>(pos);
      pos += 3u * image.paletteSize;
    } else {
      // No local table: the global one, or none at all (see the compositor for what an image
      // without any colour table draws).
      image.paletteSize = globalSize;
      image.paletteOffset = globalOffset;
    }
    // An image whose descriptor is whole counts as a frame even when the file ends in its
    // colour table or data: it draws what could be decoded, possibly nothing, and ends the file.
    if (pos >= size) {
      image.paletteSize = pos > size ? uint16_t{0} : image.paletteSize;
      index->images.push_back(image);
      truncated = true;
      break;
    }
    image.minCodeSize = bytes[pos];
    image.dataOffset = static_cast<uint32_t>(pos + 1);
    image.hasData = true;
    index->images.push_back(image);
    size_t next = skipSubBlocks(bytes, size, pos + 1);
    if (next == 0) {
      truncated = true;
      break;
    }
    pos = next;
  }
  index->truncated = truncated;
  if (index->images.empty()) {
    // A screen with no image: viewers show it empty, but there is nothing to reverse.
    refuse(truncated ? ErrorCode::TruncatedInput : ErrorCode::NoFrames, std::min(pos, size));
  }
  return result;
}

}  // namespace kestrum
