// The LZW coder with a choice per pixel. The dictionary is an open-addressing table keyed by
// (prefix code, pixel); it is small, so emptying it at each Clear costs little.
#include "encode/lzw_choice_encoder.h"

#include <array>
#include <cstring>

namespace kestrum {

namespace {

constexpr uint32_t kMaxCode = 4095;
constexpr unsigned kHashBits = 13;
constexpr uint32_t kSlots = 1u << kHashBits;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

class Dictionary {
 public:
  void clear() { m_keys.fill(kEmpty); }

  // The code of (prefix, pixel), or -1.
  int find(uint32_t prefix, uint32_t pixel) const {
    const uint32_t key = prefix << 8 | pixel;
    for (uint32_t slot = slotOf(key);; slot = (slot + 1) & (kSlots - 1)) {
      if (m_keys[slot] == key)
        return m_codes[slot];
      if (m_keys[slot] == kEmpty)
        return -1;
    }
  }

  void add(uint32_t prefix, uint32_t pixel, uint32_t code) {
    const uint32_t key = prefix << 8 | pixel;
    uint32_t slot = slotOf(key);
    while (m_keys[slot] != kEmpty)
      slot = (slot + 1) & (kSlots - 1);
    m_keys[slot] = key;
    m_codes[slot] = static_cast<uint16_t>(code);
  }

 private:
  static uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }
  std::array<uint32_t, kSlots> m_keys;
  std::array<uint16_t, kSlots> m_codes;
};

// Codes least significant bit first into sub-blocks of 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : m_out(out) {}
  void put(uint32_t code, unsigned bits) {
    m_acc |= static_cast<uint64_t>(code) << m_bits;
    m_bits += bits;
    while (m_bits >= 8) {
      byte(static_cast<uint8_t>(m_acc));
      m_acc >>= 8;
      m_bits -= 8;
    }
  }
  void finish() {
    if (m_bits > 0)
      byte(static_cast<uint8_t>(m_acc));
    if (m_blockLength > 0)
      flushBlock();
    m_out.push_back(0);
  }

 private:
  void byte(uint8_t value) {
    m_block[m_blockLength++] = value;
    if (m_blockLength == 255)
      flushBlock();
  }
  void flushBlock() {
    m_out.push_back(static_cast<uint8_t>(m_blockLength));
    m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + m_blockLength);
    m_blockLength = 0;
  }

  std::vector<uint8_t>& m_out;
  uint64_t m_acc = 0;
  unsigned m_bits = 0;
  std::array<uint8_t, 255> m_block{};
  size_t m_blockLength = 0;
};

}  // namespace

void lzwEncodeWithChoice(const uint8_t* indices,
                         const uint8_t* free,
                         uint8_t alternative,
                         size_t count,
                         int minCodeSize,
                         std::vector<uint8_t>& out) {
  const unsigned minBits = static_cast<unsigned>(minCodeSize);
  const uint32_t clearCode = 1u << minBits;
  const uint32_t endCode = clearCode + 1;
  thread_local Dictionary dictionary;
  dictionary.clear();
  CodeWriter writer(out);

  unsigned bits = minBits + 1;
  uint32_t nextCode = endCode + 1;
  uint32_t widthLimit = 1u << bits;
  // The width grows once a code has been assigned that needs it, one code later than the
  // assignment, as the decoder sees it.
  auto put = [&](uint32_t code) {
    writer.put(code, bits);
    if (nextCode >= widthLimit && bits < 12) {
      ++bits;
      widthLimit = 1u << bits;
    }
  };

  put(clearCode);
  if (count > 0) {
    uint32_t last = free[0] ? alternative : indices[0];
    uint32_t prefix = last;
    for (size_t i = 1; i < count; ++i) {
      const uint32_t own = indices[i];
      // Where both values extend the string, the one the pixel before took keeps a run going.
      uint32_t chosen = free[i] && last == alternative ? alternative : own;
      int code = dictionary.find(prefix, chosen);
      if (code < 0 && free[i]) {
        chosen = chosen == own ? alternative : own;
        code = dictionary.find(prefix, chosen);
      }
      if (code >= 0) {
        prefix = static_cast<uint32_t>(code);
        last = chosen;
        continue;
      }
      put(prefix);
      // A new string: keep the run of the pixel before where the choice allows.
      chosen = !free[i] || last == own ? own : alternative;
      if (nextCode >= kMaxCode) {
        put(clearCode);
        dictionary.clear();
        nextCode = endCode + 1;
        bits = minBits + 1;
        widthLimit = 1u << bits;
      } else {
        dictionary.add(prefix, chosen, nextCode++);
      }
      prefix = chosen;
      last = chosen;
    }
    put(prefix);
  }
  put(endCode);
  writer.finish();
}

}  // namespace kestrum
