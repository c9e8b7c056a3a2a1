// The file test, over stat (which follows links).
#include "file_exists.h"

#include <sys/stat.h>

namespace kestrum {

bool FileExists(const std::string& path) {
  struct stat info {};
  // A path with a NUL in it would name some other file once handed to the system.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return false;
  }
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace kestrum
