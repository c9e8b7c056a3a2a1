// Temporary-file-and-rename saving. The temporary name starts with a dot and ends in random
// letters, is created with O_EXCL (so no link or existing file is ever followed or reused) and
// with mode 0666, which the kernel narrows by the umask as for any new file.
#include "encode/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/exception.h"

namespace kestrum {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int kNameAttempts = 100;
// Keeps "." + name + "." + suffix within the usual 255-byte name limit.
constexpr size_t kMaxNameStemBytes = 200;

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix(8, 'x');
  for (char& c : suffix)
    c = kLetters[random() % (sizeof(kLetters) - 1)];
  return suffix;
}

}  // namespace

std::string cannotCreateFileMessage(const std::string& path, int error) {
  std::string full = path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec)
    full = absolute.string();
  return "Cannot create file \"" + full + "\". " + std::system_category().message(error);
}

AtomicFileWriter::AtomicFileWriter(const std::string& path) : m_path(path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty())
    fail(EISDIR);
  if (name.size() > kMaxNameStemBytes)
    name.resize(kMaxNameStemBytes);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = folder + "." + name + "." + randomSuffix();
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      m_fd = fd;
      m_tempPath = std::move(candidate);
      m_buffer.reserve(kBufferBytes);
      return;
    }
    if (errno != EEXIST)
      fail(errno);
  }
  fail(EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!m_committed)
    discard();
}

void AtomicFileWriter::discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }
}

void AtomicFileWriter::fail(int error) {
  discard();
  throw Exception(cannotCreateFileMessage(m_path, error));
}

void AtomicFileWriter::writeAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void AtomicFileWriter::flush() {
  if (!m_buffer.empty()) {
    writeAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
  }
}

void AtomicFileWriter::write(const uint8_t* data, size_t size) {
  if (m_fd < 0)
    fail(EBADF);
  if (m_buffer.size() + size <= kBufferBytes) {
    m_buffer.insert(m_buffer.end(), data, data + size);
    return;
  }
  flush();
  if (size < kBufferBytes)
    m_buffer.insert(m_buffer.end(), data, data + size);
  else
    writeAll(data, size);
}

void AtomicFileWriter::commit() {
  if (m_fd < 0)
    fail(EBADF);
  flush();
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0)
    fail(errno);
  if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
    fail(errno);
  m_committed = true;
}

}  // namespace kestrum
