// Writes the blocks of an optimised file. Colour tables are padded with black to a power of two.
#include "encode/optimized_writer.h"

#include <cstring>

namespace kestrum {

namespace {

class Block {
 public:
  Block& u8(unsigned value) {
    m_bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Block& u16(unsigned value) { return u8(value & 0xFF).u8((value >> 8) & 0xFF); }
  Block& text(const char* s) {
    m_bytes.insert(m_bytes.end(), s, s + std::strlen(s));
    return *this;
  }
  Block& table(const std::vector<Rgb>& colours, int bits) {
    const size_t entries = size_t{1} << bits;
    for (size_t i = 0; i < entries; ++i) {
      const Rgb c = i < colours.size() ? colours[i] : Rgb{};
      u8(c.r).u8(c.g).u8(c.b);
    }
    return *this;
  }
  void to(const WriteBytes& write) {
    write(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace

int colorTableBits(size_t count) {
  int bits = 1;
  while ((size_t{1} << bits) < count)
    ++bits;
  return bits;
}

void writeOptimizedHead(int widthPx,
                        int heightPx,
                        const std::vector<Rgb>& globalTable,
                        const WriteBytes& write) {
  Block block;
  block.text("GIF89a").u16(static_cast<unsigned>(widthPx)).u16(static_cast<unsigned>(heightPx));
  if (globalTable.empty()) {
    block.u8(0x70).u8(0).u8(0);
  } else {
    const int bits = colorTableBits(globalTable.size());
    block.u8(0xF0u | static_cast<unsigned>(bits - 1)).u8(0).u8(0).table(globalTable, bits);
  }
  block.u8(0x21).u8(0xFF).u8(0x0B).text("NETSCAPE2.0").u8(0x03).u8(0x01).u16(0).u8(0x00);
  block.to(write);
}

void writeOptimizedFrame(const OptimizedFrame& frame, const WriteBytes& write) {
  Block block;
  const bool transparent = frame.transparentIndex >= 0;
  // Every image gets a control block (a decoder may carry the disposal of the image before on
  // to one without), and "leave in place" is said as 1, never as 0 ("unspecified", which a
  // decoder may read as "keep the disposal of the image before"). See docs/cli.md.
  const unsigned disposal = frame.disposal == 0 ? 1u : static_cast<unsigned>(frame.disposal);
  block.u8(0x21).u8(0xF9).u8(0x04);
  block.u8((disposal << 2) | (transparent ? 1u : 0u));
  block.u16(frame.delayCs).u8(transparent ? static_cast<unsigned>(frame.transparentIndex) : 0);
  block.u8(0x00);
  block.u8(0x2C).u16(static_cast<unsigned>(frame.left)).u16(static_cast<unsigned>(frame.top));
  block.u16(static_cast<unsigned>(frame.widthPx)).u16(static_cast<unsigned>(frame.heightPx));
  if (frame.localTable.empty()) {
    block.u8(0x00);
  } else {
    const int bits = colorTableBits(frame.localTable.size());
    block.u8(0x80u | static_cast<unsigned>(bits - 1)).table(frame.localTable, bits);
  }
  block.u8(static_cast<unsigned>(frame.minCodeSize));
  block.to(write);
  write(frame.coded.data(), frame.coded.size());
}

void writeOptimizedTrailer(const WriteBytes& write) {
  const uint8_t trailer = 0x3B;
  write(&trailer, 1);
}

}  // namespace kestrum
