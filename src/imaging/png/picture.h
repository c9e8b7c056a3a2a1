// The picture loader and its PNG reader: what the window's reversal reads the temporary frame
// file back with.
#pragma once

#include <memory>
#include <string>

#include "png/png_io.h"

namespace kestrum {

// The PNG reader of the picture loader.
class TPngImage {
 public:
  // Throws kestrum::Exception with the reader's message on failure; keeps what it held then.
  void LoadFromFile(const std::string& path);
  const PngPixels& pixels() const { return m_png; }
  void setPixels(PngPixels png) { m_png = std::move(png); }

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
