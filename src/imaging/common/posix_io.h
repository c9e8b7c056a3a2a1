// Reading and writing file descriptors whole, and system calls that a signal may interrupt
// (EINTR) retried: the one place that knows how.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kestrum {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns that.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR))
      return result;
  }
}

// Writes all `size` bytes: at `offset` (pwrite), or at the file position when offset is
// negative. Returns 0, or the errno of the failure (EIO for a write that took nothing).
int writeAll(int fd, const uint8_t* data, size_t size, off_t offset = -1);

// Reads until `size` bytes or the end of the file: at `offset` (pread), or at the file
// position when offset is negative. *got is what was read; returns 0 (also at the end of the
// file), or the errno of the failure.
int readUpTo(int fd, uint8_t* data, size_t size, size_t* got, off_t offset = -1);

}  // namespace kestrum
