// GIF's LZW: codes read least significant bit first, the code size growing by one bit when the
// next free entry reaches its limit, up to 12 bits.
#include "gif/lzw_decoder.h"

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

}  // namespace kestrum
