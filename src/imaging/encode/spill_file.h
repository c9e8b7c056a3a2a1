// An unnamed temporary file for data made now and read back later (the optimised output's
// coded frames): it has no name from the start, so it goes with its descriptor whatever ends
// the process. It lies in $TMPDIR, else /tmp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends the bytes (the file is made at the first call); returns where they start. Throws
  // kestrum::Exception "Cannot write the temporary file. <system error text>".
  uint64_t append(const uint8_t* data, size_t size);
  // Reads bytes appended before. Throws kestrum::Exception "Cannot read the temporary file.
  // <system error text>".
  void read(uint64_t offset, uint8_t* out, size_t size) const;
  uint64_t size() const { return m_size; }
  // Drops the file and its content.
  void reset();

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

}  // namespace kestrum
