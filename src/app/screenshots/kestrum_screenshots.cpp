// Takes the README's screenshots: the program's own windows under the "Amakrits" style. The main
// window idle with the given GIFs listed, then a run on them: the folder dialog as it opens, the
// main window half-way through the run, the closing box, and then the About window.
// Used by scripts/screenshots.sh under Xvfb; not installed.
//
//   kestrum-screenshots OUTPUT-FOLDER SHOTS-FOLDER GIF...
#include <QAbstractButton>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "StyleManager.h"
#include "Unit1.h"
#include "UnitAbout.h"
#include "application.h"
#include "folder_dialog.h"
#include "gdiplus_session.h"

using namespace kestrum::app;

namespace {

bool grab(const QWidget* window, const QString& path, const QRect& extra = QRect()) {
  const QRect area = window->frameGeometry().united(extra);
  const QPixmap shot =
      window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const bool saved = shot.save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  return saved;
}

void clickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) {
      button->click();
      return;
    }
  }
  box->reject();
}

}  // namespace

int main(int argc, char** argv) {
  const GdiplusSession gdiplus;
  KestrumApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: kestrum-screenshots OUTPUT-FOLDER SHOTS-FOLDER GIF...\n");
    return 2;
  }
  const QString outputFolder = args[1];
  const QString shots = args[2];

  TStyleManager::TrySetStyle(QStringLiteral("Amakrits"), true);
  Form1 = new TForm1();
  frmAbout = new TfrmAbout(Form1);
  Form1->show();
  Form1->activateWindow();
  // The rows as "Open" appends them.
  for (int i = 3; i < args.size(); ++i)
    Form1->ListView1->addTopLevelItem(new QTreeWidgetItem({QString(), args[i]}));
  Form1->ListView1->SetGridLines(true);

  bool grabbedRun = false;
  bool answeringFolderDialog = false;
  bool answeringClosingBox = false;
  bool ok = true;
  QTimer steps;
  QObject::connect(&steps, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (box->text() == QLatin1String("Reverse selected item?")) {
        clickButton(box, QStringLiteral("&Yes"));
      } else if (!answeringClosingBox) {
        // Once the box has been drawn: the box over the main window, then "OK".
        answeringClosingBox = true;
        QTimer::singleShot(400, box, [&ok, box, shots] {
          ok = grab(Form1, shots + "/closing-box.png", box->frameGeometry()) && ok;
          clickButton(box, QStringLiteral("OK"));
        });
      }
    } else if (auto* dialog = qobject_cast<kestrum::vcl::FolderDialog*>(modal)) {
      if (!answeringFolderDialog) {
        // As it opens (once its folders have loaded), then the output folder picked and "OK".
        answeringFolderDialog = true;
        QTimer::singleShot(800, dialog, [&ok, dialog, shots, outputFolder] {
          ok = grab(dialog, shots + "/folder-dialog.png") && ok;
          dialog->selectFolder(outputFolder);
          dialog->okButton()->click();
        });
      }
    } else if (!grabbedRun) {
      // Half-way through the first file.
      static const QRegularExpression progress(QStringLiteral("^(\\d+)/(\\d+)Frame$"));
      const auto match = progress.match(Form1->lblReverseProgressFrameTips->text());
      if (match.hasMatch() && match.captured(1).toInt() * 2 >= match.captured(2).toInt()) {
        grabbedRun = true;
        ok = grab(Form1, shots + "/main-window.png") && ok;
      }
    }
  });
  steps.start(5);

  QTimer::singleShot(300, [&] {
    ok = grab(Form1, shots + "/main-window-idle.png") && ok;
    Form1->Button6->click();
    Form1->Button4->click();
    // The run has ended: the About window next.
    Form1->About1->trigger();
    QTimer::singleShot(500, [&] {
      ok = grab(frmAbout, shots + "/about-window.png") && ok && grabbedRun;
      QCoreApplication::exit(0);
    });
  });
  QApplication::exec();
  delete frmAbout;
  delete Form1;
  return ok ? 0 : 1;
}
