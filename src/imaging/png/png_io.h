// PNG reading and writing over libspng: the temporary frame file's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/exception.h"

namespace kestrum {

// Largest PNG we read, in pixels: the largest GIF screen we compose, so every frame we export
// can be read back and nothing larger is ever allocated for a file's claim.
inline constexpr uint64_t kMaxPngPixels = 89'478'485;
// Largest ancillary chunk we keep, and the most memory all kept chunks may take.
inline constexpr size_t kMaxPngChunkBytes = 1u << 20;
inline constexpr size_t kMaxPngChunkCacheBytes = 8u << 20;
// The temporary frame file is written for speed, not size (see docs/png.md for the figures).
inline constexpr int kPngCompressionLevel = 0;

// A PNG's content as the frame reader needs it: header values, palette, tRNS and gAMA
// as stored, pixels unpacked to one sample per byte, rows top to bottom, no padding.
//   16-bit samples keep their high byte (tRNS colours too).
//   Depths 1, 2 and 4 (palette and grey) keep the raw value: a palette index, or a grey level
//   from 0 to 2^depth - 1 (trnsColor of such grey too); the bitmap scales grey levels.
struct PngPixels {
  uint32_t widthPx = 0;
  uint32_t heightPx = 0;
  uint8_t colorType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGB + alpha
  uint8_t bitDepth = 8;   // as in the file
  std::vector<Rgb> palette;
  std::vector<uint8_t> trnsAlpha;  // colour type 3: one alpha per palette entry given
  std::optional<Rgb> trnsColor;    // colour types 0 and 2 (grey repeated in r, g, b)
  std::optional<uint32_t> gamma;   // gAMA in units of 1/100000
  uint8_t channels() const;        // samples per pixel
  std::vector<uint8_t> samples;    // widthPx * heightPx * channels(), 8 bits each
};

// Each throws Exception on failure: NotAPng, MalformedPng (a damaged or cut file), PngTooLarge,
// OutOfMemory; CannotOpen, CannotCreate or CannotWrite with the system's errno for a file.

// Encodes with fast settings (no filtering, the given zlib level). Depths 1, 2, 4 and 8 are
// written; 16 is refused (InvalidArgument).
std::vector<uint8_t> encodePng(const PngPixels& png, int compressionLevel = kPngCompressionLevel);
// Writes a regular file at path, opened without following a link at its name, created with
// mode 0600 when new. On failure the file is left empty (never a partial or stale PNG) when it
// could be opened; the message is "Cannot write file "path": " and the reason.
void writePngFile(const std::string& path,
                  const PngPixels& png,
                  int compressionLevel = kPngCompressionLevel);
// Reads with libspng's image and chunk limits set; any CRC mismatch is an error. The file is
// opened without following a link at its name and must be a regular file.
PngPixels readPngFile(const std::string& path);
PngPixels readPngBytes(const uint8_t* data, size_t size, uint64_t maxPixels = kMaxPngPixels);

}  // namespace kestrum
