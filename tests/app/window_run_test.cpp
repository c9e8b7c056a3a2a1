// A whole batch through the main window, as a user does it: "Open" two GIFs, "Select All",
// "Reverse Selected" into a folder, and the closing box; then the two reversed files. Also the
// window closed in the middle of a run.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "Unit1.h"
#include "app_test_support.h"
#include "common/bitmap.h"
#include "encode/gif_writer.h"
#include "gdiplus_session.h"
#include "modal_answers.h"
#include "test_support.h"

namespace kestrum::app {
namespace {

using test::chooseFiles;
using test::chooseFolder;
using test::clickButton;
using test::ModalAnswerer;

// Writes a GIF of `frames` frames, frame k filled with a grey of level 40 * k.
void writeGif(const std::string& path, int frames) {
  TGIFImage gif;
  TBitmap bitmap;
  for (int k = 0; k < frames; ++k) {
    bitmap.Reset(pf24bit, 8, 6);
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width() * 3; ++x)
        row[x] = static_cast<uint8_t>(40 * k);
    }
    gif.Add(bitmap);
  }
  gif.SaveToFile(path);
}

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writeGif(m_sources.file("first.gif"), 3);
    writeGif(m_sources.file("second.gif"), 2);
    m_form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
  }

  GdiplusSession m_gdiplus;
  test::TempDir m_sources;
  test::TempDir m_output;
  TForm1 m_form;
};

TEST_F(WindowRun, OpenSelectAllReverseIntoAFolder) {
  {
    ModalAnswerer answers({chooseFiles(m_sources.path().string(), {"first.gif", "second.gif"})});
    QTest::mouseClick(m_form.Open, Qt::LeftButton);
    EXPECT_EQ(answers.seen.size(), 1u);
  }
  ASSERT_EQ(m_form.ListView1->topLevelItemCount(), 2);
  EXPECT_TRUE(m_form.ListView1->GridLines());
  EXPECT_EQ(m_form.ListView1->topLevelItem(0)->text(1),
            QString::fromStdString(m_sources.file("first.gif")));

  QTest::mouseClick(m_form.Button6, Qt::LeftButton);
  EXPECT_EQ(m_form.ListView1->selectedItems().size(), 2);
  EXPECT_EQ(m_form.focusWidget(), m_form.ListView1) << "Select All gives the list the focus";

  ModalAnswerer answers(
      {clickButton("&Yes"), chooseFolder(m_output.path().string()), clickButton("OK")});
  QTest::mouseClick(m_form.Button4, Qt::LeftButton);
  const std::vector<QString> want = {"Confirm: Reverse selected item?", "Select Directory",
                                     "app_tests: Reverse Successfully"};
  EXPECT_EQ(answers.seen, want);
  for (const char* name : {"Reverse-first.gif", "Reverse-second.gif"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / name));
  }
  EXPECT_EQ(m_form.lblReverseProgressGIFTips->text(),
            "Reverse Progress:2/2   " + QString::fromStdString(m_sources.file("second.gif")));
  EXPECT_EQ(m_form.lblReverseProgressFrameTips->text(), "2/2Frame");
  EXPECT_EQ(m_form.State().FrameCount, 2u);
  EXPECT_FALSE(m_form.State().SourceImage->Empty()) << "SourceImage keeps the last source";
}

TEST_F(WindowRun, ACancelDuringTheLastFileEndsAsCancelledOnlyWhenItStoppedTheFile) {
  struct Case {
    const char* name;
    QString frameLine;  // the frame line shown while the pump that gets the cancel runs
    QString wantBox;
    bool wantWritten;
  };
  // The last file has two frames. "Total 2 Frames" stands during the first frame's pump,
  // "1/2Frame" during the last frame's pump, after which no frame pass is left.
  const Case cases[] = {
      {"during the first frame's pump", "Total 2 Frames", "app_tests: Reverse Cancel", false},
      {"during the last frame's pump", "1/2Frame", "app_tests: Reverse Successfully", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_form.ListView1->clear();
    // The lines keep the last run's texts; the poll below must only see this run's.
    m_form.lblReverseProgressGIFTips->clear();
    m_form.lblReverseProgressFrameTips->clear();
    std::filesystem::remove(m_output.path() / "Reverse-first.gif");
    std::filesystem::remove(m_output.path() / "Reverse-second.gif");
    for (const char* name : {"first.gif", "second.gif"}) {
      auto* item = new QTreeWidgetItem({QString(), QString::fromStdString(m_sources.file(name))});
      m_form.ListView1->addTopLevelItem(item);
      item->setSelected(true);
    }
    bool cancelled = false;
    QObject context;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &context, [&] {
      if (!cancelled && m_form.lblReverseProgressGIFTips->text().endsWith("second.gif") &&
          m_form.lblReverseProgressFrameTips->text() == c.frameLine) {
        cancelled = true;
        QTest::mouseClick(m_form.Button7, Qt::LeftButton);
      }
    });
    poll.start(0);
    ModalAnswerer answers({clickButton("&Yes"), chooseFolder(m_output.path().string()),
                           clickButton("&Yes"), clickButton("OK")});
    QTest::mouseClick(m_form.Button4, Qt::LeftButton);
    poll.stop();
    ASSERT_EQ(answers.seen.size(), 4u);
    EXPECT_EQ(answers.seen[2], "Confirm: Cancel Reverse?");
    EXPECT_EQ(answers.seen[3], c.wantBox);
    EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / "Reverse-first.gif"));
    EXPECT_EQ(std::filesystem::exists(m_output.path() / "Reverse-second.gif"), c.wantWritten);
  }
}

TEST_F(WindowRun, FileNamesAreShownAsWritten) {
  // Names that markup would change. The first is missing, so the closing box names it too.
  const char* const names[] = {"<b>gone</b>.gif", "<i>clip.gif", "a&lt;b.gif"};
  writeGif(m_sources.file(names[1]), 2);
  writeGif(m_sources.file(names[2]), 2);
  const QString folder = QString::fromStdString(m_sources.path().string());
  for (const char* name : names) {
    auto* item = new QTreeWidgetItem({QString(), folder + "/" + name});
    m_form.ListView1->addTopLevelItem(item);
    item->setSelected(true);
  }
  // Every text the file line shows during the run, and whether it was shown as written.
  std::vector<QString> lines;
  bool linesAsWritten = true;
  QObject context;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &context, [&] {
    TLabel* line = m_form.lblReverseProgressGIFTips;
    if (!line->text().isEmpty() && (lines.empty() || lines.back() != line->text())) {
      lines.push_back(line->text());
      linesAsWritten = testing::showsTextAsWritten(line) && linesAsWritten;
    }
  });
  poll.start(0);
  bool boxAsWritten = false;
  ModalAnswerer answers(
      {clickButton("&Yes"), chooseFolder(m_output.path().string()), [&](QWidget* modal) {
         auto* box = qobject_cast<QMessageBox*>(modal);
         ASSERT_NE(box, nullptr);
         boxAsWritten = testing::showsTextAsWritten(testing::messageLabel(box));
         clickButton("OK")(modal);
       }});
  QTest::mouseClick(m_form.Button4, Qt::LeftButton);
  poll.stop();
  const std::vector<QString> want = {folder + "/<b>gone</b>.gifdoes not exist",
                                     "Reverse Progress:1/3   " + folder + "/<i>clip.gif",
                                     "Reverse Progress:2/3   " + folder + "/a&lt;b.gif"};
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(linesAsWritten);
  ASSERT_EQ(answers.seen.size(), 3u);
  EXPECT_EQ(answers.seen[2], "app_tests: Reverse finished with errors:\n" + folder +
                                 "/<b>gone</b>.gif: does not exist");
  EXPECT_TRUE(boxAsWritten);
  EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / "Reverse-<i>clip.gif"));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / "Reverse-a&lt;b.gif"));
}

TEST_F(WindowRun, ClosingTheWindowDuringARunLetsItFinish) {
  for (const char* name : {"first.gif", "second.gif"}) {
    auto* item = new QTreeWidgetItem({QString(), QString::fromStdString(m_sources.file(name))});
    m_form.ListView1->addTopLevelItem(item);
    item->setSelected(true);
  }
  // Closed while the first file is under way: the window stays, the run goes on to the end,
  // and its closing box is not waited for.
  bool closedDuringRun = false;
  QObject context;
  ModalAnswerer answers({clickButton("&Yes"), chooseFolder(m_output.path().string())});
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &context, [&] {
    if (!closedDuringRun && m_form.lblReverseProgressFrameTips->text().endsWith("Frame")) {
      closedDuringRun = true;
      m_form.close();
    }
  });
  poll.start(0);
  QTest::mouseClick(m_form.Button4, Qt::LeftButton);
  poll.stop();
  EXPECT_TRUE(closedDuringRun);
  EXPECT_TRUE(m_form.isVisible()) << "the window stays shown until it is destroyed";
  EXPECT_EQ(answers.seen.size(), 2u) << "no box after the close request";
  EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / "Reverse-first.gif"));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_output.path() / "Reverse-second.gif"));
  test::endClosing();
}

}  // namespace
}  // namespace kestrum::app
