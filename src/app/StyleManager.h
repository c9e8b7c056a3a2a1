// TStyleManager: applies a named visual style carried in the executable's resources. A style
// is a folder <root>/<lower-case name>/ holding palette.conf (colours by role) and a style
// sheet <name>.qss, drawn over Qt's Fusion style.
#pragma once

#include <QString>

namespace kestrum::app {

class TStyleManager {
 public:
  // Applies the style to the whole application (every window and box created from now on).
  // When it is not found and showErrorDialog is true, shows the error box
  // "Style '<name>' not found" with one button, and leaves the system's own look.
  static bool TrySetStyle(const QString& name, bool showErrorDialog);

  // The name of the applied style; empty while the system's look is in use.
  static QString ActiveStyleName();

  // Where styles are looked up; ":/styles" unless a test points it elsewhere.
  static void SetResourceRoot(const QString& root);
  static QString ResourceRoot();
};

}  // namespace kestrum::app
