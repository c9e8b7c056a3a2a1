// The name of a reversed file, shared by the window and kestrum-cli.
#include "reverse_output_path.h"

namespace kestrum {

std::string ReverseOutputPath(const std::string& sourcePath, const std::string& folder) {
  size_t slash = sourcePath.rfind('/');
  std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
  return folder + "/Reverse-" + name;
}

}  // namespace kestrum
