// Writing test GIFs and composing their expected frames, independently of the decoder.
#include "gif_builder.h"

#include <algorithm>
#include <unordered_map>

namespace kestrum::test {
namespace {

void putU16(std::vector<uint8_t>* out, unsigned value) {
  out->push_back(static_cast<uint8_t>(value & 0xFF));
  out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// log2 of the table size to write for `count` colours, at least 1 (2 entries).
int tableBits(size_t count) {
  // 5 colours give 3 bits, a table of 8; 0 or 1 colour gives 1. Palettes must stay within 256
  // colours, since the flag bytes hold this value minus one in three bits.
  int bits = 1;
  while ((size_t{1} << bits) < count) {
    ++bits;
  }
  return bits;
}

void putPalette(std::vector<uint8_t>* out, const std::vector<Rgb>& palette) {
  size_t entries = size_t{1} << tableBits(palette.size());
  for (size_t i = 0; i < entries; ++i) {
    Rgb c = i < palette.size() ? palette[i] : Rgb{};
    out->push_back(c.r);
    out->push_back(c.g);
    out->push_back(c.b);
  }
}

std::vector<uint8_t> interlacedRows(const std::vector<uint8_t>& indices, int width, int height) {
  std::vector<uint8_t> out;
  out.reserve(indices.size());
  // First row and step of each pass. For height 10 the order is 0 8, then 4, then 2 6, then 1 3 5
  // 7 9.
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      auto row = indices.begin() + static_cast<std::ptrdiff_t>(y) * width;
      out.insert(out.end(), row, row + width);
    }
  }
  return out;
}

// Packs codes lowest bit first: 4 and then 5, three bits each, give 0b101100, byte 0x2C. At most 7
// bits stay pending between calls. finish() pads the last byte with zeros and moves the bytes out,
// so it ends the writer's use.
class BitWriter {
 public:
  void put(unsigned code, int bits) {
    m_buffer |= static_cast<uint64_t>(code) << m_count;
    m_count += bits;
    while (m_count >= 8) {
      m_out.push_back(static_cast<uint8_t>(m_buffer & 0xFF));
      m_buffer >>= 8;
      m_count -= 8;
    }
  }
  std::vector<uint8_t> finish() {
    if (m_count > 0) {
      m_out.push_back(static_cast<uint8_t>(m_buffer & 0xFF));
    }
    return std::move(m_out);
  }

 private:
  std::vector<uint8_t> m_out;
  uint64_t m_buffer = 0;
  int m_count = 0;
};

}  // namespace

std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize) {
  const unsigned clear = 1u << minCodeSize;
  const unsigned end = clear + 1;
  BitWriter writer;
  std::unordered_map<uint32_t, uint16_t> table;
  int codeSize = minCodeSize + 1;
  unsigned next = end + 1;
  writer.put(clear, codeSize);
  if (indices.empty()) {
    writer.put(end, codeSize);
    return writer.finish();
  }
  // Masking keeps a literal below the clear code: at code size 2, an index of 4 would otherwise be
  // written as the clear code itself; it becomes 0.
  unsigned prefix = indices[0] & (clear - 1);
  for (size_t i = 1; i < indices.size(); ++i) {
    unsigned c = indices[i] & (clear - 1);
    // The low 8 bits hold the colour, so keys are unique for minCodeSize up to 8.
    uint32_t key = prefix << 8 | c;
    auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    writer.put(prefix, codeSize);
    if (next < 4096) {
      table.emplace(key, static_cast<uint16_t>(next++));
      // The decoder adds each entry one code later than this side, so the width grows when entry
      // 2^codeSize is added, not one before. At minCodeSize 2, codes take 3 bits until entry 8
      // exists here; the code just written gives the decoder entry 7.
      if (next - 1 == (1u << codeSize) && codeSize < 12) {
        ++codeSize;
      }
    }
    if (next == 4096) {
      // The clear code goes out at the old width, because the decoder returns to the short one
      // only after reading it.
      writer.put(clear, codeSize);
      table.clear();
      codeSize = minCodeSize + 1;
      next = end + 1;
    }
    prefix = c;
  }
  writer.put(prefix, codeSize);
  // The decoder adds an entry for that last code too; its code size must follow.
  if (next < 4096 && next == (1u << codeSize) && codeSize < 12) {
    ++codeSize;
  }
  writer.put(end, codeSize);
  return writer.finish();
}

std::vector<uint8_t> packSubBlocks(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  // 600 bytes become blocks of 255, 255 and 90; empty data leaves just the terminator.
  for (size_t pos = 0; pos < data.size(); pos += 255) {
    size_t n = std::min<size_t>(255, data.size() - pos);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + n));
  }
  out.push_back(0);
  return out;
}

GifBuilder::GifBuilder(uint16_t widthPx, uint16_t heightPx)
    : m_width(widthPx), m_height(heightPx) {}

GifBuilder& GifBuilder::globalPalette(std::vector<Rgb> palette) {
  m_global = std::move(palette);
  return *this;
}

GifBuilder& GifBuilder::loop(uint16_t count) {
  const uint8_t app[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C',
                         'A',  'P',  'E', '2', '.', '0', 3,   1};
  m_body.insert(m_body.end(), std::begin(app), std::end(app));
  putU16(&m_body, count);
  m_body.push_back(0);
  return *this;
}

GifBuilder& GifBuilder::image(GifImageSpec spec) {
  if (spec.disposal >= 0 || spec.transparentIndex >= 0 || spec.delayCs > 0) {
    m_body.insert(m_body.end(), {0x21, 0xF9, 4});
    unsigned disposal = spec.disposal >= 0 ? static_cast<unsigned>(spec.disposal) : 0;
    // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with a
    // transparent index gives 9.
    m_body.push_back(static_cast<uint8_t>((disposal << 2) | (spec.transparentIndex >= 0 ? 1 : 0)));
    putU16(&m_body, spec.delayCs);
    m_body.push_back(static_cast<uint8_t>(spec.transparentIndex >= 0 ? spec.transparentIndex : 0));
    m_body.push_back(0);
  }
  m_body.push_back(0x2C);
  putU16(&m_body, spec.left);
  putU16(&m_body, spec.top);
  putU16(&m_body, spec.width);
  putU16(&m_body, spec.height);
  uint8_t flags = spec.interlaced ? 0x40 : 0;
  if (!spec.localPalette.empty()) {
    flags = static_cast<uint8_t>(flags | 0x80 | (tableBits(spec.localPalette.size()) - 1));
  }
  m_body.push_back(flags);
  if (!spec.localPalette.empty()) {
    putPalette(&m_body, spec.localPalette);
  }
  // Reads the global palette as it is now, while bytes() writes the one set last. globalPalette()
  // must therefore come before an image that relies on it, or the code size is worked out for the
  // wrong table.
  const std::vector<Rgb>& palette = spec.localPalette.empty() ? m_global : spec.localPalette;
  int minCodeSize = spec.minCodeSize > 0
                        ? spec.minCodeSize
                        : std::max(2, tableBits(std::max<size_t>(palette.size(), 2)));
  m_body.push_back(static_cast<uint8_t>(minCodeSize));
  std::vector<uint8_t> order =
      spec.interlaced ? interlacedRows(spec.indices, spec.width, spec.height) : spec.indices;
  std::vector<uint8_t> blocks = packSubBlocks(lzwEncode(order, minCodeSize));
  m_body.insert(m_body.end(), blocks.begin(), blocks.end());
  // Moved only here, because palette may refer into spec. The kept indices are in plain row order,
  // as composeReference() needs, even for an interlaced image.
  m_images.push_back(std::move(spec));
  return *this;
}

// These bytes go into the file at this point but not into images(), so composeReference() knows
// nothing of them.
GifBuilder& GifBuilder::raw(const std::vector<uint8_t>& bytes) {
  m_body.insert(m_body.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> GifBuilder::bytes(bool trailer) const {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  putU16(&out, m_width);
  putU16(&out, m_height);
  uint8_t flags = 0;
  if (!m_global.empty()) {
    flags = static_cast<uint8_t>(0x80 | 0x70 | (tableBits(m_global.size()) - 1));
  }
  out.push_back(flags);
  out.push_back(0);  // background index
  out.push_back(0);  // aspect ratio
  if (!m_global.empty()) {
    putPalette(&out, m_global);
  }
  out.insert(out.end(), m_body.begin(), m_body.end());
  if (trailer) {
    out.push_back(0x3B);
  }
  return out;
}

std::vector<std::vector<Rgba>> composeReference(const GifBuilder& gif) {
  const int w = gif.widthPx();
  const int h = gif.heightPx();
  std::vector<std::vector<Rgba>> frames;
  std::vector<Rgba> canvas(static_cast<size_t>(w) * h);
  for (const GifImageSpec& image : gif.images()) {
    std::vector<Rgba> before = canvas;
    const std::vector<Rgb>& palette =
        image.localPalette.empty() ? gif.globalPaletteColours() : image.localPalette;
    // With 3 colours the table has 4 entries, so index 3 hits black padding and index 4 lies
    // outside; both come out opaque black.
    size_t paletteEntries = palette.empty() ? 0 : size_t{1} << tableBits(palette.size());
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int sx = image.left + x;
        int sy = image.top + y;
        if (sx >= w || sy >= h) {
          continue;
        }
        uint8_t index = image.indices[static_cast<size_t>(y) * image.width + x];
        // Without a transparent index this compares against -1, which no 8-bit index equals.
        if (index == image.transparentIndex) {
          continue;
        }
        Rgba colour{0, 0, 0, 255};
        if (index < paletteEntries) {
          Rgb c = index < palette.size() ? palette[index] : Rgb{};
          colour = Rgba{c.r, c.g, c.b, 255};
        }
        canvas[static_cast<size_t>(sy) * w + sx] = colour;
      }
    }
    // The frame is stored before disposal, which only affects what the next image is drawn on.
    frames.push_back(canvas);
    if (image.disposal == 2 || image.disposal == 3) {
      for (int y = image.top; y < std::min<int>(h, image.top + image.height); ++y) {
        for (int x = image.left; x < std::min<int>(w, image.left + image.width); ++x) {
          size_t p = static_cast<size_t>(y) * w + x;
          canvas[p] = image.disposal == 2 ? Rgba{} : before[p];
        }
      }
    }
  }
  return frames;
}

}  // namespace kestrum::test
