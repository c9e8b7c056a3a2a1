// PrepareProcess: closed standard descriptors are opened on /dev/null, so that the next file
// opened cannot take their numbers; SIGXFSZ and SIGPIPE are ignored. Each case runs in a child
// process started with some of descriptors 0-2 closed.
#include "process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrum {
namespace {

// What the child found, one bit per failed check, as its exit status.
int checkInChild() {
  if (!PrepareProcess())
    return 1;
  int problems = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
      problems |= 2;  // still closed
  }
  const int next = open("/dev/null", O_RDONLY);
  if (next <= 2)
    problems |= 4;  // a new file took a standard number
  struct sigaction action {};
  sigaction(SIGXFSZ, nullptr, &action);
  if (action.sa_handler != SIG_IGN)
    problems |= 8;
  sigaction(SIGPIPE, nullptr, &action);
  if (action.sa_handler != SIG_IGN)
    problems |= 16;
  return problems;
}

TEST(PrepareProcess, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  const std::vector<int> cases[] = {{}, {0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE("closed: " + ::testing::PrintToString(closed));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd : closed)
        close(fd);
      _exit(checkInChild());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: refused, 2: still closed, 4: a new file took a "
           "standard number, 8: SIGXFSZ not ignored, 16: SIGPIPE not ignored";
  }
}

}  // namespace
}  // namespace kestrum
