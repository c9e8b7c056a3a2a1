// The windows' lives: created in order, the loop, destroyed newest first.
#include "program.h"

#include <QApplication>

#include "StyleManager.h"
#include "Unit1.h"
#include "UnitAbout.h"

namespace kestrum::app {

int RunWindows() {
  TStyleManager::TrySetStyle(QStringLiteral("Amakrits"), true);
  Form1 = new TForm1();
  // Owned by the main window's window, as a dialog is: it stays above it and has no taskbar
  // entry of its own. It is still destroyed on its own, before the main window.
  frmAbout = new TfrmAbout(Form1);
  Form1->show();
  QApplication::exec();
  // Pop-ups first, then the windows, the most recently created first.
  if (QWidget* popup = QApplication::activePopupWidget())
    popup->close();
  delete frmAbout;
  delete Form1;
  return 0;
}

}  // namespace kestrum::app
