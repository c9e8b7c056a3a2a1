// Start-up after the application object exists, the message loop, and the windows' end.
#pragma once

namespace kestrum::app {

// Applies the "Amakrits" style, creates Form1 and the hidden frmAbout, shows Form1 and runs the
// message loop until the main window is closed; then destroys frmAbout and Form1, in that
// order. Returns the process exit code, 0.
int RunWindows();

}  // namespace kestrum::app
