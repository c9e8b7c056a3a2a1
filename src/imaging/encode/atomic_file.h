// Replaces a file only once its new content is complete: the bytes go to a hidden temporary
// file in the same folder, which is renamed over the target at the end. A writer that is
// destroyed without commit() removes its temporary file and leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {

class AtomicFileWriter {
 public:
  // Creates the temporary file (mode 0666 less the umask, never through a link). Throws
  // kestrum::Exception "Cannot create file \"<full path>\". <system error text>".
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Each throws the same message as the constructor on failure.
  void write(const uint8_t* data, size_t size);
  void commit();

  const std::string& temporaryPath() const { return m_tempPath; }

 private:
  void flush();
  void writeAll(const uint8_t* data, size_t size);
  [[noreturn]] void fail(int error);
  void discard();

  std::string m_path;
  std::string m_tempPath;
  int m_fd = -1;
  bool m_committed = false;
  std::vector<uint8_t> m_buffer;
};

// "Cannot create file \"<path made absolute>\". <text of errno value `error`>"
std::string cannotCreateFileMessage(const std::string& path, int error);

}  // namespace kestrum
