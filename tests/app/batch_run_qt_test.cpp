// The batch run through the real boxes and dialogs: a small window-less host over the Qt layer,
// with every box answered as a user would, and the close request during a run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>

#include "batch_run.h"
#include "file_exists.h"
#include "modal_answers.h"
#include "test_support.h"
#include "vcl_dialogs.h"

namespace kestrum::vcl {
namespace {

using test::chooseFolder;
using test::clickButton;
using Answerer = test::ModalAnswerer;

// Rows in memory; the reversal copies the file to "Reverse-<name>" and lets a hook act first.
struct Host : VclBatchHost {
  // One line of the list. The run reads rows through the methods below by index, so their order
  // here is the order of the files in the progress texts.
  struct Row {
    std::string path;
    bool selected = true;
  };
  int rowCount() override { return static_cast<int>(rows.size()); }
  int SelCount() override {
    int n = 0;
    for (const Row& row : rows) {
      n += row.selected ? 1 : 0;
    }
    return n;
  }
  // at() throws for a row outside the list instead of reading past it; a negative row turns into a
  // huge size_t and throws as well.
  bool Selected(int row) override { return rows.at(static_cast<size_t>(row)).selected; }
  std::string pathAt(int row) override { return rows.at(static_cast<size_t>(row)).path; }
  void appendRow(const std::string& path) override { rows.push_back({path, false}); }
  void DeleteSelected() override {
    std::erase_if(rows, [](const Row& r) { return r.selected; });
  }
  void SelectAll() override {
    for (Row& row : rows) {
      row.selected = true;
    }
  }
  void SetFocus() override {}
  void setGridLines() override {}
  void setReverseProgressGIFTips(const std::string& text) override { tips.push_back(text); }
  ReverseFileResult reverseFile(const std::string& path, const std::string& folder) override {
    // The hook is optional: an empty std::function would throw when called. It runs before the
    // copy is written, so a test can act in the middle of a file.
    if (onReverse) {
      onReverse();
    }
    ProcessMessages();
    // "/tmp/a/one.gif" gives "one.gif". Without a slash rfind returns npos, and npos + 1 wraps to
    // 0, which keeps the whole name.
    const std::string name = path.substr(path.rfind('/') + 1);
    std::ofstream(folder + "/Reverse-" + name) << "reversed";
    return {};
  }

  std::vector<Row> rows;
  std::vector<std::string> tips;
  std::function<void()> onReverse;
};

TEST(BatchRunQtTest, ARunFromConfirmationToClosingBox) {
  test::TempDir in;
  test::TempDir out;
  Host host;
  for (const char* name : {"one.gif", "two.gif"}) {
    std::ofstream(in.file(name)) << "GIF89a";
    host.rows.push_back({in.file(name), true});
  }
  // This file is never created, so the run meets a missing path after two good ones and has to
  // list it in the closing box.
  host.rows.push_back({in.file("gone.gif"), true});
  const QString savedTitle = applicationTitle();
  setApplicationTitle(QStringLiteral("Kestrum"));
  BatchRun run(host);
  // Has to exist before Button4Click, which comes back only when the run is over. The answers are
  // used in order, one for each modal window: confirmation, folder, closing box.
  Answerer answerer({clickButton("&Yes"), chooseFolder(out.path().string()), clickButton("OK")});
  run.Button4Click();
  EXPECT_EQ(
      answerer.seen,
      (std::vector<QString>{
          QStringLiteral("Confirm: Reverse selected item?"), QStringLiteral("Select Directory"),
          QStringLiteral("Kestrum: Reverse finished with errors:\n") +
              fromPath(in.file("gone.gif")) + QStringLiteral(": does not exist")}));
  EXPECT_TRUE(FileExists(out.file("Reverse-one.gif")));
  EXPECT_TRUE(FileExists(out.file("Reverse-two.gif")));
  // An ASSERT, because the next line indexes the list. The missing file gets a progress text too,
  // so three rows give three texts and the second reads 2/3.
  ASSERT_EQ(host.tips.size(), 3u);
  EXPECT_EQ(host.tips[1], "Reverse Progress:2/3   " + in.file("two.gif"));
  setApplicationTitle(savedTitle);
}

TEST(BatchRunQtTest, CloseRequestDuringARunLetsItFinishWithoutBoxes) {
  test::TempDir in;
  test::TempDir out;
  Host host;
  for (const char* name : {"one.gif", "two.gif", "three.gif"}) {
    std::ofstream(in.file(name)) << "GIF89a";
    host.rows.push_back({in.file(name), true});
  }
  BatchRun run(host);
  int reversals = 0;
  host.onReverse = [&] {
    // The close request arrives during the first of three files, so a count of 3 at the end shows
    // that the other two were still reversed.
    if (++reversals == 1) {
      // As the window's close event does it.
      EXPECT_TRUE(run.closeRequested());
      beginClosing();
    }
    // By now the modal loops return at once, so the cancel question goes unanswered. Taken as Yes
    // it would set CancelRequested and could stop the run before three.gif.
    if (reversals == 2) {
      run.Button7Click();  // a confirmation now would be a fault: it counts as No unseen
    }
  };
  // The third answer is a trap: it runs only if another box appears, and then records a failure
  // and closes the box so that the run does not hang.
  Answerer answerer({clickButton("&Yes"), chooseFolder(out.path().string()), [](QWidget* modal) {
                       ADD_FAILURE() << "a box after the close request: "
                                     << modal->windowTitle().toStdString();
                       modal->close();
                     }});
  run.Button4Click();
  EXPECT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(reversals, 3);
  EXPECT_FALSE(run.CancelRequested());
  EXPECT_TRUE(FileExists(out.file("Reverse-three.gif")));

  test::endClosing();
}

}  // namespace
}  // namespace kestrum::vcl
