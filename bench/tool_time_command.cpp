// Runs one command and measures it, for the comparison script bench/compare.sh:
//   tool_time_command TIMEOUT_S RESULT_FILE COMMAND [ARGUMENT...]
// Writes "wall_s user_s system_s peak_kib" to RESULT_FILE: the wall time from just before the
// command is started to just after it has ended, the CPU time of the command and of every
// process it waited for, and the peak resident memory of the largest of them (as wait4 reports
// them, like /usr/bin/time). Exits with the command's status (128 + the signal where a signal
// ended it; 127 where it could not be started), 124 where it ran longer than TIMEOUT_S seconds
// (its process group is then killed), and 125 where it could not be measured.
//
// It replaces `timeout ... /usr/bin/time ...`, whose own two programs took 2.5-3 ms of every
// measurement and varied by more than half a millisecond between series: more than the whole
// run of a tiny file.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits for `child` until `deadline` (CLOCK_MONOTONIC); false when the deadline passed first.
// SIGCHLD is blocked, so that its arrival is waited for rather than lost.
bool waitUntil(pid_t child, const timespec& deadline, int* status, rusage* usage) {
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  for (;;) {
    const pid_t done = wait4(child, status, WNOHANG, usage);
    if (done == child)
      return true;
    if (done < 0 && errno != EINTR)
      return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double left = seconds(deadline) - seconds(now);
    if (left <= 0)
      return false;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left);
    wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
    sigtimedwait(&childSignal, nullptr, &wait);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: tool_time_command TIMEOUT_S RESULT_FILE COMMAND [ARGUMENT...]\n");
    return 125;
  }
  const double timeoutS = atof(argv[1]);
  FILE* result = fopen(argv[2], "we");  // not inherited by the command
  if (result == nullptr || timeoutS <= 0) {
    perror(argv[2]);
    return 125;
  }
  sigset_t childSignal, before;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, &before);

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 125;
  }
  if (child == 0) {
    // Its own process group, so that a timeout ends every process of a pipeline.
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  setpgid(child, child);  // as the child does: whichever runs first

  timespec deadline = start;
  deadline.tv_sec += static_cast<time_t>(timeoutS);
  int status = 0;
  rusage usage{};
  if (!waitUntil(child, deadline, &status, &usage)) {
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
    fclose(result);
    return 124;
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  fprintf(result, "%.6f %.3f %.3f %ld\n", seconds(end) - seconds(start), seconds(usage.ru_utime),
          seconds(usage.ru_stime), usage.ru_maxrss);
  if (fclose(result) != 0) {
    perror(argv[2]);
    return 125;
  }
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
