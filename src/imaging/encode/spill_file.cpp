// SpillFile: O_TMPFILE where the file system has it, else a name from mkstemp removed at once.
#include "encode/spill_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/exception.h"

namespace kestrum {

namespace {

// Keeps bytes in a temporary file that the first append opens and that reset or the destructor
// closes. append writes at m_size and returns that offset, which the caller needs to read the
// bytes back. Both pass explicit offsets, so the descriptor's own position plays no part.
[[noreturn]] void fail(const char* what, int error) {
  throw Exception(std::string("Cannot ") + what + " the temporary file. " + std::strerror(error));
}

int openUnnamed() {
  const char* env = getenv("TMPDIR");
  const std::string folder = env != nullptr && env[0] != '\0' ? env : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0)
    return fd;
  // These errors mean unnamed files are not supported here, so the named way below is tried; any
  // other, such as EACCES, throws.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    fail("write", errno);
#endif
  std::string path = folder + "/kestrum-spill-XXXXXX";
  const int named = mkostemp(path.data(), O_CLOEXEC);
  if (named < 0)
    fail("write", errno);
  ::unlink(path.c_str());
  return named;
}

}  // namespace

SpillFile::~SpillFile() {
  reset();
}

void SpillFile::reset() {
  if (m_fd >= 0)
    ::close(m_fd);
  // The next append then opens a new file, starting at offset 0.
  m_fd = -1;
  m_size = 0;
}

uint64_t SpillFile::append(const uint8_t* data, size_t size) {
  if (m_fd < 0)
    m_fd = openUnnamed();
  const uint64_t at = m_size;
  size_t done = 0;
  while (done < size) {
    // A write may be partial: if 60 of 100 bytes go in at offset 40, the next pass writes 40 at
    // offset 100.
    const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // Grows only once the whole block is written, so after a throw the next append overwrites the
  // partial bytes.
  m_size += size;
  return at;
}

void SpillFile::read(uint64_t offset, uint8_t* out, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the file ended early; that sets no errno, hence EIO.
    if (n <= 0)
      fail("read", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
}

}  // namespace kestrum
