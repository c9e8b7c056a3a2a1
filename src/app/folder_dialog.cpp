// The folder choice's dialog over Qt's file-system model.
#include "folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace kestrum::vcl {

namespace {

constexpr int kWidthPx = 380;
constexpr int kHeightPx = 420;

}  // namespace

FolderDialog::FolderDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FolderDialog"));
  setWindowTitle(QStringLiteral("Select Directory"));
  setSizeGripEnabled(true);

  m_text = new QLabel(QStringLiteral("Select Directory"), this);
  m_text->setObjectName(QStringLiteral("textLabel"));
  m_text->setTextFormat(Qt::PlainText);

  // Folders only, hidden ones left out, and nothing can be renamed, moved or deleted.
  m_model = new QFileSystemModel(this);
  m_model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  m_model->setReadOnly(true);
  m_model->setRootPath(QString());

  m_tree = new QTreeView(this);
  m_tree->setObjectName(QStringLiteral("folderTree"));
  m_tree->setModel(m_model);
  for (int column = 1; column < m_model->columnCount(); ++column)
    m_tree->hideColumn(column);
  m_tree->setHeaderHidden(true);
  m_tree->setSortingEnabled(true);
  m_tree->sortByColumn(0, Qt::AscendingOrder);
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setDragEnabled(false);
  m_tree->setAcceptDrops(false);

  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  for (QAbstractButton* button : m_buttons->buttons())
    button->setIcon(QIcon());
  m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  layout->addWidget(m_tree, 1);
  layout->addWidget(m_buttons);

  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    m_followHome = false;
    updateOkButton();
  });
  // The folders around home load and sort in the background, and push home down as they come.
  // Until the user picks or scrolls, home stays at the top of the tree.
  auto followHome = [this] {
    if (m_followHome)
      m_tree->scrollTo(m_model->index(m_home), QAbstractItemView::PositionAtTop);
  };
  connect(m_model, &QFileSystemModel::directoryLoaded, this, followHome);
  connect(m_model, &QAbstractItemModel::rowsInserted, this, followHome, Qt::QueuedConnection);
  connect(m_model, &QAbstractItemModel::layoutChanged, this, followHome, Qt::QueuedConnection);
  connect(m_tree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
          [this] { m_followHome = false; });

  resize(kWidthPx, kHeightPx);
  showHome();
  updateOkButton();
  m_tree->setFocus();
}

// Home and its subfolders in view, home the current row (so that the keyboard starts there), and
// nothing selected.
void FolderDialog::showHome() {
  m_home = QDir::homePath();
  const QModelIndex home = m_model->index(m_home);
  if (!home.isValid())
    return;
  for (QModelIndex folder = home; folder.isValid(); folder = folder.parent())
    m_tree->expand(folder);
  m_tree->selectionModel()->setCurrentIndex(home, QItemSelectionModel::NoUpdate);
  m_tree->scrollTo(home, QAbstractItemView::PositionAtTop);
}

QString FolderDialog::selectedFolder() const {
  const QModelIndexList rows = m_tree->selectionModel()->selectedRows();
  if (rows.isEmpty())
    return {};
  return m_model->filePath(rows.first());
}

bool FolderDialog::selectFolder(const QString& folder) {
  if (!QFileInfo(folder).isDir())
    return false;
  const QModelIndex index = m_model->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  if (!index.isValid())
    return false;
  for (QModelIndex above = index.parent(); above.isValid(); above = above.parent())
    m_tree->expand(above);
  m_tree->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_tree->scrollTo(index);
  return true;
}

QPushButton* FolderDialog::okButton() const {
  return m_buttons->button(QDialogButtonBox::Ok);
}

// "OK" needs a picked folder. While it is disabled, Enter chooses nothing either.
void FolderDialog::updateOkButton() {
  okButton()->setEnabled(!selectedFolder().isEmpty());
}

}  // namespace kestrum::vcl
