// GetTempDirectory, ShellOpen and the mail link.
#include "UnitCommon.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

std::string GetTempDirectory() {
  std::string folder = absoluteFolderFromEnv("XDG_RUNTIME_DIR");
  if (!folder.empty()) {
    folder += "/kestrum";
  } else {
    folder = absoluteFolderFromEnv("TMPDIR");
    if (folder.empty())
      folder = "/tmp";
    folder += "/kestrum-" + std::to_string(geteuid());
  }

  if (mkdir(folder.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask; the folder must not be left wider or narrower.
    if (chmod(folder.c_str(), 0700) != 0)
      refuse(folder, strerror(errno));
  } else if (errno != EEXIST) {
    throw Exception("Cannot create the temporary folder \"" + folder + "\": " + strerror(errno));
  }

  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0)
    refuse(folder, strerror(errno));
  if (S_ISLNK(info.st_mode))
    refuse(folder, "it is a link");
  if (!S_ISDIR(info.st_mode))
    refuse(folder, "it is not a folder");
  if (info.st_uid != geteuid())
    refuse(folder, "it belongs to user " + std::to_string(info.st_uid));
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    refuse(folder, std::string("its mode is ") + mode + ", not 0700");
  }
  return folder + "/";
}

void ShellOpen(const std::string& target) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0)
    return;
  // A session of its own: the opener (often the browser itself) outlives us and does not get
  // the signals of our terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  int error = posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return;
  // Reap it whenever it ends, so that no zombie is left behind, without making the caller wait.
  std::thread([child] {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string MailLink(const std::string& address) {
  return "mailto: " + address + "?subject=Kestrum";
}

}  // namespace kestrum
