// The application object, the application title and the error box for stray exceptions.
#include "application.h"

#include <QIcon>
#include <QMessageBox>
#include <exception>

#include "vcl_dialogs.h"

static void initKestrumResources() {
  Q_INIT_RESOURCE(kestrum);
}

namespace kestrum::app {
namespace {

LifecycleObserver& observer() {
  static LifecycleObserver instance;
  return instance;
}

}  // namespace

QString ApplicationTitle() {
  return vcl::applicationTitle();
}

void InitResources() {
  initKestrumResources();
}

KestrumApplication::KestrumApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InitResources();
  setApplicationVersion(QStringLiteral(KESTRUM_VERSION));
  setDesktopFileName(QStringLiteral("kestrum"));
  setWindowIcon(QIcon(QStringLiteral(":/kestrum/icons/kestrum-256.png")));
  // Closing the main window ends the program even while the About window is open; the main
  // window asks for the end itself.
  setQuitOnLastWindowClosed(false);
  // Nothing of a run is kept for the next: not even the file dialogs' history.
  vcl::keepNoSettings();
}

bool KestrumApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromStdString(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown exception"));
  }
  return false;
}

void ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void SetLifecycleObserver(LifecycleObserver newObserver) {
  observer() = std::move(newObserver);
}

void NoteLifecycleStep(std::string_view step) {
  if (observer())
    observer()(step);
}

}  // namespace kestrum::app
