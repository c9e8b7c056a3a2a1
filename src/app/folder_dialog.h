// The folder choice's dialog: "Select Directory" above a tree of the file system's folders, and
// "OK" and "Cancel". It lists no files, has no edit box and no new-folder button, and changes
// nothing on disk. It opens on the home folder with nothing selected; "OK" (and Enter) confirm
// only a folder that the user picked in the tree, with the mouse or the keyboard.
#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace kestrum::vcl {

class FolderDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FolderDialog(QWidget* parent = nullptr);

  // The folder picked in the tree, as a full path; empty while none is picked.
  QString selectedFolder() const;
  // Picks folder in the tree, as a click on it would; false when it is not a folder.
  bool selectFolder(const QString& folder);

  QLabel* textLabel() const { return m_text; }
  QTreeView* folderTree() const { return m_tree; }
  QFileSystemModel* folderModel() const { return m_model; }
  QPushButton* okButton() const;

 private:
  void showHome();
  void updateOkButton();

  QLabel* m_text = nullptr;
  QFileSystemModel* m_model = nullptr;
  QTreeView* m_tree = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  QString m_home;
  bool m_followHome = true;  // home is kept at the top of the tree until the user acts
};

}  // namespace kestrum::vcl
