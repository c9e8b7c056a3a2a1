// PNG reading and writing over libspng, the picture loader, and the frame export that decides
// what a composed GIF frame becomes as a PNG (and so whether the output stays lossless).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "color.h"

namespace kestrum {

// A PNG's content as the frame reader needs it: header values, palette, tRNS and gAMA
// as stored, pixels unpacked to one sample per byte (16-bit samples keep their high byte).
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

// Decides the PNG for one composed frame: a palette PNG with exactly the frame's colours when
// it has at most 256 (transparent counted as one, given tRNS 0 and an RGB no opaque entry has),
// else RGB with transparent pixels flattened onto black. With keepTransparency false every
// transparent pixel becomes black first.
PngPixels exportFrame(const Rgba* pixels, int widthPx, int heightPx, bool keepTransparency);

enum class PngError { None, CannotOpen, CannotCreate, Malformed, TooLarge, OutOfMemory };

// Writes with fast settings (no filtering, lowest compression). The file is opened without
// following a link at its name. Returns false and sets *message on failure.
bool writePngFile(const std::string& path, const PngPixels& png, std::string* message);
// Reads with libspng's image and chunk limits set. The file is opened without following links.
bool readPngFile(const std::string& path, PngPixels* png, std::string* message);
bool readPngBytes(const uint8_t* data, size_t size, PngPixels* png, std::string* message);

// The PNG reader of the picture loader.
class TPngImage {
 public:
  // Throws kestrum::Exception with the reader's message on failure; keeps what it held then.
  void LoadFromFile(const std::string& path);
  const PngPixels& pixels() const { return m_png; }
  void setPixels(PngPixels png) { m_png = std::move(png); }
  bool Empty() const { return m_png.widthPx == 0 || m_png.heightPx == 0; }

 private:
  PngPixels m_png;
};

// The picture loader: picks a reader by the file's extension (".png", without regard to
// case). On failure it throws kestrum::Exception and the picture keeps what it held.
class TPicture {
 public:
  void LoadFromFile(const std::string& path);
  const TPngImage* Graphic() const { return m_png.get(); }

 private:
  std::unique_ptr<TPngImage> m_png;
};

}  // namespace kestrum
