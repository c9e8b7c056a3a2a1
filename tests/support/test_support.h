// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"
#include "compose/gif_source.h"

namespace kestrum::test {

// A fresh empty folder under the system's temporary folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::string file(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// A file's bytes; none when it cannot be read.
std::vector<uint8_t> readBytes(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> sortedNames(const std::filesystem::path& folder);

// The conformance suite's folder (beside the project, or $KESTRUM_CONFORMANCE_DIR), or an empty
// path when it is not there.
std::filesystem::path conformanceDir();

// The GIF in `bytes` (or at `path`), or null with *error set to why it was refused.
std::unique_ptr<GifSource> loadGif(std::vector<uint8_t> bytes, Error* error);
std::unique_ptr<GifSource> openGif(const std::string& path, Error* error);

// Runs `work` and gives back what it threw as an Error, or nothing when it did not throw.
template <typename Work>
std::optional<Error> failureOf(Work&& work) {
  try {
    work();
  } catch (const Exception& e) {
    return e.error();
  }
  return std::nullopt;
}

}  // namespace kestrum::test
