// GifBlockWriter. Every block but the coded data is small and of bounded size, so it is
// gathered in a fixed buffer and handed on in one piece: no allocation per frame, and nothing
// can run past the buffer (u8 checks the bound).
#include "encode/gif_blocks.h"

#include <array>
#include <stdexcept>

namespace kestrum {

namespace {

// Blocks are put together byte by byte in a fixed buffer and passed to a WriteBytes sink. The
// append methods of Block return the object, so fields are chained in file order, and to() hands
// the bytes on and empties the buffer for reuse. GifBlockWriter remembers nothing but its sink, so
// the caller keeps the order: header first, a frame's extension blocks before its image, trailer
// last.
class Block {
 public:
  // The largest block: an image descriptor with a table of 256 entries and the code size.
  static constexpr size_t kMaxBytes = 10 + 3 * 256 + 1;

  Block& u8(unsigned value) {
    if (m_size == kMaxBytes)
      throw std::logic_error("GIF block larger than its bound");
    m_bytes[m_size++] = static_cast<uint8_t>(value);
    return *this;
  }
  // The low byte goes first: 300 (0x012C) is written as 2C 01. Bits above the sixteenth are
  // dropped.
  Block& u16(unsigned value) { return u8(value & 0xFF).u8((value >> 8) & 0xFF); }
  Block& text(const char* s) {
    for (; *s != '\0'; ++s)
      u8(static_cast<unsigned char>(*s));
    return *this;
  }
  // 2^bits entries: the colours given, then black.
  Block& table(const Rgb* colours, size_t count, int bits) {
    const size_t entries = size_t{1} << bits;
    for (size_t i = 0; i < entries; ++i) {
      const Rgb c = i < count ? colours[i] : Rgb{};
      u8(c.r).u8(c.g).u8(c.b);
    }
    return *this;
  }
  void to(const WriteBytes& write) {
    write(m_bytes.data(), m_size);
    m_size = 0;
  }

 private:
  // Left uninitialised on purpose of use: to() passes on only the first m_size bytes, each of
  // which u8 has stored.
  std::array<uint8_t, kMaxBytes> m_bytes;
  size_t m_size = 0;
};

}  // namespace

// Counts 0 to 2 give 1, 3 gives 2, 5 gives 3 and 256 gives 8.
int colorTableBits(size_t count) {
  int bits = 1;
  while ((size_t{1} << bits) < count)
    ++bits;
  return bits;
}

void GifBlockWriter::header(bool gif89a,
                            int screenWidthPx,
                            int screenHeightPx,
                            const Rgb* globalTable,
                            size_t colours,
                            unsigned sizeFieldWithoutTable) {
  Block block;
  block.text(gif89a ? "GIF89a" : "GIF87a");
  block.u16(static_cast<unsigned>(screenWidthPx)).u16(static_cast<unsigned>(screenHeightPx));
  if (colours == 0) {
    // 0x70 leaves the top bit clear, which tells a reader that no global table follows.
    block.u8(0x70u | (sizeFieldWithoutTable & 7u)).u8(0).u8(0);
    block.to(m_write);
    return;
  }
  const int bits = colorTableBits(colours);
  // The size field holds bits - 1: 5 colours give 3 bits, the byte 0xF2 and a table of 8 entries.
  block.u8(0xF0u | static_cast<unsigned>(bits - 1)).u8(0).u8(0);
  // The buffer must be emptied before the table: these 13 bytes and 768 of a full table make 781,
  // above the 779 of kMaxBytes, and u8 would throw.
  block.to(m_write);
  block.table(globalTable, colours, bits).to(m_write);
}

void GifBlockWriter::loopBlock(uint16_t loops) {
  Block block;
  block.u8(0x21).u8(0xFF).u8(0x0B).text("NETSCAPE2.0");
  block.u8(0x03).u8(0x01).u16(loops).u8(0x00);
  block.to(m_write);
}

void GifBlockWriter::graphicControl(int disposal, uint16_t delayCs, int transparentIndex) {
  const bool transparent = transparentIndex >= 0;
  Block block;
  block.u8(0x21).u8(0xF9).u8(0x04);
  // Disposal starts at bit 2 and the transparent flag is bit 0: disposal 1 with transparency gives
  // 5.
  block.u8(static_cast<unsigned>(disposal & 7) << 2 | (transparent ? 1u : 0u));
  block.u16(delayCs).u8(transparent ? static_cast<unsigned>(transparentIndex) : 0).u8(0x00);
  block.to(m_write);
}

void GifBlockWriter::image(int left,
                           int top,
                           int widthPx,
                           int heightPx,
                           const Rgb* localTable,
                           size_t colours,
                           int tableBits,
                           int minCodeSize,
                           const uint8_t* coded,
                           size_t codedBytes) {
  Block block;
  block.u8(0x2C).u16(static_cast<unsigned>(left)).u16(static_cast<unsigned>(top));
  block.u16(static_cast<unsigned>(widthPx)).u16(static_cast<unsigned>(heightPx));
  // The top bit announces a local table and the low three bits hold tableBits - 1, so 256 entries
  // give 0x87.
  if (tableBits == 0)
    block.u8(0x00);
  else
    block.u8(0x80u | static_cast<unsigned>(tableBits - 1)).table(localTable, colours, tableBits);
  block.u8(static_cast<unsigned>(minCodeSize));
  block.to(m_write);
  // The coded data has no fixed bound, so it goes straight to the sink, after the descriptor has
  // been handed on.
  m_write(coded, codedBytes);
}

void GifBlockWriter::trailer() {
  const uint8_t trailer = 0x3B;
  m_write(&trailer, 1);
}

}  // namespace kestrum
