// SpillFile: O_TMPFILE where the file system has it, else a name from mkstemp removed at once.
#include "optimize/spill_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/exception.h"
#include "common/posix_io.h"

namespace kestrum {

namespace {

std::string folderOrTemp(std::string folder) {
  if (!folder.empty())
    return folder;
  const char* env = getenv("TMPDIR");
  return env != nullptr && env[0] != '\0' ? env : "/tmp";
}

}  // namespace

SpillFile::SpillFile(std::string folder) : m_folder(folderOrTemp(std::move(folder))) {}

SpillFile::~SpillFile() {
  reset();
}

void SpillFile::fail(ErrorCode code, const char* what, int error) const {
  throw Exception(code,
                  std::string("Cannot ") + what + " the temporary file in \"" + m_folder + "\". " +
                      std::strerror(error),
                  error);
}

void SpillFile::open() {
  // A descriptor already held makes this a no-op, so flush() can call open() before each write
  // without checking first.
  if (m_fd >= 0)
    return;
#ifdef O_TMPFILE
  m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_fd >= 0)
    return;
  // These three codes mean that the kernel or file system lacks O_TMPFILE, so the mkostemp route
  // is worth trying. Another error, such as a missing folder or no permission, is reported at
  // once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    fail(ErrorCode::CannotCreate, "write", errno);
#endif
  std::string path = m_folder + "/.kestrum-spill-XXXXXX";
  m_fd = mkostemp(path.data(), O_CLOEXEC);
  if (m_fd < 0)
    fail(ErrorCode::CannotCreate, "write", errno);
  ::unlink(path.c_str());
}

void SpillFile::reset() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_size = 0;
  m_written = 0;
  // Assigning a fresh vector gives the memory back, where clear() would keep the capacity. The
  // folder stays, so the object can be filled again.
  m_buffer = std::vector<uint8_t>();
}

void SpillFile::flush() {
  open();
  const int error = writeAll(m_fd, m_buffer.data(), m_buffer.size(), static_cast<off_t>(m_written));
  if (error != 0)
    fail(ErrorCode::CannotWrite, "write", error);
  // Moved on only after the whole write succeeded: a failed flush leaves the buffer and m_written
  // as they were.
  m_written += m_buffer.size();
  m_buffer.clear();
}

uint64_t SpillFile::append(const uint8_t* data, size_t size) {
  const uint64_t at = m_size;
  if (m_buffer.capacity() < kBufferBytes)
    m_buffer.reserve(kBufferBytes);
  // With 65000 bytes buffered and 1000 to add, the first pass takes 536 and flushes, the second
  // buffers the other 464.
  while (size > 0) {
    const size_t room = kBufferBytes - m_buffer.size();
    const size_t part = std::min(room, size);
    m_buffer.insert(m_buffer.end(), data, data + part);
    data += part;
    size -= part;
    m_size += part;
    if (m_buffer.size() == kBufferBytes)
      flush();
  }
  return at;
}

void SpillFile::read(uint64_t offset, uint8_t* out, size_t size) {
  // m_size is m_written plus the buffered bytes. Comparing size with m_size - offset avoids a sum
  // that could overflow.
  if (offset >= m_written && offset <= m_size && size <= m_size - offset) {
    // Still in the buffer (all of it, where everything fits there: no file, no write).
    std::memcpy(out, m_buffer.data() + (offset - m_written), size);
    return;
  }
  // The range may begin in the file and end in the buffer; flushing first lets one file read cover
  // it.
  if (!m_buffer.empty())
    flush();
  size_t got = 0;
  const int error = readUpTo(m_fd, out, size, &got, static_cast<off_t>(offset));
  if (error != 0 || got < size)
    fail(ErrorCode::CannotOpen, "read", error != 0 ? error : EIO);
}

}  // namespace kestrum
