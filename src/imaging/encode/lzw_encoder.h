// The variable-length-code LZW of GIF89a: the coder the writer uses for every frame. Coded
// frames are read back with the reader's decoder (gif/lzw_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrum {

// The state of a coding where its table first filled (4096 codes), kept where asked for:
// lzwEncodeKeepingFullTable can go on from there instead of coding the pixels before again.
struct LzwFillPoint {
  LzwFillPoint();
  ~LzwFillPoint();
  LzwFillPoint(LzwFillPoint&&) noexcept;
  LzwFillPoint& operator=(LzwFillPoint&&) noexcept;

  struct State;
  std::unique_ptr<State> state;  // none where the table did not fill
};

// Codes `count` indices, each below 2^minCodeSize (2..8), and appends the data sub-blocks
// (length byte + up to 255 bytes each) and the block terminator 0x00 to `out`. The code stream
// starts with Clear, emits Clear where code 4095 would be assigned, and ends with End of
// Information. Thread-safe. Returns whether the table filled up; where it did and `fill` is
// given, the coder's state at that point goes there.
bool lzwEncode(const uint8_t* indices,
               size_t count,
               int minCodeSize,
               std::vector<uint8_t>& out,
               LzwFillPoint* fill = nullptr);

// Codes as lzwEncode, but where the table fills keeps it to the end instead of starting a new
// one: no Clear after the first, no new codes ("deferred clear", which GIF decoders read as a
// table that takes no more entries). Appends the data only where it comes to fewer than
// `limitBytes` bytes, and returns whether it did: a coding that cannot come in under the limit
// is given up soon after it reaches it. `from`, a fill point of lzwEncode's coding of the same
// indices, spares coding again what comes before it.
bool lzwEncodeKeepingFullTable(const uint8_t* indices,
                               size_t count,
                               int minCodeSize,
                               std::vector<uint8_t>& out,
                               size_t limitBytes = SIZE_MAX,
                               const LzwFillPoint* from = nullptr);

// Codes as lzwEncode (or, with keepFullTable, as lzwEncodeKeepingFullTable without a limit),
// but parses flexibly: at each string it looks one string ahead and takes, of the longest
// string the dictionary holds at that pixel and the three shorter ones, the one that covers the
// most pixels together with the longest string after it. Every GIF decoder reads it: the
// dictionary grows by the string coded plus the next pixel, as the decoder's does, even where
// that string is there already (it then takes a code that is never used). Some times slower
// than the usual coding, and on dithered frames 1-3 % shorter. Thread-safe.
void lzwEncodeFlexible(const uint8_t* indices,
                       size_t count,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       bool keepFullTable = false);

// Replaces `coded`, the usual coding of the indices (lzwEncode, whose fill point went to
// `fill` where its table filled), by the shortest of: it, the coding that keeps the full table
// (where the table filled) and, with `flexible`, the flexible coding in the way of the two that
// was shorter (tried where the frame takes at least a bit a pixel). Returns its size.
size_t lzwEncodeShortest(const uint8_t* indices,
                         size_t count,
                         int minCodeSize,
                         std::vector<uint8_t>& coded,
                         const LzwFillPoint* fill,
                         bool flexible);

// The coder keeps a work buffer per thread that grows to the largest frame coded on it; this
// gives the calling thread's back (a thread's own goes when it ends).
void lzwReleaseThreadBuffers();

}  // namespace kestrum
