// Small PNG builders for the PNG tests: any colour type, depth, palette, tRNS and gAMA,
// written with libspng straight from sample values, plus chunk-level surgery for damaged files.
#pragma once

#include <spng.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace kestrum::test {

// As it stands this describes a single 8-bit RGB pixel, which needs three samples. An empty
// palette or an unset option leaves that chunk out of the file.
struct PngSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t colorType = 2;
  uint8_t bitDepth = 8;
  bool interlaced = false;
  std::vector<uint16_t> samples;  // width * height * channels values, each of bitDepth bits
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> trnsAlpha;                    // colour type 3
  std::optional<std::array<uint16_t, 3>> trnsColor;  // grey in [0]
  std::optional<uint32_t> gamma;
};

// RGB has 3 channels, grey with alpha 2 and RGBA 4. Grey and palette images have 1, as does any
// value not listed.
inline int channelsOf(uint8_t colorType) {
  return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

// Sets the header first, then the optional chunks, then packs and encodes the rows. A setting that
// libspng rejects, or a wrong sample count, throws `std::runtime_error`, so a badly built input is
// not mistaken for the damage under test.
inline std::vector<uint8_t> makePng(const PngSpec& spec) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = spec.width;
  ihdr.height = spec.height;
  ihdr.bit_depth = spec.bitDepth;
  ihdr.color_type = spec.colorType;
  ihdr.interlace_method = spec.interlaced ? 1 : 0;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0)
    throw std::runtime_error("makePng: bad header");
  if (!spec.palette.empty()) {
    // The palette may have at most 256 colours, the room in `entries`, which is filled before
    // libspng sees the count.
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(spec.palette.size());
    for (size_t i = 0; i < spec.palette.size(); ++i)
      plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 255};
    if (spng_set_plte(ctx.get(), &plte) != 0)
      throw std::runtime_error("makePng: bad palette");
  }
  if (!spec.trnsAlpha.empty() || spec.trnsColor) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(spec.trnsAlpha.size());
    if (!spec.trnsAlpha.empty())
      std::memcpy(trns.type3_alpha, spec.trnsAlpha.data(), spec.trnsAlpha.size());
    // The first value serves as both grey and red, so one field covers both kinds of image; the
    // colour type decides which of them is written.
    if (spec.trnsColor) {
      trns.gray = (*spec.trnsColor)[0];
      trns.red = (*spec.trnsColor)[0];
      trns.green = (*spec.trnsColor)[1];
      trns.blue = (*spec.trnsColor)[2];
    }
    if (spng_set_trns(ctx.get(), &trns) != 0)
      throw std::runtime_error("makePng: bad tRNS");
  }
  if (spec.gamma && spng_set_gama_int(ctx.get(), *spec.gamma) != 0)
    throw std::runtime_error("makePng: bad gAMA");

  // Rows packed as stored in the file: big-endian 16-bit, MSB-first small depths.
  const size_t rowSamples = size_t{spec.width} * static_cast<size_t>(channelsOf(spec.colorType));
  // Rounded up to whole bytes, as each PNG row starts on a byte boundary: 10 grey pixels at 1 bit
  // take (10 + 7) / 8 = 2 bytes. The buffer starts zeroed because small samples are ORed into it.
  const size_t rowBytes = (rowSamples * spec.bitDepth + 7) / 8;
  std::vector<uint8_t> raw(rowBytes * spec.height, 0);
  if (spec.samples.size() != rowSamples * spec.height)
    throw std::runtime_error("makePng: sample count");
  for (uint32_t y = 0; y < spec.height; ++y) {
    uint8_t* row = raw.data() + y * rowBytes;
    for (size_t i = 0; i < rowSamples; ++i) {
      uint16_t v = spec.samples[y * rowSamples + i];
      if (spec.bitDepth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else if (spec.bitDepth == 8) {
        row[i] = static_cast<uint8_t>(v);
      } else {
        size_t bit = i * spec.bitDepth;
        // The first sample goes into the highest bits. At depth 2, sample 5 starts at bit 10, so
        // it lands in byte 1 shifted left by 8 - 2 - 2 = 4. A value wider than the depth would
        // spill into its neighbours.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - spec.bitDepth - bit % 8));
      }
    }
  }
  // The raw format takes the rows as packed above, without converting byte order; finalizing adds
  // the IEND chunk.
  int rc = spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  if (rc != 0)
    throw std::runtime_error(std::string("makePng: ") + spng_strerror(rc));
  size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  return bytes;
}

// Byte offset of the first chunk of the given type (its length field), or npos.
inline size_t findChunk(const std::vector<uint8_t>& png, const char* type) {
  // Chunks start after the 8-byte signature. The loop needs 8 readable bytes for length and type,
  // and does not check CRCs, so it also works on damaged files.
  size_t at = 8;
  while (at + 8 <= png.size()) {
    uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                      (uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0)
      return at;
    // Widened before the addition, so that a huge length moves past the end instead of wrapping
    // round in 32 bits.
    at += 12 + size_t{length};
  }
  return std::string::npos;
}

// The CRC-32 that PNG uses, taken bit by bit from the low end. The subtraction makes a mask of all
// ones when the lowest bit is set and zero otherwise, which applies the polynomial without a
// branch. The four letters IEND give 0xAE426082.
inline uint32_t crc32Of(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A chunk with its length and CRC, ready to splice into a file.
inline std::vector<uint8_t> makeChunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk;
  // Counts the data alone, not the type or the CRC.
  uint32_t length = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8)
    chunk.push_back(static_cast<uint8_t>(length >> s));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, so the first 4 bytes are skipped: for a gAMA
  // chunk with 4 data bytes it runs over 8 bytes.
  uint32_t crc = crc32Of(chunk.data() + 4, chunk.size() - 4);
  for (int s = 24; s >= 0; s -= 8)
    chunk.push_back(static_cast<uint8_t>(crc >> s));
  return chunk;
}

// Replaces whatever the file held, and takes any bytes, so tests can plant damaged or misnamed
// files without the PNG writer.
inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrum::test
