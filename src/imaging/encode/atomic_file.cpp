// Unnamed-temporary-file saving, with a hidden named file where the file system has no unnamed
// files. A hidden name starts with a dot and ends in random letters, is created with O_EXCL (so
// no link or existing file is ever followed or reused); files are created with mode 0666, which
// the kernel narrows by the umask as for any new file.
#include "encode/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "common/exception.h"
#include "common/posix_io.h"

namespace kestrum {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int kNameAttempts = 100;
// Keeps "." + name + "." + suffix within the usual 255-byte name limit.
constexpr size_t kMaxNameStemBytes = 200;

std::atomic<bool> g_unnamedAllowed{true};

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix(8, 'x');
  for (char& c : suffix)
    c = kLetters[random() % (sizeof(kLetters) - 1)];
  return suffix;
}

// Hidden names that exist right now, for the signal handler to remove. A slot is claimed
// (kWriting), filled, then published (kReady); the handler only reads published slots, so it
// needs no lock and calls nothing but unlink().
enum SlotState : int { kFree, kWriting, kReady };
struct CleanupSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
constexpr int kCleanupSlots = 256;
constinit CleanupSlot g_cleanup[kCleanupSlots];  // zero pages until used: no start-up cost
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof(kCleanupSignals) / sizeof(kCleanupSignals[0])];

void removeHiddenFilesAndDie(int signal) {
  for (CleanupSlot& slot : g_cleanup) {
    if (slot.state.load(std::memory_order_acquire) == kReady)
      ::unlink(slot.path);
  }
  // End as the signal would have ended us without this handler.
  for (size_t i = 0; i < sizeof(kCleanupSignals) / sizeof(kCleanupSignals[0]); ++i) {
    if (kCleanupSignals[i] == signal)
      ::sigaction(signal, &g_previous[i], nullptr);
  }
  ::raise(signal);
}

// Installed once, and only for signals whose action is still the default (termination): a
// signal the program ignores or handles itself is left to it.
void installCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < sizeof(kCleanupSignals) / sizeof(kCleanupSignals[0]); ++i) {
      struct sigaction current {};
      if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0 ||
          (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        continue;
      struct sigaction action {};
      action.sa_handler = removeHiddenFilesAndDie;
      sigfillset(&action.sa_mask);
      g_previous[i] = current;
      ::sigaction(kCleanupSignals[i], &action, nullptr);
    }
  });
}

// Returns the slot, or -1 when none is free or the path does not fit (the file is then left to
// the normal clean-up only).
int registerHiddenFile(const std::string& path) {
  if (path.size() >= PATH_MAX)
    return -1;
  installCleanupHandlers();
  for (int k = 0; k < kCleanupSlots; ++k) {
    int expected = kFree;
    if (g_cleanup[k].state.compare_exchange_strong(expected, kWriting)) {
      std::memcpy(g_cleanup[k].path, path.c_str(), path.size() + 1);
      g_cleanup[k].state.store(kReady, std::memory_order_release);
      return k;
    }
  }
  return -1;
}

void unregisterHiddenFile(int slot) {
  if (slot >= 0)
    g_cleanup[slot].state.store(kFree, std::memory_order_release);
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

void AtomicFileWriter::allowUnnamedTemporary(bool allowed) {
  g_unnamedAllowed = allowed;
}

AtomicFileWriter::AtomicFileWriter(const OutputTarget& target) : m_path(target.path) {
  if (target.isDescriptor()) {
    m_fd = target.fd;
    m_descriptor = true;
    m_buffer.reserve(kBufferBytes);
    return;
  }
  const std::string& path = target.path;
  const size_t slash = path.find_last_of('/');
  m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty())
    fail(ErrorCode::CannotCreate, EISDIR);
  if (!openUnnamed(m_folder))
    openNamed(m_folder, name);
  m_buffer.reserve(kBufferBytes);
}

bool AtomicFileWriter::openUnnamed(const std::string& folder) {
  if (!g_unnamedAllowed)
    return false;
#ifdef O_TMPFILE
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    m_fd = fd;
    m_unnamed = true;
    return true;
  }
  // A kernel or file system without unnamed files says so with one of these; any other error
  // (no such folder, no permission, read-only) is the folder's and fails the save.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    fail(ErrorCode::CannotCreate, errno);
#else
  (void)folder;
#endif
  return false;
}

void AtomicFileWriter::openNamed(const std::string& folder, const std::string& name) {
  const std::string stem = name.substr(0, kMaxNameStemBytes);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = folder + "." + stem + "." + randomSuffix();
    // Known to the signal handler before it exists, so that no moment is left uncovered.
    m_cleanupSlot = registerHiddenFile(candidate);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      m_fd = fd;
      m_tempPath = std::move(candidate);
      return;
    }
    const int error = errno;
    unregisterHiddenFile(m_cleanupSlot);
    m_cleanupSlot = -1;
    if (error != EEXIST)
      fail(ErrorCode::CannotCreate, error);
  }
  fail(ErrorCode::CannotCreate, EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!m_committed)
    discard();
}

void AtomicFileWriter::discard() {
  if (m_descriptor) {
    m_fd = -1;  // not ours to close
    return;
  }
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    ::unlink(m_tempPath.c_str());
    unregisterHiddenFile(m_cleanupSlot);
    m_cleanupSlot = -1;
    m_tempPath.clear();
  }
}

void AtomicFileWriter::fail(ErrorCode code, int error) {
  discard();
  if (m_descriptor) {
    throw Exception(ErrorCode::CannotWrite,
                    "Cannot write to " + m_path + ". " + std::system_category().message(error),
                    error);
  }
  throw Exception(code, cannotCreateFileMessage(m_path, error), error);
}

void AtomicFileWriter::writeAll(const uint8_t* data, size_t size) {
  const int error = kestrum::writeAll(m_fd, data, size);
  if (error != 0)
    fail(ErrorCode::CannotWrite, error);
}

void AtomicFileWriter::flush() {
  if (!m_buffer.empty()) {
    writeAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
  }
}

void AtomicFileWriter::write(const uint8_t* data, size_t size) {
  if (m_fd < 0)
    fail(ErrorCode::CannotWrite, EBADF);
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

int AtomicFileWriter::linkUnnamed(const std::string& name) {
  // Through /proc the link needs no privilege; linkat with AT_EMPTY_PATH does the same without
  // /proc, but only for a process allowed to search any folder.
  const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  const int viaProc = errno;
  if (viaProc == EEXIST)
    return viaProc;
#ifdef AT_EMPTY_PATH
  if (::linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
    return 0;
  if (errno == EEXIST)
    return errno;
#endif
  return viaProc;
}

void AtomicFileWriter::commit() {
  if (m_fd < 0)
    fail(ErrorCode::CannotWrite, EBADF);
  flush();
  if (m_descriptor) {
    m_fd = -1;
    m_committed = true;
    return;
  }
  if (m_unnamed) {
    // A new target gets its name in one step. An existing one cannot be replaced by a link:
    // the file gets a hidden name first, and is renamed over the target; only a kill in the
    // moment between the two could leave the hidden name, and SIGINT, SIGTERM and SIGHUP
    // remove it even then.
    int error = linkUnnamed(m_path);
    if (error == 0) {
      const int fd = m_fd;
      m_fd = -1;
      if (::close(fd) != 0) {
        error = errno;
        ::unlink(m_path.c_str());  // only just created by us
        fail(ErrorCode::CannotWrite, error);
      }
      m_committed = true;
      return;
    }
    if (error != EEXIST)
      fail(ErrorCode::CannotCreate, error);
    const std::string stem = m_path.substr(m_folder.size()).substr(0, kMaxNameStemBytes);
    for (int attempt = 0;; ++attempt) {
      std::string candidate = m_folder + "." + stem + "." + randomSuffix();
      m_cleanupSlot = registerHiddenFile(candidate);
      error = linkUnnamed(candidate);
      if (error == 0) {
        m_tempPath = std::move(candidate);
        break;
      }
      unregisterHiddenFile(m_cleanupSlot);
      m_cleanupSlot = -1;
      if (error != EEXIST || attempt + 1 == kNameAttempts)
        fail(ErrorCode::CannotCreate, error);
    }
  }
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0)
    fail(ErrorCode::CannotWrite, errno);
  if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
    fail(ErrorCode::CannotCreate, errno);
  unregisterHiddenFile(m_cleanupSlot);
  m_cleanupSlot = -1;
  m_tempPath.clear();
  m_committed = true;
}

}  // namespace kestrum
