// GetTempDirectory, ShellOpen and the mail link.
#include "UnitCommon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/exception.h"
#include "common/posix_io.h"

extern char** environ;

namespace kestrum {

namespace {

// An environment variable that names an absolute folder, without trailing separators, or "".
std::string absoluteFolderFromEnv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || value[0] != '/')
    return {};
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder == "/" ? std::string() : folder;
}

[[noreturn]] void refuse(const std::string& folder, const std::string& why, int error = 0) {
  throw Exception(ErrorCode::UnsafeFolder, "Unsafe temporary folder \"" + folder + "\": " + why,
                  error);
}

[[noreturn]] void refuse(const std::string& folder, int error) {
  refuse(folder, strerror(error), error);
}

TempFolderHook g_afterStep = nullptr;

void reached(TempFolderStep step, const std::string& folder) {
  if (g_afterStep != nullptr)
    g_afterStep(step, folder);
}

std::string tempFolderName() {
  std::string folder = absoluteFolderFromEnv("XDG_RUNTIME_DIR");
  if (!folder.empty())
    return folder + "/kestrum";
  folder = absoluteFolderFromEnv("TMPDIR");
  if (folder.empty())
    folder = "/tmp";
  return folder + "/kestrum-" + std::to_string(geteuid());
}

}  // namespace

void SetTempFolderHook(TempFolderHook hook) {
  g_afterStep = hook;
}

TempFolder::TempFolder() {
  const std::string folder = tempFolderName();
  bool made = false;
  if (mkdir(folder.c_str(), 0700) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    const int error = errno;
    throw Exception(ErrorCode::CannotCreate,
                    "Cannot create the temporary folder \"" + folder + "\": " + strerror(error),
                    error);
  }
  reached(TempFolderStep::Created, folder);

  // From here on the folder is only reached through this descriptor: whatever is done to the
  // name afterwards (another user swapping it for a link) cannot redirect our files.
  m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_fd < 0) {
    const int error = errno;
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      refuse(folder, "it is a link", error);
    if (error == ENOTDIR)
      refuse(folder, "it is not a folder", error);
    refuse(folder, error);
  }
  try {
    // mkdir's mode passes through the umask; the folder must not be left wider or narrower.
    if (made && fchmod(m_fd, 0700) != 0)
      refuse(folder, errno);
    struct stat info {};
    if (fstat(m_fd, &info) != 0)
      refuse(folder, errno);
    if (info.st_uid != geteuid())
      refuse(folder, "it belongs to user " + std::to_string(info.st_uid));
    if ((info.st_mode & 07777) != 0700) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      refuse(folder, std::string("its mode is ") + mode + ", not 0700");
    }
    m_path = folder + "/";
    m_viaDescriptor = "/proc/self/fd/" + std::to_string(m_fd) + "/";
    if (access(m_viaDescriptor.c_str(), W_OK) != 0)
      refuse(folder, "its files cannot be reached through /proc/self/fd", errno);
  } catch (...) {
    close(m_fd);
    throw;
  }
  reached(TempFolderStep::Opened, folder);
}

TempFolder::~TempFolder() {
  close(m_fd);
}

std::string TempFolder::file(const std::string& name) const {
  return m_viaDescriptor + name;
}

std::string GetTempDirectory() {
  return TempFolder().path();
}

namespace {

// Where execvp would find program: the first executable regular file of that name along $PATH
// (the system's default path when PATH is unset), or "" when there is none. Looked up before
// forking: after a fork, a program with threads may only call what is safe in a signal handler,
// and execvp's search is not.
std::string findOnPath(const std::string& program) {
  std::string path;
  if (const char* value = getenv("PATH")) {
    path = value;
  } else {
    const size_t length = confstr(_CS_PATH, nullptr, 0);
    path.assign(length, '\0');
    confstr(_CS_PATH, path.data(), length);
    path.resize(length > 0 ? length - 1 : 0);
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    // An empty entry stands for the current folder, as the shell reads it.
    std::string folder = end > start ? path.substr(start, end - start) : std::string(".");
    std::string candidate = folder + "/" + program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

void ShellOpen(const std::string& target) {
  std::string program = findOnPath("xdg-open");
  if (program.empty())
    return;
  std::string name = "xdg-open";
  std::string argument = target;
  char* argv[] = {name.data(), argument.data(), nullptr};
  // A double fork: the middle process starts the opener and ends at once, so the opener (often
  // the browser itself) is never our child and is reaped by the system, and we wait only for the
  // middle one. The opener gets a session of its own and does not get our terminal's signals.
  // We ignore SIGXFSZ (see process_start.h); the opener gets the default back. Between fork
  // and exec only calls that are safe in a signal handler are made.
  const pid_t middle = fork();
  if (middle < 0)
    return;
  if (middle == 0) {
    setsid();
    const pid_t opener = fork();
    if (opener == 0) {
      struct sigaction defaultAction {};
      defaultAction.sa_handler = SIG_DFL;
      sigemptyset(&defaultAction.sa_mask);
      sigaction(SIGXFSZ, &defaultAction, nullptr);
      execve(program.c_str(), argv, environ);
      _exit(127);
    }
    _exit(opener < 0 ? 1 : 0);
  }
  retryInterrupted([&] { return waitpid(middle, nullptr, 0); });
}

std::string MailLink(const std::string& address) {
  return "mailto: " + address + "?subject=Kestrum";
}

}  // namespace kestrum
