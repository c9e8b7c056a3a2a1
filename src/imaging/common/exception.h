// The exception that carries a user-facing message, raised where the program's contract says
// an operation fails with a message (the GIF writer, the picture loader).
#pragma once

#include <stdexcept>
#include <string>

namespace kestrum {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kestrum
