// Standard descriptors, the file-size and broken-pipe signals, and the allocator, set up once
// at start.
#include "process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrum {

bool PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    // open() returns the lowest free number, which is this one: the ones below are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0)
        close(opened);
      return false;
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  // A reader that went away (kestrum-cli ... 2>&1 | head -1) makes a write fail with EPIPE:
  // the message or output is lost, and the run goes on to say so or to the next file.
  signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
  // The LZW coders make and drop buffers of 128 KiB to 1 MiB for every frame (a table where it
  // fills, each candidate's coding). With glibc's defaults many of them get a mapping of their
  // own, handed back when freed, and their pages fault in again the next time: a fifth of -O's
  // time on screen recordings. Such sizes stay in the heap, and up to 16 MiB free at its top is
  // kept; screens and frames of more than 1 MiB still get mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
  return true;
}

}  // namespace kestrum
