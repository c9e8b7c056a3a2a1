// Replaces a file only once its new content is complete. The bytes go to an unnamed temporary
// file in the target's folder (O_TMPFILE, which ext4 and tmpfs have), which is given a name only
// when it is complete, so that no kill, not even SIGKILL, can leave a partial file behind. A new
// file is linked straight to its name and never has another. A file that replaces one gets a
// hidden name first and is renamed over the target (no call links over an existing name): a
// SIGKILL in the moment between the two leaves that hidden name. Where the file system has no
// unnamed files, a hidden named one is written instead, named all along. SIGINT, SIGTERM and
// SIGHUP remove a hidden name before the process ends; only SIGKILL can leave one. A writer
// destroyed without commit() leaves the target as it was.
// The same writer also writes to an open descriptor (see output_target.h), so that every save
// has one path whatever it goes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exception.h"
#include "encode/output_target.h"

namespace kestrum {

class AtomicFileWriter {
 public:
  // Creates the temporary file (mode 0666 less the umask, never through a link). Throws
  // kestrum::Exception CannotCreate, "Cannot create file \"<full path>\". <system error text>",
  // with the errno. For a descriptor nothing is created: the bytes go to it, buffered, and
  // commit() writes the rest and leaves it open; its errors are CannotWrite, "Cannot write to
  // <name>. <system error text>".
  explicit AtomicFileWriter(const OutputTarget& target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Each throws the same message as the constructor on failure, with the errno: CannotWrite
  // where the bytes could not be written or closed (a full disk: ENOSPC, "No space left on
  // device"), CannotCreate where the complete file could not be given its name.
  void write(const uint8_t* data, size_t size);
  void commit();

  // Test seam: false makes new writers use the hidden named file, as on a file system without
  // unnamed files.
  static void allowUnnamedTemporary(bool allowed);

 private:
  void flush();
  void writeAll(const uint8_t* data, size_t size);
  [[noreturn]] void fail(ErrorCode code, int error);
  void discard();
  bool openUnnamed(const std::string& folder);
  void openNamed(const std::string& folder, const std::string& name);
  // Gives the unnamed file the name `name`; returns 0 or the error.
  int linkUnnamed(const std::string& name);

  std::string m_path;  // for a descriptor, its name
  bool m_descriptor = false;
  std::string m_folder;    // the target's folder with its "/", or "" for the current one
  std::string m_tempPath;  // the hidden name, while one exists
  int m_fd = -1;
  bool m_unnamed = false;
  int m_cleanupSlot = -1;  // where the hidden name waits for a signal's clean-up
  bool m_committed = false;
  std::vector<uint8_t> m_buffer;
};

// "Cannot create file \"<path made absolute>\". <text of errno value `error`>"
std::string cannotCreateFileMessage(const std::string& path, int error);

}  // namespace kestrum
