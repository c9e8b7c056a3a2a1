// The framework layer under the file list and the batch run: the information box, the
// confirmation, the folder choice, the open dialog, the message pump and the end of the event
// loop when the window closes, each as the window's handlers expect them. VclBatchHost serves the
// dialog part of BatchHost; the main window adds the rows, the progress line and the reversal.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_run.h"

class QFileDialog;
class QMessageBox;
class QWidget;

namespace kestrum::vcl {

class FolderDialog;

// The application title that captions the information boxes. Unless set, it comes from the
// executable's file name, cut at its first "." with every character after the first in lower
// case ("Kestrum.bin" gives "Kestrum", "KESTRUM" gives "Kestrum").
QString applicationTitle();
void setApplicationTitle(const QString& title);
QString titleFromExecutableName(const QString& fileName);

// The main window was asked to close: the main event loop ends when control returns to it, so
// during a run the tool ends once the run's handler has returned, and any modal loop started
// from now on returns at once (a confirmation counts as No, a dialog as cancelled). The window's
// closeEvent: event->ignore(); batch.closeRequested(); vcl::beginClosing(); the window stays
// shown until the loop has ended. Which boxes the run still opens is the run's to decide: the
// closing state lives in BatchRun alone (batch_run.h).
void beginClosing();

// Information box: the text, one "OK" button, captioned with the application title.
void ShowMessage(const QString& text);
// Confirmation: captioned "Confirm", question icon, "&Yes" (default) and "&No"; Escape and any
// other way of closing it answer No. True only for Yes.
bool MessageDlg(const QString& text);
// Folder choice (FolderDialog): true with the folder the user picked (no trailing separator,
// except the root "/") when confirmed; false when cancelled. Opens on the home folder with
// nothing picked, centred on the monitor nearest mainWindow.
bool SelectDirectory(QString& folder, const QWidget* mainWindow);
// The open dialog's filter as the window sets it.
inline constexpr const char* kGifFileFilter = "GIF File|*.gif";
// The open dialog, showing filter ("description|pattern|..."): the chosen files in the dialog's
// order, or nothing when cancelled.
std::optional<QStringList> ExecuteOpenDialog(QWidget* parent,
                                             const QString& filter = QLatin1String(kGifFileFilter));
// "GIF File|*.gif" as Qt's name filters: {"GIF File (*.gif)"}. Patterns joined by ";" are
// shown side by side; a description without its pattern is dropped.
QStringList nameFiltersFromFilter(const QString& filter);
// Application.ProcessMessages: handles every pending event, then returns.
void ProcessMessages();

// The program keeps no settings between runs, but Qt's file dialog reads and writes its own
// (history, last folder, sidebar, column layout) through QSettings in the user's configuration
// folder. Moves the place of those settings to where nothing can be read or made. Called once
// the application object exists.
void keepNoSettings();

// The boxes and dialogs as the functions above show them, for tests to inspect.
std::unique_ptr<QMessageBox> makeInformationBox(const QString& text);
std::unique_ptr<QMessageBox> makeConfirmation(const QString& text);
std::unique_ptr<FolderDialog> makeSelectDirectoryDialog();
std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent,
                                            const QString& filter = QLatin1String(kGifFileFilter));
// The top-left corner that centres a window of size dialog on monitor, with the halves
// truncated toward zero.
QPoint centredOn(const QRect& monitor, const QSize& dialog);
// The folder as the folder choice returns it: without a trailing separator, except the root.
QString folderWithoutTrailingSeparator(const QString& folder);

// Paths cross into the Qt-free logic as the file system's bytes (UTF-8).
std::string toPath(const QString& path);
QString fromPath(const std::string& path);

// The dialog part of BatchHost over the functions above. The main window derives from it and
// adds the row access, the progress line and the reversal.
class VclBatchHost : public BatchHost {
 public:
  std::optional<std::vector<std::string>> executeOpenDialog() override;
  void ShowMessage(const std::string& text) override;
  bool MessageDlg(const std::string& text) override;
  bool SelectDirectory(std::string& folder) override;
  void ProcessMessages() override;
  bool FileExists(const std::string& path) override;

 protected:
  // The window the dialogs belong to and are placed by; none by default.
  virtual QWidget* dialogOwner() { return nullptr; }
  // The open dialog's filter ("description|pattern").
  virtual QString openDialogFilter() { return QLatin1String(kGifFileFilter); }
};

}  // namespace kestrum::vcl
