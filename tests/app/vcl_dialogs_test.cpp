// The boxes and dialogs under the file list and the batch run, on the offscreen platform: how
// they look, and what each way of answering them returns.
#include "vcl_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "folder_dialog.h"
#include "modal_answers.h"
#include "test_support.h"

namespace kestrum::vcl {
namespace {

using test::whenModal;

// Delivers the key press straight to the widget with sendEvent, so neither keyboard focus nor an
// active window is needed. The event is handled before this returns, so a caller can look at the
// box right after it. No key release follows.
void pressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// Collects the texts with their "&" shortcut marks, so an expected list has to say "&Yes", not
// "Yes".
QStringList buttonTexts(const QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) {
    texts << button->text();
  }
  // The order of a message box's buttons depends on the platform's layout. Sorted, the lists
  // compare the same everywhere, so an expected list must be written in sorted order too.
  texts.sort();
  return texts;
}

// The box is only built here and never shown, so its properties can be read without a modal loop
// or a queued answer.
TEST(VclDialogsTest, ConfirmationLooksTheWayTheUserKnowsIt) {
  std::unique_ptr<QMessageBox> box = makeConfirmation(QStringLiteral("Delete selected item?"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
  EXPECT_EQ(box->text(), QStringLiteral("Delete selected item?"));
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(buttonTexts(*box), (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("&Yes"));
  // The escape button is the one Qt takes as the answer when the box is dismissed by Escape or by
  // closing it. With "&No" here, dismissing the question can't count as consent.
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("&No"));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}

// Runs the blocking MessageDlg once for each way of answering. Only the "&Yes" button, clicked or
// reached by Enter as the default, may give true; every way of dismissing the box has to give
// false.
TEST(VclDialogsTest, OnlyYesLetsTheCallerGoOn) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    bool want;
  };
  // Builds an answer that clicks the button with exactly this text. If no button matches, nothing
  // is clicked and the box stays open, which the visibility check in the loop below reports.
  auto click = [](const char* text) {
    return [text](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QLatin1String(text)) {
          button->click();
        }
      }
    };
  };
  const Case cases[] = {
      {"Yes clicked", click("&Yes"), true},
      {"No clicked", click("&No"), false},
      {"Enter on the default", [](QMessageBox* box) { pressKey(box, Qt::Key_Return); }, true},
      {"Escape", [](QMessageBox* box) { pressKey(box, Qt::Key_Escape); }, false},
      {"closed", [](QMessageBox* box) { box->close(); }, false},
      {"rejected", [](QMessageBox* box) { box->reject(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString seen;
    // The answer has to be queued before MessageDlg is called, because that call blocks until the
    // box is answered. An ASSERT in this lambda leaves only the lambda, not the test.
    whenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      // Read before the answer is given and compared after MessageDlg returns. If the lambda never
      // ran, the text would still be empty and the comparison would fail.
      seen = box->text();
      c.answer(box);
      if (box->isVisible()) {
        box->done(0);  // the answer did not close it: fail, but do not hang
        ADD_FAILURE() << "the box stayed open";
      }
    });
    EXPECT_EQ(MessageDlg(QStringLiteral("Reverse selected item?")), c.want);
    EXPECT_EQ(seen, QStringLiteral("Reverse selected item?"));
  }
}

TEST(VclDialogsTest, InformationBoxHasOneOkAndTheApplicationTitle) {
  std::unique_ptr<QMessageBox> box = makeInformationBox(QStringLiteral("please select item!"));
  EXPECT_EQ(box->windowTitle(), applicationTitle());
  EXPECT_FALSE(applicationTitle().isEmpty());
  EXPECT_EQ(box->text(), QStringLiteral("please select item!"));
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(buttonTexts(*box), QStringList{QStringLiteral("OK")});

  // The application title is shared by the whole process. It is saved here and put back at the
  // end, so that later tests don't see the changed one.
  const QString savedTitle = applicationTitle();
  setApplicationTitle(QStringLiteral("Kestrum"));
  bool answered = false;
  whenModal([&](QWidget* modal) {
    auto* shown = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Kestrum"));
    EXPECT_EQ(shown->text(), QStringLiteral("Reverse Successfully"));
    pressKey(shown, Qt::Key_Return);
    // Set last, so it stays false when the lambda never ran or left early at its ASSERT.
    answered = true;
  });
  ShowMessage(QStringLiteral("Reverse Successfully"));
  EXPECT_TRUE(answered);
  setApplicationTitle(savedTitle);
}

// The cases pin two rules: everything from the first dot on is dropped, so "My.Tool.bin" gives
// "My", and a name all in capitals keeps only its first, so "KESTRUM" gives "Kestrum". The "Ä"
// case shows that this holds beyond ASCII, which is why the table is read as UTF-8.
TEST(VclDialogsTest, TitleFromTheExecutableName) {
  const std::pair<const char*, const char*> cases[] = {
      {"kestrum", "kestrum"},     {"Kestrum.exe", "Kestrum"}, {"KESTRUM", "Kestrum"},
      {"app_tests", "app_tests"}, {"My.Tool.bin", "My"},      {"x", "x"},
      {"ÄBC.exe", "Äbc"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(titleFromExecutableName(QString::fromUtf8(name)), QString::fromUtf8(want)) << name;
  }
}

TEST(VclDialogsTest, FolderChoiceLooksTheWayTheUserKnowsIt) {
  test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  QDir(folder).mkdir(QStringLiteral("sub"));
  std::fclose(std::fopen(dir.file("a.gif").c_str(), "wb"));

  std::unique_ptr<FolderDialog> dialog = makeSelectDirectoryDialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Directory"));
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  EXPECT_EQ(dialog->textLabel()->text(), QStringLiteral("Select Directory"));
  EXPECT_LE(dialog->textLabel()->geometry().bottom(), dialog->folderTree()->geometry().top())
      << "the text stands above the folders";
  EXPECT_TRUE(dialog->findChildren<QLineEdit*>().isEmpty()) << "no edit box";
  QStringList buttons;
  // findChildren searches nested children as well, so an extra button anywhere inside the dialog
  // would show up in this list.
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
    buttons << button->text();
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}))
      << "no new-folder button";
  EXPECT_TRUE(dialog->folderModel()->isReadOnly()) << "nothing can be renamed or deleted";

  // Folders only: the file beside "sub" is not listed.
  QFileSystemModel* model = dialog->folderModel();
  ASSERT_TRUE(dialog->selectFolder(folder));
  const QModelIndex parent = model->index(folder);
  // QFileSystemModel reads a folder only when it is asked for and does so in the background, so
  // right after expanding the row count can still be 0.
  dialog->folderTree()->expand(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(parent) > 0; }, 5000));
  // The first row may arrive before the others. The extra wait gives a wrongly listed "a.gif" time
  // to appear, so the check below doesn't pass merely by being early.
  QTest::qWait(50);
  QStringList listed;
  for (int row = 0; row < model->rowCount(parent); ++row)
    listed << model->index(row, 0, parent).data().toString();
  EXPECT_EQ(listed, QStringList{QStringLiteral("sub")});
}

TEST(VclDialogsTest, FolderChoiceOpensOnHomeWithNothingPicked) {
  std::unique_ptr<FolderDialog> dialog = makeSelectDirectoryDialog();
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  const QModelIndex home = dialog->folderModel()->index(QDir::homePath());
  // The current index and the selection are separate things in a Qt view. Home is current, so that
  // the arrow keys start there, but it isn't selected, so it doesn't count as picked and "OK"
  // stays disabled.
  EXPECT_EQ(dialog->folderTree()->currentIndex(), home) << "the keyboard starts at home";
  EXPECT_TRUE(dialog->folderTree()->isExpanded(home));
  EXPECT_TRUE(dialog->folderTree()->selectionModel()->selectedIndexes().isEmpty());
  EXPECT_TRUE(dialog->selectedFolder().isEmpty());
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  EXPECT_FALSE(dialog->okButton()->autoDefault() && dialog->okButton()->hasFocus());
}

// Confirming needs a folder that the user picked: Enter or "OK" on the freshly opened dialog
// choose nothing (the dialog stays open), a folder picked with the mouse or by typing its name
// is chosen.
TEST(VclDialogsTest, FolderChoiceConfirmsOnlyAPickedFolder) {
  const QString home = QDir::homePath();
  // Created directly under home because the dialog opens with home expanded, so the row can be
  // reached without opening any other folder.
  const QString picked = home + QStringLiteral("/Zebra pictures");
  ASSERT_TRUE(QDir().mkpath(picked));
  struct Case {
    const char* name;
    std::function<void(FolderDialog*)> answer;
    bool wantChosen;
  };
  // The folders load and sort in the background while the tree keeps home in view: wait until
  // the row is shown and has stopped moving, as a user would before clicking it.
  auto waitForPicked = [&](FolderDialog* dialog) {
    QFileSystemModel* model = dialog->folderModel();
    QTreeView* tree = dialog->folderTree();
    QRect last;
    int stillFor = 0;
    return QTest::qWaitFor(
        [&] {
          const QModelIndex index = model->index(picked);
          const QRect row = index.isValid() ? tree->visualRect(index) : QRect();
          const bool shown = row.isValid() && tree->viewport()->rect().contains(row);
          // Counts polls in a row that find the whole row visible at the same place. The first
          // sighting differs from the empty rectangle and gives 0, the next three give 1, 2 and 3,
          // so four equal polls are needed. Any move, or a row partly out of view, starts the
          // count again.
          stillFor = shown && row == last ? stillFor + 1 : 0;
          last = row;
          return stillFor >= 3;
        },
        5000);
  };
  const Case cases[] = {
      {"Enter at once", [](FolderDialog* d) { QTest::keyClick(d->folderTree(), Qt::Key_Return); },
       false},
      {"Enter on the keypad at once",
       [](FolderDialog* d) { QTest::keyClick(d->folderTree(), Qt::Key_Enter); }, false},
      {"OK at once", [](FolderDialog* d) { QTest::mouseClick(d->okButton(), Qt::LeftButton); },
       false},
      {"picked with the mouse, then OK",
       [&](FolderDialog* d) {
         ASSERT_TRUE(waitForPicked(d));
         QTreeView* tree = d->folderTree();
         const QRect row = tree->visualRect(d->folderModel()->index(picked));
         // visualRect gives viewport coordinates, and an item view takes its mouse events on the
         // viewport, so the click goes there and not to the tree itself.
         QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
         d->okButton()->click();
       },
       true},
      {"typed, then Enter",
       [&](FolderDialog* d) {
         ASSERT_TRUE(waitForPicked(d));
         // The typed letters drive the view's keyboard search, which moves to the row whose name
         // starts with them. The tree has no edit box for them to go into.
         QTest::keyClicks(d->folderTree(), QStringLiteral("Zebra"));
         QTest::keyClick(d->folderTree(), Qt::Key_Return);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool stayedOpen = false;
    whenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<FolderDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      c.answer(dialog);
      // Noted before the dialog is rejected below. Without that reject, SelectDirectory would go
      // on waiting in the cases where the answer confirms nothing.
      stayedOpen = dialog->isVisible();
      if (stayedOpen)
        dialog->reject();
    });
    // A leftover value shows that SelectDirectory empties the folder itself when nothing is
    // chosen, instead of leaving the caller's old text in place.
    QString folder = QStringLiteral("stale");
    EXPECT_EQ(SelectDirectory(folder, nullptr), c.wantChosen);
    EXPECT_EQ(stayedOpen, !c.wantChosen);
    EXPECT_EQ(folder, c.wantChosen ? picked : QString());
  }
  QDir().rmdir(picked);
}

TEST(VclDialogsTest, FolderChoiceReturnsTheFolderCentredOnTheMonitor) {
  test::TempDir dir;
  QWidget mainWindow;
  mainWindow.resize(400, 300);
  mainWindow.show();

  QPoint shownAt;
  QPoint wantAt;
  whenModal([&](QWidget* modal) {
    // Both positions are taken while the dialog is still up, since its place and size are only
    // settled once it is shown. They are compared after the call has returned.
    shownAt = modal->pos();
    wantAt = centredOn(mainWindow.screen()->geometry(), modal->size());
    // The slash is added on purpose: the folder that comes back must have lost it.
    test::chooseFolder(dir.path().string() + "/")(modal);
  });
  QString folder;
  EXPECT_TRUE(SelectDirectory(folder, &mainWindow));
  EXPECT_EQ(folder, QString::fromStdString(dir.path().string()));
  EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));
  EXPECT_EQ(shownAt, wantAt);

  whenModal([](QWidget* modal) { pressKey(modal, Qt::Key_Escape); });
  folder = QStringLiteral("stale");
  EXPECT_FALSE(SelectDirectory(folder, &mainWindow));
  EXPECT_TRUE(folder.isEmpty());

  // The root is the exception to the trailing separator rule, as without its slash nothing would
  // be left of it.
  whenModal(test::chooseFolder("/"));
  EXPECT_TRUE(SelectDirectory(folder, nullptr));
  EXPECT_EQ(folder, QStringLiteral("/"));
}

TEST(VclDialogsTest, CentringAndTrailingSeparators) {
  // Half of what is left over is added to the monitor's corner: 100 + (1920 - 601) / 2 = 100 + 659
  // = 759, and 50 + (1080 - 401) / 2 = 50 + 339 = 389.
  EXPECT_EQ(centredOn(QRect(100, 50, 1920, 1080), QSize(601, 401)), QPoint(759, 389));
  // A monitor left of the primary one has a negative origin, which has to be kept: -1280 + (1280 -
  // 400) / 2 = -840.
  EXPECT_EQ(centredOn(QRect(-1280, 0, 1280, 1024), QSize(400, 300)), QPoint(-840, 362));
  // Larger than the monitor: the halves truncate toward zero.
  EXPECT_EQ(centredOn(QRect(0, 0, 500, 400), QSize(601, 401)), QPoint(-50, 0));

  // All trailing slashes go, not just one, but a path made only of slashes keeps a single one.
  const std::pair<const char*, const char*> folders[] = {
      {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/", "/"}, {"//", "/"}};
  for (const auto& [in, want] : folders) {
    EXPECT_EQ(folderWithoutTrailingSeparator(QString::fromLatin1(in)), QString::fromLatin1(want))
        << in;
  }
}

TEST(VclDialogsTest, FilterAsNameFilters) {
  // The filter is a list of description and pattern pairs split at "|", with ";" between the
  // patterns of a pair. "Pictures|*.gif;*.png|All|*" has four parts and so gives two filters,
  // while "Dangling" has no pattern to pair with and gives none.
  const std::pair<const char*, QStringList> cases[] = {
      {"GIF File|*.gif", {QStringLiteral("GIF File (*.gif)")}},
      {"GIF|*.gif", {QStringLiteral("GIF (*.gif)")}},
      {"Pictures|*.gif;*.png|All|*",
       {QStringLiteral("Pictures (*.gif *.png)"), QStringLiteral("All (*)")}},
      {"Dangling", {}},
      {"", {}},
  };
  for (const auto& [filter, want] : cases) {
    EXPECT_EQ(nameFiltersFromFilter(QString::fromLatin1(filter)), want) << filter;
  }
}

TEST(VclDialogsTest, OpenDialogSettingsAndChosenFiles) {
  std::unique_ptr<QFileDialog> dialog = makeOpenDialog(nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("GIF File (*.gif)")});
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_TRUE(dialog->isSizeGripEnabled());
  EXPECT_TRUE(dialog->defaultSuffix().isEmpty());

  test::TempDir dir;
  for (const char* name : {"b.gif", "a.gif", "c.gif"}) {
    std::FILE* f = std::fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const QString folder = QString::fromStdString(dir.path().string());
  // "b.gif" is chosen before "a.gif" so that the result shows the order of choosing is kept and
  // not replaced by an alphabetical one.
  whenModal(test::chooseFiles(dir.path().string(), {"b.gif", "a.gif"}));
  std::optional<QStringList> files = ExecuteOpenDialog(nullptr);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files,
            (QStringList{folder + QStringLiteral("/b.gif"), folder + QStringLiteral("/a.gif")}));

  // Cancelling gives no value at all, which a caller can tell apart from a list of files.
  whenModal([](QWidget* modal) { pressKey(modal, Qt::Key_Escape); });
  EXPECT_FALSE(ExecuteOpenDialog(nullptr).has_value());
}

TEST(VclDialogsTest, AfterTheCloseRequestEveryBoxAnswersAtOnce) {
  // The mechanism the window relies on besides the run's own closing state (batch_run.h): once
  // the loop is told to exit, a box opened later returns at once, whoever shows it, and a
  // confirmation counts as No.
  beginClosing();
  std::unique_ptr<QMessageBox> box = makeConfirmation(QStringLiteral("Cancel Reverse?"));
  box->exec();
  // No button was clicked, so code that asks which one was gets null here and must not use it
  // unchecked.
  EXPECT_EQ(box->clickedButton(), nullptr);
  // No answer is queued for this call or the ones after it, so any that still waited for the user
  // would hang the test.
  EXPECT_FALSE(MessageDlg(QStringLiteral("Cancel Reverse?")));
  ShowMessage(QStringLiteral("Reverse Successfully"));  // returns without waiting
  QString folder = QStringLiteral("stale");
  EXPECT_FALSE(SelectDirectory(folder, nullptr));
  EXPECT_TRUE(folder.isEmpty());
  EXPECT_FALSE(ExecuteOpenDialog(nullptr).has_value());
  // The closing state has to end before the next answer is queued, because until then a box
  // returns without waiting for one.
  test::endClosing();
  whenModal([](QWidget* modal) { pressKey(modal, Qt::Key_Return); });
  EXPECT_TRUE(MessageDlg(QStringLiteral("Cancel Reverse?"))) << "modal loops work again";
}

TEST(VclDialogsTest, BatchHostPathsAndFileTest) {
  // The overrides are stubs that only make the class complete. The calls tested below, FileExists
  // and SelectDirectory, are the ones it inherits from VclBatchHost.
  struct Host : VclBatchHost {
    int rowCount() override { return 0; }
    int SelCount() override { return 0; }
    bool Selected(int) override { return false; }
    std::string pathAt(int) override { return {}; }
    void appendRow(const std::string&) override {}
    void DeleteSelected() override {}
    void SelectAll() override {}
    void SetFocus() override {}
    void setGridLines() override {}
    void setReverseProgressGIFTips(const std::string&) override {}
    ReverseFileResult reverseFile(const std::string&, const std::string&) override { return {}; }
  } host;
  test::TempDir dir;
  // The name is spelled as bytes, so it doesn't depend on the encoding of the source. The space
  // also ends the hex escape: a "b" directly after "\xa4" would be read as another hex digit.
  const std::string name = dir.file("\xc3\xa4 b.gif");  // "ä b.gif" in UTF-8
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(host.FileExists(name));
  // A folder exists as a path but must not pass for a file.
  EXPECT_FALSE(host.FileExists(dir.path().string()));
  EXPECT_EQ(toPath(fromPath(name)), name);
  // The round trip alone would also succeed if both directions used the same wrong encoding. This
  // checks that the text in between really holds the "ä".
  EXPECT_TRUE(fromPath(name).endsWith(QString::fromUtf8("\xc3\xa4 b.gif")));

  whenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<FolderDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
  });
  std::string folder = "stale";
  EXPECT_FALSE(host.SelectDirectory(folder));
  EXPECT_TRUE(folder.empty());
}

}  // namespace
}  // namespace kestrum::vcl
