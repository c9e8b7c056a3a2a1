// CodedFrameStore. A record: the frame's fields in a fixed little-endian header, its local
// table (three bytes a colour) and its coded data.
#include "optimize/coded_frames.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/exception.h"

namespace kestrum {

namespace {

// left, top, width, height, local colours (u16 each); disposal, code size, clears only (u8);
// delay (u16); transparent index + 1 (u16); coded bytes (u64).
constexpr size_t kHeaderBytes = 5 * 2 + 3 + 2 + 2 + 8;

// Appends the low `bytes` bytes of value, lowest first: put(out, 0x1234, 2) adds 0x34, then 0x12.
// Higher bits are dropped silently, so the width must cover the field's range.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The inverse of put(). It moves `in` past what it read, so successive calls walk the header; the
// caller guarantees the bytes are there.
uint64_t get(const uint8_t*& in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= uint64_t{*in++} << (8 * i);
  return value;
}

}  // namespace

// The order and widths of these fields are the record format: next() and kHeaderBytes must change
// with them.
void CodedFrameStore::append(const OptimizedFrame& frame) {
  m_record.clear();
  put(m_record, static_cast<uint64_t>(frame.left), 2);
  put(m_record, static_cast<uint64_t>(frame.top), 2);
  put(m_record, static_cast<uint64_t>(frame.widthPx), 2);
  put(m_record, static_cast<uint64_t>(frame.heightPx), 2);
  // Counts colours, not bytes. A full table of 256 would not fit one byte.
  put(m_record, frame.localTable.size(), 2);
  put(m_record, static_cast<uint64_t>(frame.disposal), 1);
  put(m_record, static_cast<uint64_t>(frame.minCodeSize), 1);
  put(m_record, frame.clearsOnly ? 1 : 0, 1);
  put(m_record, frame.delayCs, 2);
  // Stored one higher so that -1 (none) becomes 0; index 255 becomes 256, hence two bytes.
  put(m_record, static_cast<uint64_t>(frame.transparentIndex + 1), 2);
  put(m_record, frame.coded.size(), 8);
  for (const Rgb& c : frame.localTable)
    m_record.insert(m_record.end(), {c.r, c.g, c.b});
  m_spill.append(m_record.data(), m_record.size());
  m_spill.append(frame.coded.data(), frame.coded.size());
  ++m_count;
}

void CodedFrameStore::clear() {
  m_spill.reset();
  m_count = 0;
  // A fresh vector lets go of the capacity that append() keeps from record to record.
  m_record = std::vector<uint8_t>();
}

// Records ignore chunk boundaries: with 10 bytes left in the chunk, a 25-byte header takes those,
// refills, then takes 15 more.
void CodedFrameStore::Reader::read(uint8_t* out, size_t size) {
  while (size > 0) {
    if (m_at == m_chunk.size()) {
      // Must precede the resize, while m_chunk still has the old chunk's size; on the first call
      // that is 0.
      m_offset += m_chunk.size();
      const uint64_t left = m_store.m_spill.size() - m_offset;
      if (left == 0)
        throw Exception(ErrorCode::CannotOpen, "The temporary file ends early");
      m_chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, SpillFile::kBufferBytes)));
      m_store.m_spill.read(m_offset, m_chunk.data(), m_chunk.size());
      m_at = 0;
    }
    const size_t part = std::min(size, m_chunk.size() - m_at);
    std::memcpy(out, m_chunk.data() + m_at, part);
    m_at += part;
    out += part;
    size -= part;
  }
}

bool CodedFrameStore::Reader::next(OptimizedFrame& frame) {
  // The frame count ends the reading, so running out of bytes inside a record is an error.
  if (m_frame == m_store.m_count)
    return false;
  std::array<uint8_t, kHeaderBytes> header;
  read(header.data(), header.size());
  const uint8_t* in = header.data();
  frame.left = static_cast<int>(get(in, 2));
  frame.top = static_cast<int>(get(in, 2));
  frame.widthPx = static_cast<int>(get(in, 2));
  frame.heightPx = static_cast<int>(get(in, 2));
  const size_t colours = static_cast<size_t>(get(in, 2));
  frame.disposal = static_cast<int>(get(in, 1));
  frame.minCodeSize = static_cast<int>(get(in, 1));
  frame.clearsOnly = get(in, 1) != 0;
  frame.delayCs = static_cast<uint16_t>(get(in, 2));
  frame.transparentIndex = static_cast<int>(get(in, 2)) - 1;
  const uint64_t codedBytes = get(in, 8);
  // With no local colours this is empty and read() does nothing.
  std::vector<uint8_t> table(3 * colours);
  read(table.data(), table.size());
  frame.localTable.resize(colours);
  for (size_t c = 0; c < colours; ++c)
    frame.localTable[c] = Rgb{table[3 * c], table[3 * c + 1], table[3 * c + 2]};
  frame.coded.resize(static_cast<size_t>(codedBytes));
  read(frame.coded.data(), frame.coded.size());
  ++m_frame;
  return true;
}

}  // namespace kestrum
