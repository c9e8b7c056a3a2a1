/*
 * Gives tests scratch folders that last as long as an object, file and folder reads, and GIF
 * loading that turns a thrown Exception into null plus an Error, so a refusal can be checked as a
 * value.
 */
#include "test_support.h"

#include <stdlib.h>

#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrum::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> sortedNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path conformanceDir() {
  // KESTRUM_CONFORMANCE_DIR in the environment points elsewhere (a worktree beside no suite).
  const char* override = std::getenv("KESTRUM_CONFORMANCE_DIR");
  // A variable set to nothing still wins, and gives the empty path.
  std::filesystem::path dir = override != nullptr ? override : KESTRUM_CONFORMANCE_DIR;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

std::unique_ptr<GifSource> loadGif(std::vector<uint8_t> bytes, Error* error) {
  try {
    // *error is written only on failure; other exception types pass through.
    return GifSource::fromBytes(std::move(bytes));
  } catch (const Exception& e) {
    *error = e.error();
    return nullptr;
  }
}

std::unique_ptr<GifSource> openGif(const std::string& path, Error* error) {
  try {
    return GifSource::open(path);
  } catch (const Exception& e) {
    *error = e.error();
    return nullptr;
  }
}

}  // namespace kestrum::test
