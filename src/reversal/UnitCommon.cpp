// GetTempDirectory, ShellOpen and the mail link.
#include "UnitCommon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "common/exception.h"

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

[[noreturn]] void refuse(const std::string& folder, const std::string& why) {
  throw Exception("Unsafe temporary folder \"" + folder + "\": " + why);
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
    throw Exception("Cannot create the temporary folder \"" + folder + "\": " + strerror(errno));
  }
  reached(TempFolderStep::Created, folder);

  // From here on the folder is only reached through this descriptor: whatever is done to the
  // name afterwards (another user swapping it for a link) cannot redirect our files.
  m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_fd < 0) {
    const int error = errno;
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      refuse(folder, "it is a link");
    if (error == ENOTDIR)
      refuse(folder, "it is not a folder");
    refuse(folder, strerror(error));
  }
  try {
    // mkdir's mode passes through the umask; the folder must not be left wider or narrower.
    if (made && fchmod(m_fd, 0700) != 0)
      refuse(folder, strerror(errno));
    struct stat info {};
    if (fstat(m_fd, &info) != 0)
      refuse(folder, strerror(errno));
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
      refuse(folder, "its files cannot be reached through /proc/self/fd");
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

void ShellOpen(const std::string& target) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0)
    return;
  // A session of its own: the opener (often the browser itself) outlives us and does not get
  // the signals of our terminal.
  // We ignore SIGXFSZ (see process_start.h); the opener gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  int error = posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return;
  // Reap it whenever it ends, so that no zombie is left behind, without making the caller wait.
  // Without a thread to spare the opener is left to be reaped when we end.
  try {
    std::thread([child] {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

std::string MailLink(const std::string& address) {
  return "mailto: " + address + "?subject=Kestrum";
}

}  // namespace kestrum
