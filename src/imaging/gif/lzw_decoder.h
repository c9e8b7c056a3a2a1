// LzwDecoder: the variable-length-code LZW of GIF image data, read from the chain of data
// sub-blocks that follows an image descriptor. It hands out one code's string at a time so
// that the caller can skip strings that land outside the screen without expanding them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrum {

enum class LzwStatus {
  Running,      // more strings may follow
  Complete,     // an end-of-information code
  EndOfData,    // the sub-blocks (or the file) ended first
  BadCode,      // a code that names no string yet
  BadCodeSize,  // a minimum code size outside 1..11
};

class LzwDecoder {
 public:
  static constexpr int kMaxCodes = 4096;
  // Minimum code sizes 9 to 11 have literal codes above 255, which no colour table reaches:
  // they all come out as this one index, which the drawing gives its own colour.
  static constexpr uint16_t kBeyondColourTable = 256;

  // `dataOffset` is the position of the first sub-block's length byte in `bytes`.
  void start(const uint8_t* bytes, size_t size, size_t dataOffset, int minCodeSize);

  // Reads codes up to the next string. Returns its table entry, or -1 when decoding is over
  // (see status()). Clear codes are consumed here.
  int nextString();
  size_t stringLength(int entry) const { return m_length[entry]; }
  // Writes the string of `entry` into out[0 .. stringLength(entry)).
  void expand(int entry, uint16_t* out) const;
  // The same into bytes, for minimum code sizes up to 8, whose indices all fit one.
  void expand(int entry, uint8_t* out) const;
  // The last index of the string of `entry` lies at out[-k] for k = 0, 1, ...: the chain is
  // walked from the end, which lets a caller write pixels straight into place.
  uint16_t prefix(int entry) const { return m_prefix[entry]; }
  uint16_t suffix(int entry) const { return m_suffix[entry]; }

  // Decodes the strings from here on into out[0 .. count) (cut at count) and returns how many
  // indices that gave, for minimum code sizes up to 8. Each string is copied from where it was
  // written before instead of walked code by code: a new code's string is the string before it
  // and one pixel more, so it lies where that one was written. `out` grows as the strings come
  // (never past count and kDecodeSlack bytes), so that data declaring a huge image but holding
  // little costs little; what lies past the indices decoded is undefined.
  static constexpr size_t kDecodeSlack = 16;
  size_t decodeInto(std::vector<uint8_t>& out, size_t count);

  LzwStatus status() const { return m_status; }

 private:
  bool readCode(unsigned* code);
  void resetTable();

  const uint8_t* m_bytes = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;             // next byte to read
  size_t m_blockRemaining = 0;  // bytes left in the current sub-block
  bool m_dataEnded = false;
  uint64_t m_bitBuffer = 0;
  unsigned m_bitCount = 0;

  unsigned m_minCodeSize = 0;
  unsigned m_clearCode = 0;
  unsigned m_codeSize = 0;
  unsigned m_nextCode = 0;
  int m_previous = -1;
  LzwStatus m_status = LzwStatus::Running;

  uint16_t m_prefix[kMaxCodes];
  uint16_t m_length[kMaxCodes];
  uint16_t m_suffix[kMaxCodes];
  uint16_t m_first[kMaxCodes];
  uint32_t m_writtenAt[kMaxCodes];  // where decodeInto wrote each code's string
};

// Decodes one whole image's data sub-blocks (from the first length byte) into exactly `count`
// indices. Strict, for checking coded frames such as the writer keeps: false unless the data
// holds exactly `count` pixels followed by an end-of-information code.
bool lzwDecodeImage(const uint8_t* blocks,
                    size_t size,
                    int minCodeSize,
                    size_t count,
                    std::vector<uint8_t>& indices);

// Gives every pixel of an image's data sub-blocks (from the first length byte, as
// lzwDecodeImage reads them) the index `rename[index]`, in place: only the codes of single
// pixels change, and every code keeps its width, so the data keeps its size and the coding
// its quality. False, the data left as it was, where it is not a whole code stream of that
// code size ending in an end-of-information code, or where a new index needs a wider code.
bool lzwRenameIndices(std::vector<uint8_t>& blocks,
                      int minCodeSize,
                      const std::array<uint8_t, 256>& rename);

}  // namespace kestrum
