// The boxes and dialogs under the file list and the batch run, on the offscreen platform: how
// they look, and what each way of answering them returns.
#include "vcl_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "modal_answers.h"
#include "test_support.h"

namespace kestrum::vcl {
namespace {

using test::whenModal;

void pressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

QStringList buttonTexts(const QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) {
    texts << button->text();
  }
  texts.sort();
  return texts;
}

TEST(VclDialogsTest, ConfirmationLooksTheWayTheUserKnowsIt) {
  std::unique_ptr<QMessageBox> box = makeConfirmation(QStringLiteral("Delete selected item?"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
  EXPECT_EQ(box->text(), QStringLiteral("Delete selected item?"));
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(buttonTexts(*box), (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("&Yes"));
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("&No"));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}

TEST(VclDialogsTest, OnlyYesLetsTheCallerGoOn) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    bool want;
  };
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
    whenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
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

  const QString savedTitle = applicationTitle();
  setApplicationTitle(QStringLiteral("Kestrum"));
  bool answered = false;
  whenModal([&](QWidget* modal) {
    auto* shown = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Kestrum"));
    EXPECT_EQ(shown->text(), QStringLiteral("Reverse Successfully"));
    pressKey(shown, Qt::Key_Return);
    answered = true;
  });
  ShowMessage(QStringLiteral("Reverse Successfully"));
  EXPECT_TRUE(answered);
  setApplicationTitle(savedTitle);
}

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

TEST(VclDialogsTest, FolderChoiceSettings) {
  std::unique_ptr<QFileDialog> dialog = makeSelectDirectoryDialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Directory"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  auto* newFolder = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  ASSERT_NE(newFolder, nullptr) << "Qt's dialog changed: find the new-folder button anew";
  EXPECT_TRUE(newFolder->isHidden());
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isHidden());
  EXPECT_TRUE(edit->text().isEmpty()) << "nothing is preselected";
}

TEST(VclDialogsTest, FolderChoiceReturnsTheFolderCentredOnTheMonitor) {
  test::TempDir dir;
  QWidget mainWindow;
  mainWindow.resize(400, 300);
  mainWindow.show();

  QPoint shownAt;
  QPoint wantAt;
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    shownAt = dialog->pos();
    wantAt = centredOn(mainWindow.screen()->geometry(), dialog->size());
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Choose button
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

  whenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QStringLiteral("/"));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Choose button
  });
  EXPECT_TRUE(SelectDirectory(folder, nullptr));
  EXPECT_EQ(folder, QStringLiteral("/"));
}

TEST(VclDialogsTest, CentringAndTrailingSeparators) {
  EXPECT_EQ(centredOn(QRect(100, 50, 1920, 1080), QSize(601, 401)), QPoint(759, 389));
  EXPECT_EQ(centredOn(QRect(-1280, 0, 1280, 1024), QSize(400, 300)), QPoint(-840, 362));
  // Larger than the monitor: the halves truncate toward zero.
  EXPECT_EQ(centredOn(QRect(0, 0, 500, 400), QSize(601, 401)), QPoint(-50, 0));

  const std::pair<const char*, const char*> folders[] = {
      {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/", "/"}, {"//", "/"}};
  for (const auto& [in, want] : folders) {
    EXPECT_EQ(folderWithoutTrailingSeparator(QString::fromLatin1(in)), QString::fromLatin1(want))
        << in;
  }
}

TEST(VclDialogsTest, FilterAsNameFilters) {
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
  whenModal(test::chooseFiles(dir.path().string(), {"b.gif", "a.gif"}));
  std::optional<QStringList> files = ExecuteOpenDialog(nullptr);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files,
            (QStringList{folder + QStringLiteral("/b.gif"), folder + QStringLiteral("/a.gif")}));

  whenModal([](QWidget* modal) { pressKey(modal, Qt::Key_Escape); });
  EXPECT_FALSE(ExecuteOpenDialog(nullptr).has_value());
}

TEST(VclDialogsTest, AfterTheCloseRequestEveryBoxAnswersAtOnce) {
  // Whatever is shown would be a fault: answer it so the test does not hang, and fail.
  auto watch = std::make_unique<QObject>();
  whenModal(
      [](QWidget* modal) {
        ADD_FAILURE() << "a box was shown: " << modal->windowTitle().toStdString();
        modal->close();
      },
      1000, watch.get());
  setClosing(true);
  EXPECT_FALSE(MessageDlg(QStringLiteral("Cancel Reverse?")));
  ShowMessage(QStringLiteral("Reverse Successfully"));
  QString folder = QStringLiteral("stale");
  EXPECT_FALSE(SelectDirectory(folder, nullptr));
  EXPECT_TRUE(folder.isEmpty());
  EXPECT_FALSE(ExecuteOpenDialog(nullptr).has_value());
  setClosing(false);
  watch.reset();

  // The mechanism the window relies on: once the loop is told to exit, a box opened later
  // returns at once, whoever shows it.
  beginClosing();
  EXPECT_TRUE(closing());
  std::unique_ptr<QMessageBox> box = makeConfirmation(QStringLiteral("Cancel Reverse?"));
  box->exec();
  EXPECT_EQ(box->clickedButton(), nullptr);
  test::endClosing();
  whenModal([](QWidget* modal) { pressKey(modal, Qt::Key_Return); });
  EXPECT_TRUE(MessageDlg(QStringLiteral("Cancel Reverse?"))) << "modal loops work again";
}

TEST(VclDialogsTest, BatchHostPathsAndFileTest) {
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
  const std::string name = dir.file("\xc3\xa4 b.gif");  // "ä b.gif" in UTF-8
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(host.FileExists(name));
  EXPECT_FALSE(host.FileExists(dir.path().string()));
  EXPECT_EQ(toPath(fromPath(name)), name);
  EXPECT_TRUE(fromPath(name).endsWith(QString::fromUtf8("\xc3\xa4 b.gif")));

  whenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
  });
  std::string folder = "stale";
  EXPECT_FALSE(host.SelectDirectory(folder));
  EXPECT_TRUE(folder.empty());
}

}  // namespace
}  // namespace kestrum::vcl
