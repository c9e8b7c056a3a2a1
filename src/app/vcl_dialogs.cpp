// The framework layer under the file list and the batch run, over Qt Widgets.
#include "vcl_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include "file_exists.h"
#include "folder_dialog.h"

namespace kestrum::vcl {

namespace {

QString g_applicationTitle;

// The monitor a window is on: the one it overlaps most, else the one nearest to it, else the
// primary one (as the system picks the monitor nearest a window).
QScreen* nearestScreen(const QWidget* window) {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (window == nullptr) {
    return primary;
  }
  const QRect frame = window->frameGeometry();
  QScreen* best = nullptr;
  long long bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect overlap = screen->geometry().intersected(frame);
    const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  if (best != nullptr) {
    return best;
  }
  long long bestDistance = -1;
  const QPoint centre = frame.center();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const long long dx = centre.x() < g.left()    ? g.left() - centre.x()
                         : centre.x() > g.right() ? centre.x() - g.right()
                                                  : 0;
    const long long dy = centre.y() < g.top()      ? g.top() - centre.y()
                         : centre.y() > g.bottom() ? centre.y() - g.bottom()
                                                   : 0;
    const long long distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      best = screen;
      bestDistance = distance;
    }
  }
  return best != nullptr ? best : primary;
}

}  // namespace

QString titleFromExecutableName(const QString& fileName) {
  QString title = fileName.section(QLatin1Char('.'), 0, 0);
  if (title.size() > 1) {
    title = title.left(1) + title.mid(1).toLower();
  }
  return title;
}

QString applicationTitle() {
  if (!g_applicationTitle.isEmpty()) {
    return g_applicationTitle;
  }
  if (QCoreApplication::instance() != nullptr) {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!exe.isEmpty()) {
      return titleFromExecutableName(exe);
    }
  }
  return titleFromExecutableName(QCoreApplication::applicationName());
}

void setApplicationTitle(const QString& title) {
  g_applicationTitle = title;
}

void beginClosing() {
  // exit(), unlike quit(), cannot be refused and does not hide the windows. It ends every event
  // loop, and any loop started later (a modal box's) returns at once; the main loop ends when
  // control comes back to it.
  QCoreApplication::exit(0);
}

std::unique_ptr<QMessageBox> makeInformationBox(const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, applicationTitle(), text,
                                           QMessageBox::NoButton, QApplication::activeWindow());
  // The text may hold paths and the reader's messages: shown as written, never as markup.
  box->setTextFormat(Qt::PlainText);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

std::unique_ptr<QMessageBox> makeConfirmation(const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Confirm"), text,
                                           QMessageBox::NoButton, QApplication::activeWindow());
  box->setTextFormat(Qt::PlainText);
  QPushButton* yes = box->addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  box->setDefaultButton(yes);
  box->setEscapeButton(no);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

void ShowMessage(const QString& text) {
  makeInformationBox(text)->exec();
}

bool MessageDlg(const QString& text) {
  std::unique_ptr<QMessageBox> box = makeConfirmation(text);
  box->exec();
  // Only a click on Yes (or Enter on it) goes on; Escape, the close box and a loop that ended
  // under the box all leave something else, or nothing, clicked.
  QAbstractButton* clicked = box->clickedButton();
  return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::YesRole;
}

std::unique_ptr<FolderDialog> makeSelectDirectoryDialog() {
  auto dialog = std::make_unique<FolderDialog>();
  dialog->setWindowModality(Qt::ApplicationModal);
  return dialog;
}

QPoint centredOn(const QRect& monitor, const QSize& dialog) {
  return {monitor.left() + (monitor.width() - dialog.width()) / 2,
          monitor.top() + (monitor.height() - dialog.height()) / 2};
}

QString folderWithoutTrailingSeparator(const QString& folder) {
  QString out = folder;
  while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) {
    out.chop(1);
  }
  return out;
}

bool SelectDirectory(QString& folder, const QWidget* mainWindow) {
  folder.clear();
  std::unique_ptr<FolderDialog> dialog = makeSelectDirectoryDialog();
  if (QScreen* screen = nearestScreen(mainWindow)) {
    dialog->move(centredOn(screen->geometry(), dialog->size()));
  }
  if (dialog->exec() != QDialog::Accepted) {
    return false;
  }
  const QString chosen = dialog->selectedFolder();
  if (chosen.isEmpty()) {
    return false;
  }
  folder = folderWithoutTrailingSeparator(chosen);
  return true;
}

QStringList nameFiltersFromFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
  }
  return filters;
}

std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent, const QString& filter) {
  // Qt's own dialog, like the folder choice, so that both behave alike on every desktop.
  auto dialog = std::make_unique<QFileDialog>(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilters(nameFiltersFromFilter(filter));
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setSizeGripEnabled(true);
  return dialog;
}

std::optional<QStringList> ExecuteOpenDialog(QWidget* parent, const QString& filter) {
  std::unique_ptr<QFileDialog> dialog = makeOpenDialog(parent, filter);
  if (dialog->exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog->selectedFiles();
}

void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void keepNoSettings() {
  // The file dialog opens its settings as QSettings(QSettings::UserScope, "QtProject"), always in
  // the native format: on Linux an INI file under $XDG_CONFIG_HOME, with system-wide fallbacks
  // under /etc/xdg. Both places move to a folder that can never exist, beneath a file (our own
  // executable): QSettings then finds nothing to read and cannot make the folder, the file, or
  // its lock and temporary files, so nothing is written.
  QString nowhere = QCoreApplication::applicationFilePath();
  if (nowhere.isEmpty())
    nowhere = QStringLiteral("/dev/null");
  nowhere += QStringLiteral("/settings");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, nowhere);
}

std::string toPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString fromPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

std::optional<std::vector<std::string>> VclBatchHost::executeOpenDialog() {
  std::optional<QStringList> files = ExecuteOpenDialog(dialogOwner(), openDialogFilter());
  if (!files) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(files->size()));
  for (const QString& file : *files) {
    paths.push_back(toPath(file));
  }
  return paths;
}

void VclBatchHost::ShowMessage(const std::string& text) {
  vcl::ShowMessage(QString::fromStdString(text));
}

bool VclBatchHost::MessageDlg(const std::string& text) {
  return vcl::MessageDlg(QString::fromStdString(text));
}

bool VclBatchHost::SelectDirectory(std::string& folder) {
  QString chosen;
  const bool ok = vcl::SelectDirectory(chosen, dialogOwner());
  folder = toPath(chosen);
  return ok;
}

void VclBatchHost::ProcessMessages() {
  vcl::ProcessMessages();
}

bool VclBatchHost::FileExists(const std::string& path) {
  return kestrum::FileExists(path);
}

}  // namespace kestrum::vcl
