// The picture loader and its PNG reader.
#include <cctype>

#include "common/exception.h"
#include "png/picture.h"

namespace kestrum {

namespace {

// The extension of the file name in path with its dot (".png"), or "" when it has none.
std::string extensionOf(const std::string& path) {
  size_t nameStart = path.find_last_of('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart)
    return {};
  return path.substr(dot);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

void TPngImage::LoadFromFile(const std::string& path) {
  m_png = readPngFile(path);
}

void TPicture::LoadFromFile(const std::string& path) {
  std::string extension = extensionOf(path);
  if (!equalsIgnoringCase(extension, ".png"))
    throw Exception(ErrorCode::InvalidArgument,
                    "Unknown picture file extension (" + extension + ")");
  auto png = std::make_unique<TPngImage>();
  png->LoadFromFile(path);
  m_png = std::move(png);
}

}  // namespace kestrum
