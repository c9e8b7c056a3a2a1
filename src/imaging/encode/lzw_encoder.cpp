// GIF LZW coding, the part of saving that touches every pixel. The dictionary is an
// open-addressing hash table whose slot comes from a hash of the string's pixels, extended by
// one step per pixel, instead of from the prefix's code: the next slot is then known without
// waiting for the load that finds the prefix's code, so while strings keep matching the
// lookups of several pixels are in flight at once. A stored entry still names its prefix code
// and pixel, so a match is exact whatever the hash does.
#include "encode/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kestrum {

namespace {

constexpr unsigned kMaxCodeBits = 12;
// Code 4095 is never assigned: where it would be, a Clear code starts a new dictionary.
constexpr uint32_t kFirstUnassignableCode = 4095;

// Dictionary: up to 2^15 slots (128 KiB), at most 4093 of them used between two Clear codes. A
// slot holds (prefix code << 8 | pixel) << 12 | code; 0 is empty (no code below 6 is ever
// stored). A string found in a slot other than its first costs a mispredicted branch, so the
// table is kept sparse: measured on dithered frames, 2^14 slots are about 10% slower and 2^13
// slots 20% slower, while 2^16 slots gain about 2%.
constexpr unsigned kHashBits = 15;
constexpr uint32_t kHashSlots = 1u << kHashBits;

// The slots a coding of `count` pixels uses. Each pixel but the first adds at most one string,
// so a frame of fewer than 4,096 pixels gets a table at most half used, and clears only that: a
// few hundred bytes for a tiny frame instead of 128 KiB. Such a frame adds far fewer strings than
// pixels unless it is noise, and a small table stays in the first-level cache. (Kept to a quarter
// used, a 48 x 48 frame cleared twice the bytes for each coding: 8 % more instructions on such a
// file, and a file of 64 x 48 frames of noise was no faster for it.) Every other frame, among
// them all whose table can fill, gets the whole table.
// The slot of a string changes with the size, never its code: a lookup matches the string's
// prefix code and pixel exactly.
constexpr unsigned kMinHashBits = 6;
unsigned hashBitsFor(size_t count) {
  if (count >= kHashSlots / 8)
    return kHashBits;
  const size_t strings = std::max<size_t>(count, 1);
  return std::clamp(static_cast<unsigned>(std::bit_width(strings * 2 - 1)), kMinHashBits,
                    kHashBits);
}

// A string's hash: h(pixel) = mix(pixel), h(string + pixel) = 9 h(string) xor mix(pixel). The
// step is one lea and one xor, the shortest chain from pixel to pixel; the slot takes the top
// bits of the hash times a large odd constant.
constexpr std::array<uint32_t, 256> pixelMix = [] {
  std::array<uint32_t, 256> mix{};
  for (uint32_t p = 0; p < 256; ++p)
    mix[p] = (p + 1) * 0x85EBCA6Bu;
  return mix;
}();

inline void storeLe64(uint8_t* out, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 8);
  } else {
    for (int i = 0; i < 8; ++i)
      out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Packs codes least significant bit first without branches: every code stores the whole
// accumulator and moves on by the bytes completed, so the buffer needs 8 bytes of slack.
class BitPacker {
 public:
  explicit BitPacker(uint8_t* out, uint64_t acc = 0, unsigned bits = 0)
      : m_out(out), m_acc(acc), m_bits(bits) {}

  void put(uint32_t code, unsigned widthBits) {
    m_acc |= static_cast<uint64_t>(code) << m_bits;
    m_bits += widthBits;
    storeLe64(m_out, m_acc);
    m_out += m_bits >> 3;
    m_acc >>= m_bits & ~7u;
    m_bits &= 7;
  }

  size_t bytesWritten(const uint8_t* start) const { return static_cast<size_t>(m_out - start); }
  // The bits not yet a whole byte (fewer than 8).
  uint64_t acc() const { return m_acc; }
  unsigned bits() const { return m_bits; }

  // Flushes the partial bytes (the last one filled up with zero bits); returns the end.
  uint8_t* finish() {
    while (m_bits > 0) {
      *m_out++ = static_cast<uint8_t>(m_acc);
      m_acc >>= 8;
      m_bits = m_bits > 8 ? m_bits - 8 : 0;
    }
    return m_out;
  }

 private:
  uint8_t* m_out;
  uint64_t m_acc;
  unsigned m_bits;
};

}  // namespace

namespace {
// The coders' work memory, per thread, made at a thread's first coding. As thread_local arrays
// they would be set up, their pages touched, for every thread the program starts (the main
// thread before main() too), coding or not: 640 KiB a thread, a few milliseconds of every run.
thread_local std::vector<uint8_t> t_raw;  // the code stream before it is cut into sub-blocks
using HashTable = std::array<uint32_t, kHashSlots>;
thread_local std::unique_ptr<HashTable> t_hashTable;

uint32_t* threadHashTable() {
  if (t_hashTable == nullptr)
    t_hashTable = std::make_unique_for_overwrite<HashTable>();  // each coding clears its part
  return t_hashTable->data();
}
}  // namespace

// The coder where its table filled, at the pixel whose string would have taken code 4095:
// everything done for that pixel up to the choice between a Clear and keeping the table.
struct LzwFillPoint::State {
  struct Coder {
    size_t pixelIndex = 0;
    uint64_t acc = 0;  // the bits after the code stream's whole bytes
    unsigned bits = 0;
    unsigned width = 0;
    uint32_t widthLimit = 0;
    uint32_t slot = 0;  // where the new string goes, and its tag (prefix code and pixel)
    uint32_t tag = 0;
    uint32_t pixel = 0;  // the string it begins: its hash, and the next pixel's mix
    uint32_t pairHash = 0;
    uint32_t pixelMixHere = 0;
  } coder;
  std::vector<uint32_t> table;  // the dictionary without the new string
  std::vector<uint8_t> stream;  // the code stream's whole bytes
};

LzwFillPoint::LzwFillPoint() = default;
LzwFillPoint::~LzwFillPoint() = default;
LzwFillPoint::LzwFillPoint(LzwFillPoint&&) noexcept = default;
LzwFillPoint& LzwFillPoint::operator=(LzwFillPoint&&) noexcept = default;

namespace {

// Keeps the coder's state where its table filled, with the dictionary and the code stream's
// whole bytes, in `into`. Apart from the coder's loop, which it would slow down. Without the
// memory for it, there is no such fill point, and the coding that would go on from it is not
// tried (or, from the first fill, is coded from the start).
[[gnu::noinline, gnu::cold]] void saveFillPoint(std::unique_ptr<LzwFillPoint::State>& into,
                                                const LzwFillPoint::State::Coder& coder,
                                                const uint32_t* table,
                                                uint32_t tableSlots,
                                                const uint8_t* stream,
                                                size_t streamBytes) {
  try {
    if (into == nullptr)
      into = std::make_unique<LzwFillPoint::State>();
    into->coder = coder;
    into->table.assign(table, table + tableSlots);
    into->stream.assign(stream, stream + streamBytes);
  } catch (const std::bad_alloc&) {
    into.reset();
  }
}

// Where the coding of a frame would come to at least `limitBytes` with its sub-block lengths
// and terminator: the code stream has at least `rawBytes` bytes.
bool reachesLimit(size_t rawBytes, size_t limitBytes) {
  return rawBytes + (rawBytes + 254) / 255 + 1 >= limitBytes;
}

// The code stream of the indices, in t_raw; returns its size, or SIZE_MAX once it reaches
// limitBytes (checked every few thousand pixels, so that a coding that cannot win stops early).
// With kKeepFullTable a full table is kept to the end instead of starting a new one, going on
// from `from` where given; and where `clearAt` is a pixel, a new table is started there with a
// Clear (and kept full to the end in its turn). Without it, the states where the table first
// fills and where it last fills with few pixels left go to `fill` (LzwFillPoint), where given.
// With kKeepFullTable and `fullTableCodes` below SIZE_MAX, a full table is kept for that many
// codes, then a Clear starts a new one, which fills and is kept in its turn.
// kWholeTable, for frames that get the whole dictionary, keeps its size a constant in the
// coder's loop (a size in a register costs about 3% more instructions a pixel).
template <bool kKeepFullTable, bool kWholeTable>
size_t codeStream(const uint8_t* indices,
                  size_t count,
                  int minCodeSize,
                  size_t limitBytes,
                  bool& filled,
                  const LzwFillPoint::State* from,
                  LzwFillPoint* fill,
                  size_t clearAt,
                  size_t fullTableCodes) {
  const unsigned minBits = static_cast<unsigned>(minCodeSize);
  const uint32_t clearCode = 1u << minBits;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFreeCode = clearCode + 2;
  const unsigned startWidth = minBits + 1;

  // Every pixel ends at most one code; add the Clear codes, the first Clear and the end.
  const size_t maxCodes = count + count / (kFirstUnassignableCode - firstFreeCode) + 4;
  const size_t maxBytes = maxCodes * kMaxCodeBits / 8 + 16;
  std::vector<uint8_t>& raw = t_raw;
  uint32_t* const table = threadHashTable();
  const unsigned hashBits = kWholeTable ? kHashBits : hashBitsFor(count);
  const unsigned hashShift = 32 - hashBits;
  const uint32_t hashSlots = 1u << hashBits;
  const uint32_t hashMask = hashSlots - 1;
  if (raw.size() < maxBytes)
    raw.resize(maxBytes);

  // Codes are assigned below lastCode; keeping the full table, up to 4095, the last a 12-bit
  // code can name.
  const uint32_t lastCode = kKeepFullTable ? kFirstUnassignableCode + 1 : kFirstUnassignableCode;
  filled = false;
  unsigned width = startWidth;
  uint32_t widthLimit = 1u << width;  // the code width grows when the next free code reaches it
  uint32_t nextCode = firstFreeCode;
  uint32_t prefix = 0;
  uint32_t pixelMixHere = 0;  // of the pixel being coded
  uint32_t lookHash = 0;      // h(current string + that pixel)
  size_t i = 1;               // the next pixel to code
  size_t tableStart = 0;      // the pixel where the table was last started
  size_t fullCodes = 0;       // codes coded since the table last filled (keeping it)
  BitPacker bits(raw.data());
  if (from != nullptr) {
    // The full table goes on from where it filled: the string that filled it takes code 4095.
    // The fill point is of the same pixels, so its table has the size this coding uses.
    std::copy(from->table.begin(), from->table.end(), table);
    std::copy(from->stream.begin(), from->stream.end(), raw.begin());
    bits = BitPacker(raw.data() + from->stream.size(), from->coder.acc, from->coder.bits);
    width = from->coder.width;
    widthLimit = from->coder.widthLimit;
    table[from->coder.slot] = from->coder.tag | kFirstUnassignableCode;
    nextCode = kFirstUnassignableCode + 1;
    filled = true;
    prefix = from->coder.pixel;
    lookHash = from->coder.pairHash;
    pixelMixHere = from->coder.pixelMixHere;
    i = from->coder.pixelIndex + 1;
  } else {
    std::fill_n(table, hashSlots, 0u);
    bits.put(clearCode, width);
    if (count > 0) {
      prefix = indices[0];
      pixelMixHere = pixelMix[indices[count > 1 ? 1 : 0]];
      lookHash = pixelMix[prefix] * 9 ^ pixelMixHere;
    }
  }

  if (count > 0) {
    // Codes one pixel, given the next pixel's mix (any value for the last pixel). Forced inline:
    // called from two places, clang would otherwise keep the coder's state in memory.
    auto codePixel = [&](uint32_t pixel, uint32_t nextMix) __attribute__((always_inline)) {
      // Should this pixel start a new string, the next lookup is the pair it begins. Its hash
      // is made here, before the branch, so the lookup after a mispredicted miss starts at once.
      const uint32_t pairHash = pixelMixHere * 9 ^ nextMix;
      pixelMixHere = nextMix;
      const uint32_t tag = ((prefix << 8) | pixel) << 12;
      uint32_t slot = (lookHash * 0x9E3779B1u) >> hashShift;
      uint32_t entry = table[slot];
      if (entry != 0 && (entry ^ tag) > 0xFFF) [[unlikely]] {
        // Another string holds the slot: probe on to this one or to an empty slot.
        do
          entry = table[slot = (slot + 1) & hashMask];
        while (entry != 0 && (entry ^ tag) > 0xFFF);
      }
      if (entry != 0) {
        prefix = entry & 0xFFF;
        lookHash = lookHash * 9 ^ nextMix;
        return;
      }
      bits.put(prefix, width);
      if (nextCode >= widthLimit && width < kMaxCodeBits) {
        ++width;
        widthLimit <<= 1;
      }
      if (nextCode < lastCode) {
        table[slot] = tag | nextCode;
        ++nextCode;
      } else if constexpr (kKeepFullTable) {
        filled = true;
        if (++fullCodes == fullTableCodes) [[unlikely]] {
          fullCodes = 0;
          bits.put(clearCode, width);
          std::fill_n(table, hashSlots, 0u);
          width = startWidth;
          widthLimit = 1u << width;
          nextCode = firstFreeCode;
        }
      } else {
        // The first fill, and a later one past which fewer pixels are left than this table
        // has taken.
        if (fill != nullptr && (!filled || count - i < i - tableStart))
          saveFillPoint(filled ? fill->last : fill->state,
                        {.pixelIndex = i,
                         .acc = bits.acc(),
                         .bits = bits.bits(),
                         .width = width,
                         .widthLimit = widthLimit,
                         .slot = slot,
                         .tag = tag,
                         .pixel = pixel,
                         .pairHash = pairHash,
                         .pixelMixHere = pixelMixHere},
                        table, hashSlots, raw.data(), bits.bytesWritten(raw.data()));
        filled = true;
        tableStart = i;
        bits.put(clearCode, width);
        std::fill_n(table, hashSlots, 0u);
        width = startWidth;
        widthLimit = 1u << width;
        nextCode = firstFreeCode;
      }
      prefix = pixel;
      lookHash = pairHash;
    };
    // The last pixel is coded apart so that the loop never looks past the end.
    if constexpr (kKeepFullTable) {
      constexpr size_t kPixelsBetweenChecks = 4096;
      // A Clear only between two pixels still to code, once.
      size_t clearPixel = clearAt >= i && clearAt + 1 < count ? clearAt : SIZE_MAX;
      while (i + 1 < count) {
        const size_t end = std::min({count - 1, i + kPixelsBetweenChecks, clearPixel});
        for (; i < end; ++i)
          codePixel(indices[i], pixelMix[indices[i + 1]]);
        if (reachesLimit(bits.bytesWritten(raw.data()), limitBytes))
          return SIZE_MAX;
        if (i == clearPixel) {
          clearPixel = SIZE_MAX;
          // The string so far, then a Clear at the width the decoder reads it at (it adds an
          // entry for that string first), and a new table from this pixel.
          bits.put(prefix, width);
          if (nextCode >= widthLimit && width < kMaxCodeBits)
            ++width;
          bits.put(clearCode, width);
          std::fill_n(table, hashSlots, 0u);
          width = startWidth;
          widthLimit = 1u << width;
          nextCode = firstFreeCode;
          prefix = indices[i];
          pixelMixHere = pixelMix[indices[i + 1]];
          lookHash = pixelMix[prefix] * 9 ^ pixelMixHere;
          ++i;
        }
      }
    } else {
      for (; i + 1 < count; ++i)
        codePixel(indices[i], pixelMix[indices[i + 1]]);
    }
    if (i < count) {
      i = count - 1;
      codePixel(indices[count - 1], 0);
    }
    bits.put(prefix, width);
    if (nextCode >= widthLimit && width < kMaxCodeBits)
      ++width;
  }
  bits.put(endCode, width);
  const size_t rawSize = static_cast<size_t>(bits.finish() - raw.data());
  return reachesLimit(rawSize, limitBytes) ? SIZE_MAX : rawSize;
}

template <bool kKeepFullTable>
size_t codeStream(const uint8_t* indices,
                  size_t count,
                  int minCodeSize,
                  size_t limitBytes,
                  bool& filled,
                  const LzwFillPoint::State* from,
                  LzwFillPoint* fill,
                  size_t clearAt = SIZE_MAX,
                  size_t fullTableCodes = SIZE_MAX) {
  if (hashBitsFor(count) == kHashBits)
    return codeStream<kKeepFullTable, true>(indices, count, minCodeSize, limitBytes, filled, from,
                                            fill, clearAt, fullTableCodes);
  return codeStream<kKeepFullTable, false>(indices, count, minCodeSize, limitBytes, filled, from,
                                           fill, clearAt, fullTableCodes);
}

// Appends the code stream in t_raw as data sub-blocks, 255 bytes each but the last, then the
// terminator.
void appendSubBlocks(size_t rawSize, std::vector<uint8_t>& out) {
  const std::vector<uint8_t>& raw = t_raw;
  size_t at = out.size();
  out.resize(at + rawSize + (rawSize + 254) / 255 + 1);
  uint8_t* dst = out.data() + at;
  for (size_t done = 0; done < rawSize;) {
    const size_t len = rawSize - done < 255 ? rawSize - done : 255;
    *dst++ = static_cast<uint8_t>(len);
    std::memcpy(dst, raw.data() + done, len);
    dst += len;
    done += len;
  }
  *dst = 0;
}

// Appends the code stream in t_raw as appendSubBlocks does, where the coding came in under its
// limit (rawSize is not SIZE_MAX); returns whether it did.
bool appendUnlessOverLimit(size_t rawSize, std::vector<uint8_t>& out) {
  if (rawSize == SIZE_MAX)
    return false;
  appendSubBlocks(rawSize, out);
  return true;
}

// The dictionary of the flexible coder: (prefix code, pixel) to code, by open addressing on
// the pair. A slot holds (prefix << 8 | pixel) << 12 | code, 0 when empty.
class PairTable {
 public:
  // Empties the table for a coding of `count` pixels: like the usual coder's table, a small frame
  // uses (and clears) only as many slots as its strings need, here a quarter of them at most.
  void clear(size_t count) {
    const size_t strings = std::clamp<size_t>(count, 1, kSlots / 4);
    m_bits = std::clamp(static_cast<unsigned>(std::bit_width(strings * 4 - 1)), kMinBits, kBits);
    m_mask = (1u << m_bits) - 1;
    std::fill_n(m_slots.begin(), m_mask + 1, 0u);
  }

  // The code of the string `prefix` + `pixel`, or 0 where there is none.
  uint32_t find(uint32_t prefix, uint32_t pixel) const {
    const uint32_t tag = ((prefix << 8) | pixel) << 12;
    for (uint32_t slot = slotOf(tag);; slot = (slot + 1) & m_mask) {
      const uint32_t entry = m_slots[slot];
      if (entry == 0)
        return 0;
      if ((entry ^ tag) <= 0xFFF)
        return entry & 0xFFF;
    }
  }

  // Adds the string where it is not there yet.
  void add(uint32_t prefix, uint32_t pixel, uint32_t code) {
    const uint32_t tag = ((prefix << 8) | pixel) << 12;
    for (uint32_t slot = slotOf(tag);; slot = (slot + 1) & m_mask) {
      const uint32_t entry = m_slots[slot];
      if (entry == 0) {
        m_slots[slot] = tag | code;
        return;
      }
      if ((entry ^ tag) <= 0xFFF)
        return;
    }
  }

 private:
  static constexpr unsigned kBits = 14;  // 4096 strings fill a quarter
  static constexpr uint32_t kSlots = 1u << kBits;
  static constexpr unsigned kMinBits = 6;
  uint32_t slotOf(uint32_t tag) const { return (tag * 0x9E3779B1u) >> (32 - m_bits); }

  std::array<uint32_t, kSlots> m_slots{};
  unsigned m_bits = kBits;
  uint32_t m_mask = kSlots - 1;
};

// The flexible coder's work memory (per thread, as the usual coder's).
struct FlexibleScratch {
  PairTable table;
  // The codes of a string at each of its lengths: of the string being chosen, of the best
  // string after it so far, and of the one being tried.
  std::array<std::array<uint32_t, 4098>, 3> walks;
};
thread_local std::unique_ptr<FlexibleScratch> t_flexible;

// Lengths tried below the longest string at a pixel: the gain is almost all in the last few,
// and on long runs trying them all would cost the square of the run's strings.
constexpr size_t kFlexibleCandidates = 3;

size_t codeStreamFlexible(const uint8_t* indices,
                          size_t count,
                          int minCodeSize,
                          size_t fullTableCodes) {
  const bool keepFullTable = fullTableCodes != kLzwClearAtFill;
  const unsigned minBits = static_cast<unsigned>(minCodeSize);
  const uint32_t clearCode = 1u << minBits;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFreeCode = clearCode + 2;
  const unsigned startWidth = minBits + 1;
  const uint32_t lastCode = keepFullTable ? kFirstUnassignableCode + 1 : kFirstUnassignableCode;

  // At most one code a pixel, with the Clear codes, the first Clear and the end.
  const size_t maxCodes = count + count / (kFirstUnassignableCode - firstFreeCode) + 4;
  const size_t maxBytes = maxCodes * kMaxCodeBits / 8 + 16;
  std::vector<uint8_t>& raw = t_raw;
  if (raw.size() < maxBytes)
    raw.resize(maxBytes);
  if (t_flexible == nullptr)
    t_flexible = std::make_unique<FlexibleScratch>();
  PairTable& table = t_flexible->table;
  uint32_t* codes = t_flexible->walks[0].data();
  uint32_t* ahead = t_flexible->walks[1].data();
  uint32_t* trying = t_flexible->walks[2].data();
  table.clear(count);

  // The longest string of the dictionary at pixel `at`, going on from the first `length`
  // codes in `walk`: its length, its code at every length in `walk`.
  auto longest = [&](size_t at, uint32_t* walk, size_t length) {
    uint32_t code = walk[length];
    while (at + length < count) {
      const uint32_t longer = table.find(code, indices[at + length]);
      if (longer == 0)
        break;
      code = longer;
      walk[++length] = code;
    }
    return length;
  };

  BitPacker bits(raw.data());
  unsigned width = startWidth;
  uint32_t widthLimit = 1u << width;
  uint32_t nextCode = firstFreeCode;
  size_t longestKnown = 1;  // no string of the dictionary is longer
  size_t fullCodes = 0;     // codes coded since the table last filled (keeping it)
  // The string at the next pixel where it was found while choosing: only one added string can
  // make it longer, and only at its end.
  size_t aheadLength = 0;
  bits.put(clearCode, width);
  for (size_t i = 0; i < count;) {
    size_t most = 0;
    if (aheadLength > 0) {
      std::swap(codes, ahead);
      most = longest(i, codes, aheadLength);
    } else {
      codes[1] = indices[i];
      most = longest(i, codes, 1);
    }
    aheadLength = 0;
    size_t length = most;
    if (most > 1 && i + most < count) {
      ahead[1] = indices[i + most];
      aheadLength = longest(i + most, ahead, 1);
      size_t reach = most + aheadLength;
      const size_t fewest = most > kFlexibleCandidates ? most - kFlexibleCandidates : 1;
      for (size_t l = most - 1; l >= fewest && l + longestKnown > reach; --l) {
        trying[1] = indices[i + l];
        const size_t next = longest(i + l, trying, 1);
        if (l + next > reach) {
          reach = l + next;
          length = l;
          aheadLength = next;
          std::swap(ahead, trying);
        }
      }
    }
    const uint32_t code = codes[length];
    bits.put(code, width);
    i += length;
    if (nextCode >= widthLimit && width < kMaxCodeBits) {
      ++width;
      widthLimit <<= 1;
    }
    if (i == count)
      break;
    // The decoder adds the string just coded plus the next pixel.
    if (nextCode < lastCode) {
      table.add(code, indices[i], nextCode);
      ++nextCode;
      longestKnown = std::max(longestKnown, length + 1);
    } else if (!keepFullTable || ++fullCodes == fullTableCodes) {
      fullCodes = 0;
      bits.put(clearCode, width);
      table.clear(count);
      aheadLength = 0;
      width = startWidth;
      widthLimit = 1u << width;
      nextCode = firstFreeCode;
      longestKnown = 1;
    }
  }
  bits.put(endCode, width);
  return static_cast<size_t>(bits.finish() - raw.data());
}

}  // namespace

void lzwEncodeFlexible(const uint8_t* indices,
                       size_t count,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       size_t fullTableCodes) {
  appendSubBlocks(codeStreamFlexible(indices, count, minCodeSize, fullTableCodes), out);
}

size_t lzwEncodeShortest(const uint8_t* indices,
                         size_t count,
                         int minCodeSize,
                         std::vector<uint8_t>& coded,
                         const LzwFillPoint* fill,
                         bool flexible) {
  std::vector<uint8_t> other;
  bool keptFullTable = false;
  if (fill != nullptr && fill->state != nullptr &&
      lzwEncodeKeepingFullTable(indices, count, minCodeSize, other, coded.size(), fill)) {
    coded.swap(other);
    keptFullTable = true;
  }
  other.clear();
  if (fill != nullptr && fill->last != nullptr &&
      lzwEncodeKeepingFullTable(indices, count, minCodeSize, other, coded.size(), fill,
                                LzwKeepFrom::kLastFill)) {
    coded.swap(other);
    keptFullTable = false;  // the flexible coding does not go on from the last fill
  }
  // Flexible parsing gains where strings are short; on flat frames, coded in under a bit a
  // pixel, it gains next to nothing at its highest cost (its strings are long).
  if (flexible && coded.size() * 8 >= count) {
    other.clear();
    lzwEncodeFlexible(indices, count, minCodeSize, other,
                      keptFullTable ? kLzwKeepFullTable : kLzwClearAtFill);
    if (other.size() < coded.size())
      coded.swap(other);
  }
  return coded.size();
}

bool lzwEncode(const uint8_t* indices,
               size_t count,
               int minCodeSize,
               std::vector<uint8_t>& out,
               LzwFillPoint* fill) {
  bool filled = false;
  if (fill != nullptr) {
    fill->state.reset();
    fill->last.reset();
  }
  appendSubBlocks(codeStream<false>(indices, count, minCodeSize, SIZE_MAX, filled, nullptr, fill),
                  out);
  return filled;
}

bool lzwEncodeKeepingFullTable(const uint8_t* indices,
                               size_t count,
                               int minCodeSize,
                               std::vector<uint8_t>& out,
                               size_t limitBytes,
                               const LzwFillPoint* from,
                               LzwKeepFrom keepFrom) {
  bool filled = false;
  const LzwFillPoint::State* state = nullptr;
  if (keepFrom == LzwKeepFrom::kLastFill) {
    if (from == nullptr || from->last == nullptr)
      return false;
    state = from->last.get();
  } else if (from != nullptr) {
    state = from->state.get();
  }
  return appendUnlessOverLimit(
      codeStream<true>(indices, count, minCodeSize, limitBytes, filled, state, nullptr), out);
}

bool lzwEncodeClearingAt(const uint8_t* indices,
                         size_t count,
                         int minCodeSize,
                         size_t clearAt,
                         std::vector<uint8_t>& out,
                         size_t limitBytes,
                         const LzwFillPoint* fill) {
  // Up to the first fill the table-keeping coding is the usual one: it goes on from there
  // where the Clear comes later.
  const LzwFillPoint::State* from =
      fill != nullptr && fill->state != nullptr && fill->state->coder.pixelIndex < clearAt
          ? fill->state.get()
          : nullptr;
  bool filled = false;
  return appendUnlessOverLimit(
      codeStream<true>(indices, count, minCodeSize, limitBytes, filled, from, nullptr, clearAt),
      out);
}

bool lzwEncodeClearingAfterFull(const uint8_t* indices,
                                size_t count,
                                int minCodeSize,
                                size_t fullTableCodes,
                                std::vector<uint8_t>& out,
                                size_t limitBytes,
                                const LzwFillPoint* fill) {
  // Up to the first fill it is the usual coding.
  const LzwFillPoint::State* from = fill != nullptr ? fill->state.get() : nullptr;
  bool filled = false;
  return appendUnlessOverLimit(codeStream<true>(indices, count, minCodeSize, limitBytes, filled,
                                                from, nullptr, SIZE_MAX, fullTableCodes),
                               out);
}

bool lzwEncodeClearingWhereShorter(const uint8_t* indices,
                                   size_t count,
                                   int minCodeSize,
                                   const LzwFillPoint* fill,
                                   size_t points,
                                   std::vector<uint8_t>& coded) {
  bool shorter = false;
  std::vector<uint8_t> other;
  for (size_t k = 1; k <= points; ++k) {
    // A coding that reaches the shortest so far is given up.
    other.clear();
    if (lzwEncodeClearingAt(indices, count, minCodeSize, count * k / (points + 1), other,
                            coded.size(), fill)) {
      coded.swap(other);
      shorter = true;
    }
  }
  return shorter;
}

void lzwReleaseThreadBuffers() {
  t_raw = std::vector<uint8_t>();
  t_hashTable.reset();
  t_flexible.reset();
}

}  // namespace kestrum
