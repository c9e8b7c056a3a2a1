// Standard descriptors and the file-size and broken-pipe signals, set up once at start.
#include "process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
  return true;
}

}  // namespace kestrum
