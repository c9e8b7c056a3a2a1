// Standard descriptors and the file-size signal, set up once at start.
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
  return true;
}

}  // namespace kestrum
