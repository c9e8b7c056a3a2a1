// Small routines shared by the window and the reversal: the private folder of the temporary
// frame file, and handing a link to the desktop's opener.
#pragma once

#include <string>

namespace kestrum {

// The folder that holds the temporary frame file, with its trailing "/". It is private to the
// user: $XDG_RUNTIME_DIR/kestrum/ when that variable holds an absolute path, else
// <TMPDIR or /tmp>/kestrum-<uid>/. The folder is created with mode 0700 when missing. Throws
// kestrum::Exception CannotCreate when it cannot be made, and UnsafeFolder ("Unsafe temporary
// folder ...") unless it is a real folder (not a link) owned by the user with mode 0700: a
// shared temporary folder would let another user plant a link at our fixed file name.
std::string GetTempDirectory();

// The same folder, opened once and held open: the checks above are made on the open folder,
// and every file in it is reached through that descriptor, so that the folder cannot be
// swapped for a link between the check and the use. Throws as GetTempDirectory does.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // For openat() and its kin.
  int fd() const { return m_fd; }
  // The folder's name with its trailing "/", for messages.
  const std::string& path() const { return m_path; }
  // A path to `name` in this folder that the kernel resolves through the held descriptor
  // (/proc/self/fd/N/name), for the layers that open files by path.
  std::string file(const std::string& name) const;

 private:
  int m_fd = -1;
  std::string m_path;
  std::string m_viaDescriptor;
};

// Test seam: called after each step of opening the temporary folder, with its name, so that a
// test can change the folder between the steps.
enum class TempFolderStep { Created, Opened };
using TempFolderHook = void (*)(TempFolderStep step, const std::string& folder);
void SetTempFolderHook(TempFolderHook hook);

// Starts the desktop's opener (xdg-open) on target, detached and without a shell; the target
// text is its one argument, unchanged. Neither waits for it nor looks at the outcome, and starts
// no thread: the opener is not our child (a double fork), so nothing is left to reap.
void ShellOpen(const std::string& target);

// The mail link opened for the support address: "mailto: " + address + "?subject=Kestrum".
std::string MailLink(const std::string& address);

}  // namespace kestrum
