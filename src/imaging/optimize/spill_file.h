// An unnamed temporary file for data made now and read back later (the optimised output's
// coded frames): it has no name from the start, so it goes with its descriptor whatever ends
// the process. It lies in the folder it is given: the optimised output keeps it beside its
// output file, where the output's own temporary file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exception.h"

namespace kestrum {

class SpillFile {
 public:
  // folder "": $TMPDIR, else /tmp.
  explicit SpillFile(std::string folder = "");
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file now (otherwise it is made when the buffer first fills, and data that never
  // fills it never goes to a file). Throws kestrum::Exception CannotCreate, "Cannot write the
  // temporary file in \"<folder>\". <system error text>", with the errno.
  void open();
  // Appends the bytes (through a buffer of kBufferBytes); returns where they start. Throws as
  // open() does, CannotWrite when a write fails (a full disk: ENOSPC).
  uint64_t append(const uint8_t* data, size_t size);
  // Reads bytes appended before (from the buffer where they are all still there). Throws
  // kestrum::Exception CannotOpen, "Cannot read the temporary file in \"<folder>\". <system
  // error text>" (EIO where the file ends early).
  void read(uint64_t offset, uint8_t* out, size_t size);
  uint64_t size() const { return m_size; }
  // Drops the file and its content.
  void reset();

  static constexpr size_t kBufferBytes = 64 * 1024;
  size_t bufferBytes() const { return m_buffer.capacity(); }

 private:
  void flush();
  [[noreturn]] void fail(ErrorCode code, const char* what, int error) const;

  std::string m_folder;
  int m_fd = -1;
  uint64_t m_size = 0;     // bytes appended, the buffered ones included
  uint64_t m_written = 0;  // bytes in the file
  std::vector<uint8_t> m_buffer;
};

}  // namespace kestrum
