#include "test_support.h"

#include <stdlib.h>

#include <cstdlib>

#include <system_error>

namespace kestrum::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path conformanceDir() {
  // KESTRUM_CONFORMANCE_DIR in the environment points elsewhere (a worktree beside no suite).
  const char* override = std::getenv("KESTRUM_CONFORMANCE_DIR");
  std::filesystem::path dir = override != nullptr ? override : KESTRUM_CONFORMANCE_DIR;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

}  // namespace kestrum::test
