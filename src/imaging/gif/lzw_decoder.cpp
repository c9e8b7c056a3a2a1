// GIF's LZW: codes read least significant bit first, the code size growing by one bit when the
// next free entry reaches its limit, up to 12 bits.
#include "gif/lzw_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrum {

void LzwDecoder::start(const uint8_t* bytes, size_t size, size_t dataOffset, int minCodeSize) {
  m_bytes = bytes;
  m_size = size;
  m_pos = dataOffset;
  m_blockRemaining = 0;
  m_dataEnded = false;
  m_bitBuffer = 0;
  m_bitCount = 0;
  m_status = LzwStatus::Running;
  // Sizes 1 to 11 leave room in the 12-bit table for at least the clear and end codes plus
  // one entry; the format names 2 to 8, but encoders of 1-bit images write 1 and some write
  // up to 11 for no reason, and browsers accept them. Outside that the data is unreadable.
  if (minCodeSize < 1 || minCodeSize > 11) {
    m_status = LzwStatus::BadCodeSize;
    return;
  }
  m_minCodeSize = static_cast<unsigned>(minCodeSize);
  m_clearCode = 1u << m_minCodeSize;
  for (unsigned i = 0; i < m_clearCode; ++i) {
    m_prefix[i] = 0;
    m_length[i] = 1;
    const uint16_t index = static_cast<uint16_t>(i < 256 ? i : kBeyondColourTable);
    m_suffix[i] = index;
    m_first[i] = index;
  }
  // The clear and end codes name no string; give them length 0 so that a stray lookup is
  // harmless.
  m_length[m_clearCode] = 0;
  m_length[m_clearCode + 1] = 0;
  resetTable();
}

void LzwDecoder::resetTable() {
  m_codeSize = m_minCodeSize + 1;
  m_nextCode = m_clearCode + 2;
  m_previous = -1;
}

bool LzwDecoder::readCode(unsigned* code) {
  while (m_bitCount < m_codeSize) {
    if (m_blockRemaining == 0) {
      if (m_dataEnded || m_pos >= m_size) {
        m_dataEnded = true;
        return false;
      }
      m_blockRemaining = m_bytes[m_pos++];
      if (m_blockRemaining == 0) {
        m_dataEnded = true;
        return false;
      }
    }
    if (m_pos >= m_size) {
      m_dataEnded = true;
      return false;
    }
    m_bitBuffer |= static_cast<uint64_t>(m_bytes[m_pos++]) << m_bitCount;
    m_bitCount += 8;
    --m_blockRemaining;
  }
  *code = static_cast<unsigned>(m_bitBuffer & ((1u << m_codeSize) - 1));
  m_bitBuffer >>= m_codeSize;
  m_bitCount -= m_codeSize;
  return true;
}

int LzwDecoder::nextString() {
  if (m_status != LzwStatus::Running) {
    return -1;
  }
  for (;;) {
    unsigned code = 0;
    if (!readCode(&code)) {
      // Data that stops without an end code is common (and some encoders never write one):
      // what was decoded stands.
      m_status = LzwStatus::EndOfData;
      return -1;
    }
    if (code == m_clearCode) {
      resetTable();
      continue;
    }
    if (code == m_clearCode + 1) {
      m_status = LzwStatus::Complete;
      return -1;
    }
    if (m_previous < 0) {
      // The first code after a clear must be a literal; the table holds nothing else yet.
      // The first code of the stream need not be a clear: the table starts cleared.
      if (code >= m_clearCode) {
        m_status = LzwStatus::BadCode;
        return -1;
      }
      m_previous = static_cast<int>(code);
      return static_cast<int>(code);
    }
    uint16_t firstOfNew = 0;
    if (code < m_nextCode) {
      firstOfNew = m_first[code];
    } else if (code == m_nextCode) {
      firstOfNew = m_first[m_previous];  // the string being defined by this very code
    } else {
      // A code beyond the next free entry names nothing: the rest of the image is lost.
      m_status = LzwStatus::BadCode;
      return -1;
    }
    // A full table takes no new entries until the next clear code ("deferred clear"); the
    // encoder may keep using the entries it has, and browsers accept that.
    if (m_nextCode < kMaxCodes) {
      unsigned entry = m_nextCode++;
      m_prefix[entry] = static_cast<uint16_t>(m_previous);
      m_suffix[entry] = firstOfNew;
      m_first[entry] = m_first[m_previous];
      m_length[entry] = static_cast<uint16_t>(m_length[m_previous] + 1);
      if (m_nextCode == (1u << m_codeSize) && m_codeSize < 12) {
        ++m_codeSize;
      }
    }
    m_previous = static_cast<int>(code);
    return static_cast<int>(code);
  }
}

void LzwDecoder::expand(int entry, uint16_t* out) const {
  size_t length = m_length[entry];
  unsigned code = static_cast<unsigned>(entry);
  for (size_t i = length; i-- > 0;) {
    out[i] = m_suffix[code];
    code = m_prefix[code];
  }
}

void LzwDecoder::expand(int entry, uint8_t* out) const {
  size_t length = m_length[entry];
  unsigned code = static_cast<unsigned>(entry);
  for (size_t i = length; i-- > 0;) {
    out[i] = static_cast<uint8_t>(m_suffix[code]);
    code = m_prefix[code];
  }
}

size_t LzwDecoder::decodeInto(std::vector<uint8_t>& out, size_t count) {
  size_t done = 0;
  size_t previousAt = 0;  // where the string before was written
  while (done < count) {
    const unsigned nextCode = m_nextCode;
    const int entry = nextString();
    if (entry < 0)
      break;
    // The code nextString added, if any: the string before and this string's first pixel.
    if (m_nextCode == nextCode + 1)
      m_writtenAt[nextCode] = static_cast<uint32_t>(previousAt);
    const size_t length = std::min<size_t>(m_length[entry], count - done);
    if (out.size() < done + length + kDecodeSlack)
      out.resize(std::min(count, std::max(done + length, 2 * out.size())) + kDecodeSlack);
    if (static_cast<unsigned>(entry) < m_clearCode) {
      out[done] = static_cast<uint8_t>(entry);
    } else {
      const uint8_t* from = out.data() + m_writtenAt[entry];
      uint8_t* to = out.data() + done;
      if (length <= kDecodeSlack && static_cast<size_t>(to - from) >= length) {
        // Most strings are short: copied as a whole block, read before it is written, into
        // the slack past them (which the next strings overwrite), instead of a call that sizes
        // the copy.
        uint8_t block[kDecodeSlack];
        std::memcpy(block, from, kDecodeSlack);
        std::memcpy(to, block, kDecodeSlack);
      } else if (static_cast<size_t>(to - from) >= length) {
        std::memcpy(to, from, length);
      } else {
        // The string being defined by this very code: it overlaps its own copy by a pixel,
        // which the copy has written by the time it reads it.
        for (size_t i = 0; i < length; ++i)
          to[i] = from[i];
      }
    }
    previousAt = done;
    done += length;
  }
  return done;
}

bool lzwDecodeImage(const uint8_t* blocks,
                    size_t size,
                    int minCodeSize,
                    size_t count,
                    std::vector<uint8_t>& indices) {
  if (minCodeSize > 8)
    return false;  // indices above 255 fit no byte, and no colour table
  // Its tables are written before they are read: left uninitialised, not cleared (32 KiB a
  // call, for every frame the optimiser's passes read back).
  auto decoder = std::make_unique_for_overwrite<LzwDecoder>();
  decoder->start(blocks, size, 0, minCodeSize);
  indices.assign(count, 0);
  size_t done = 0;
  for (int entry; (entry = decoder->nextString()) >= 0;) {
    const size_t length = decoder->stringLength(entry);
    if (length > count - done)
      return false;
    decoder->expand(entry, indices.data() + done);
    done += length;
  }
  return done == count && decoder->status() == LzwStatus::Complete;
}

bool lzwRenameIndices(std::vector<uint8_t>& blocks,
                      int minCodeSize,
                      const std::array<uint8_t, 256>& rename) {
  if (minCodeSize < 2 || minCodeSize > 8)
    return false;
  const uint32_t clearCode = 1u << minCodeSize;
  // The code stream without its sub-block lengths; the same bytes go back where they were.
  std::vector<uint8_t> raw;
  raw.reserve(blocks.size());
  for (size_t at = 0; at < blocks.size() && blocks[at] != 0; at += size_t{blocks[at]} + 1) {
    if (at + blocks[at] >= blocks.size())
      return false;
    raw.insert(raw.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at) + 1,
               blocks.begin() + static_cast<std::ptrdiff_t>(at) + 1 + blocks[at]);
  }
  // The code widths follow the table as the decoder builds it; a literal's new value takes its
  // old value's bits. A code of at most 12 bits lies within three bytes.
  raw.insert(raw.end(), 2, 0);
  const size_t totalBits = (raw.size() - 2) * 8;
  auto bytesAt = [&](size_t bit) {
    const size_t i = bit / 8;
    return static_cast<uint32_t>(raw[i]) | static_cast<uint32_t>(raw[i + 1]) << 8 |
           static_cast<uint32_t>(raw[i + 2]) << 16;
  };
  unsigned width = static_cast<unsigned>(minCodeSize) + 1;
  uint32_t nextCode = clearCode + 2;
  bool afterClear = true;
  for (size_t bit = 0;;) {
    if (bit + width > totalBits)
      return false;
    const size_t at = bit;
    const uint32_t mask = (1u << width) - 1;
    const uint32_t code = (bytesAt(at) >> (at % 8)) & mask;
    bit += width;
    if (code == clearCode) {
      width = static_cast<unsigned>(minCodeSize) + 1;
      nextCode = clearCode + 2;
      afterClear = true;
      continue;
    }
    if (code == clearCode + 1)
      break;
    if (code < clearCode) {
      const uint32_t renamed = rename[code];
      if (renamed >= clearCode)
        return false;
      const uint32_t bytes = (bytesAt(at) & ~(mask << (at % 8))) | renamed << (at % 8);
      raw[at / 8] = static_cast<uint8_t>(bytes);
      raw[at / 8 + 1] = static_cast<uint8_t>(bytes >> 8);
      raw[at / 8 + 2] = static_cast<uint8_t>(bytes >> 16);
    } else if (code > nextCode || (code == nextCode && afterClear)) {
      return false;
    }
    if (!afterClear && nextCode < LzwDecoder::kMaxCodes) {
      ++nextCode;
      if (nextCode == (1u << width) && width < 12)
        ++width;
    }
    afterClear = false;
  }
  size_t from = 0;
  for (size_t at = 0; at < blocks.size() && blocks[at] != 0; at += size_t{blocks[at]} + 1) {
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), blocks[at],
                blocks.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    from += blocks[at];
  }
  return true;
}

}  // namespace kestrum
