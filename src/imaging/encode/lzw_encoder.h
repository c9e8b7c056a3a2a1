// The variable-length-code LZW of GIF89a: the coder the writer uses for every frame. Coded
// frames are read back with the reader's decoder (gif/lzw_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrum {

// The states of a coding where its table filled (4096 codes), kept where asked for:
// lzwEncodeKeepingFullTable can go on from one of them instead of coding the pixels before
// again.
struct LzwFillPoint {
  LzwFillPoint();
  ~LzwFillPoint();
  LzwFillPoint(LzwFillPoint&&) noexcept;
  LzwFillPoint& operator=(LzwFillPoint&&) noexcept;

  struct State;
  std::unique_ptr<State> state;  // where it first filled; none where the table did not fill
  // Where it last filled with fewer pixels left than the table then held had taken (a new
  // table would likely not fill again before the end), where that is a later fill than the
  // first: keeping the table from there spares the new table's short strings at the end.
  std::unique_ptr<State> last;
};

// How many codes a coding codes with a full table before it starts a new one with a Clear code:
// none (the usual coding), a number, or every code to the end.
inline constexpr size_t kLzwClearAtFill = 0;
inline constexpr size_t kLzwKeepFullTable = SIZE_MAX;

// Which fill point a coding that keeps the full table goes on from.
enum class LzwKeepFrom : uint8_t { kFirstFill, kLastFill };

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
// indices, spares coding again what comes before it. With kLastFill it goes on from
// `from->last`: the usual coding up to that fill (its Clear codes included), the table kept
// from there; it returns false where there is no such fill point.
bool lzwEncodeKeepingFullTable(const uint8_t* indices,
                               size_t count,
                               int minCodeSize,
                               std::vector<uint8_t>& out,
                               size_t limitBytes = SIZE_MAX,
                               const LzwFillPoint* from = nullptr,
                               LzwKeepFrom keepFrom = LzwKeepFrom::kFirstFill);

// Codes as lzwEncode (or, with kLzwKeepFullTable or a number of codes as `fullTableCodes`, as
// lzwEncodeKeepingFullTable or lzwEncodeClearingAfterFull without a limit), but parses
// flexibly: at each string it looks one string ahead and takes, of the longest string the
// dictionary holds at that pixel and the three shorter ones, the one that covers the most pixels
// together with the longest string after it. Every GIF decoder reads it: the dictionary grows by
// the string coded plus the next pixel, as the decoder's does, even where that string is there
// already (it then takes a code that is never used). Some times slower than the usual coding,
// and on dithered frames 1-3 % shorter. Thread-safe.
void lzwEncodeFlexible(const uint8_t* indices,
                       size_t count,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       size_t fullTableCodes = kLzwClearAtFill);

// Replaces `coded`, the usual coding of the indices (lzwEncode, whose fill points went to
// `fill` where its table filled), by the shortest of: it, the codings that keep the full table
// from the first fill and from the last (where the table filled) and, with `flexible`, the
// flexible coding in the way of the usual coding or of keeping from the first fill, whichever
// was shorter (tried where the frame takes at least a bit a pixel). Returns its size.
size_t lzwEncodeShortest(const uint8_t* indices,
                         size_t count,
                         int minCodeSize,
                         std::vector<uint8_t>& coded,
                         const LzwFillPoint* fill,
                         bool flexible);

// Codes as lzwEncodeKeepingFullTable, but starts a new table with a Clear code at pixel
// `clearAt` (where 0 < clearAt < count - 1; elsewhere there is none), kept full to the end in its
// turn. Appends the data only where it comes to fewer than `limitBytes` bytes, and returns
// whether it did. `fill`, where given, holds the fill points of lzwEncode's coding of the same
// indices: a Clear past the first fill goes on from there instead of coding the pixels before
// it again.
bool lzwEncodeClearingAt(const uint8_t* indices,
                         size_t count,
                         int minCodeSize,
                         size_t clearAt,
                         std::vector<uint8_t>& out,
                         size_t limitBytes = SIZE_MAX,
                         const LzwFillPoint* fill = nullptr);

// Codes as lzwEncodeKeepingFullTable, but keeps each full table for `fullTableCodes` codes
// (at least 1), then starts a new one with a Clear code, which fills and is kept in its turn.
// Where the pixels keep their character, a table that has just filled still codes them well,
// while a new one starts again from single pixels. `limitBytes` and `fill` as there.
bool lzwEncodeClearingAfterFull(const uint8_t* indices,
                                size_t count,
                                int minCodeSize,
                                size_t fullTableCodes,
                                std::vector<uint8_t>& out,
                                size_t limitBytes = SIZE_MAX,
                                const LzwFillPoint* fill = nullptr);

// Replaces `coded`, a coding of the indices, by the shortest of it and lzwEncodeClearingAt's
// codings with the Clear at `points` pixels spread evenly over them (`fill` as there). Where the
// pixels change character partway, a table that learnt the first part codes the rest worse than
// a new one would; and a new table starts again at the narrowest codes. Returns whether one was
// shorter. Thread-safe.
bool lzwEncodeClearingWhereShorter(const uint8_t* indices,
                                   size_t count,
                                   int minCodeSize,
                                   const LzwFillPoint* fill,
                                   size_t points,
                                   std::vector<uint8_t>& coded);

// The coder keeps a work buffer per thread that grows to the largest frame coded on it; this
// gives the calling thread's back (a thread's own goes when it ends).
void lzwReleaseThreadBuffers();

}  // namespace kestrum
