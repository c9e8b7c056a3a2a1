// Whole reads and writes over read/write and pread/pwrite, retried when a signal interrupts.
#include "common/posix_io.h"

#include <unistd.h>

namespace kestrum {

int writeAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    // After a short write of 4096 out of 10000 bytes, the next call asks for 5904, at offset +
    // 4096 when positioned.
    const ssize_t n = retryInterrupted([&] {
      return offset < 0 ? ::write(fd, data + done, size - done)
                        : ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    });
    if (n < 0)
      return errno;
    // Without this exit, done would stand still and the loop could repeat for ever.
    if (n == 0)
      return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int readUpTo(int fd, uint8_t* data, size_t size, size_t* got, off_t offset) {
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = retryInterrupted([&] {
      return offset < 0 ? ::read(fd, data + done, size - done)
                        : ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) {
      // Leaves the loop rather than the function, so *got still reports the bytes read before the
      // failure.
      error = errno;
      break;
    }
    // The end of the file leaves error at 0; only *got below size shows it.
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return error;
}

}  // namespace kestrum
