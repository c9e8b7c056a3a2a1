// Where a saved GIF goes: a file by its path, replaced only once complete (atomic_file.h), or a
// descriptor already open for writing, such as standard output in a pipe.
#pragma once

#include <string>
#include <utility>

namespace kestrum {

struct OutputTarget {
  // A file: every save that takes a path takes this.
  OutputTarget(std::string filePath) : path(std::move(filePath)) {}
  OutputTarget(const char* filePath) : path(filePath) {}
  // An open descriptor, written as the bytes come and left open; `name` is what messages call
  // it ("standard output"). What a pipe was given cannot be taken back: a save that fails
  // there leaves its reader a file cut short, and the save's error says so.
  static OutputTarget descriptor(int openFd, std::string name) {
    OutputTarget target(std::move(name));
    target.fd = openFd;
    return target;
  }

  bool isDescriptor() const { return fd >= 0; }
  bool operator==(const OutputTarget&) const = default;

  std::string path;  // for a descriptor, its name
  int fd = -1;
};

}  // namespace kestrum
