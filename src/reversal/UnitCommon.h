// Small routines shared by the window and the reversal: the private folder of the temporary
// frame file, and handing a link to the desktop's opener.
#pragma once

#include <string>

namespace kestrum {

// The folder that holds the temporary frame file, with its trailing "/". It is private to the
// user: $XDG_RUNTIME_DIR/kestrum/ when that variable holds an absolute path, else
// <TMPDIR or /tmp>/kestrum-<uid>/. The folder is created with mode 0700 when missing. Throws
// kestrum::Exception unless it is a real folder (not a link) owned by the user with mode 0700:
// a shared temporary folder would let another user plant a link at our fixed file name.
std::string GetTempDirectory();

// Starts the desktop's opener (xdg-open) on target, detached and without a shell; the target
// text is its one argument, unchanged. Neither waits for it nor looks at the outcome.
void ShellOpen(const std::string& target);

// The mail link opened for the support address: "mailto: " + address + "?subject=Kestrum".
std::string MailLink(const std::string& address);

}  // namespace kestrum
