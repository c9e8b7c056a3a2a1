// The About window: its layout, texts and behaviour, and the links it and the popup menu hand
// to the desktop's opener.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "Unit1.h"
#include "UnitAbout.h"
#include "links.h"

namespace kestrum::app {
namespace {

// Form1 and frmAbout as start-up creates them, for the length of one test.
class Windows {
 public:
  // Both windows go into the globals that the tests and their menu actions use, so only one of
  // these objects may exist at a time. Form1 comes first because the About window's constructor
  // takes it.
  Windows() {
    Form1 = new TForm1();
    frmAbout = new TfrmAbout(Form1);
    Form1->move(200, 150);
    Form1->show();
  }
  // Teardown runs in reverse: the About window goes before the form it was constructed with, since
  // a Qt parent deletes the children it still has.
  ~Windows() {
    delete frmAbout;
    delete Form1;
  }
};

TEST(AboutWindow, Settings) {
  // Built without a main window and never shown, so everything checked here comes from
  // construction alone.
  TfrmAbout about;
  EXPECT_EQ(about.size(), QSize(351, 314));
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  EXPECT_EQ(about.windowTitle(), "About");
  const Qt::WindowFlags flags = about.windowFlags();
  // The window type is several bits, so it is masked out and compared whole: Qt::Dialog is 3 and
  // Qt::Window is 1, and a bare test against Qt::Dialog would accept a plain window too.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(about.isModal());
  EXPECT_FALSE(about.isVisible()) << "created hidden";
  // No icon in the title bar: not the application's, and one that draws nothing.
  const QImage icon = about.windowIcon().pixmap(16, 16).toImage();
  // A null image has no pixels, so the loop below would find it blank without checking anything.
  ASSERT_FALSE(icon.isNull());
  bool blank = true;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x)
      blank = blank && qAlpha(icon.pixel(x, y)) == 0;
  }
  EXPECT_TRUE(blank) << "the About window's icon draws something";

  struct Case {
    QLabel* label;
    int topPx;
    int heightPx;
    int fontPx;
    bool link;
  };
  // The rows stack without gaps and fill the window: 142 + 36 = 178, + 32 = 210, + 27 = 237, + 24
  // = 261, + 27 = 288, and the last row's 26 ends at 314, the window's height. Changing one height
  // moves every row below it.
  const Case cases[] = {
      {about.Image1, 0, 142, 11, false},      {about.lblProductName, 142, 36, 13, false},
      {about.lblVersion, 178, 32, 13, false}, {about.lblCopyright, 210, 27, 11, false},
      {about.lblAbout, 237, 24, 11, true},    {about.lblSupport, 261, 27, 11, true},
      {about.lblEmail, 288, 26, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label->objectName().toStdString());
    EXPECT_EQ(c.label->geometry(), QRect(0, c.topPx, 351, c.heightPx));
    EXPECT_EQ(c.label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(c.label->font().pixelSize(), c.fontPx);
    EXPECT_EQ(c.label->font().underline(), c.link);
    // Links keep the plain arrow as well; in this table only the underline sets them apart.
    EXPECT_EQ(c.label->cursor().shape(), Qt::ArrowCursor);
  }
  EXPECT_EQ(about.Image1->pixmap().size(), QSize(128, 128));
  EXPECT_TRUE(about.Image1->pixmap().hasAlphaChannel());
}

TEST(AboutWindow, ShowFillsTheTexts) {
  TfrmAbout about;
  about.show();
  EXPECT_EQ(about.lblProductName->text(), "Kestrum");
  EXPECT_EQ(about.lblVersion->text(), "Version: 1.1.5.8");
  EXPECT_FALSE(about.lblCopyright->text().isEmpty());
  EXPECT_FALSE(about.lblCopyright->text().contains('\n'));
  EXPECT_EQ(about.lblAbout->text(), QString("About: ") + CompanyPageUrl);
  EXPECT_EQ(about.lblSupport->text(), QString("Support: ") + SupportPageUrl);
  EXPECT_EQ(about.lblEmail->text(), QString(SupportMailAddress));
}

TEST(AboutWindow, FirstShowingCentresOnTheMainWindowLaterOnesKeepThePosition) {
  Windows windows;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
  Form1->About1->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frmAbout));
  const QPoint offset = frmAbout->frameGeometry().center() - Form1->frameGeometry().center();
  // Centres are whole pixels, so an odd size against an even one can put each axis off by one,
  // which makes 2 in all.
  EXPECT_LE(offset.manhattanLength(), 2)
      << "have the About window's centre off by " << offset.x() << "," << offset.y();

  // Moved by the user, then closed: closing hides it, and the next showing keeps the place.
  const QPointer<TfrmAbout> alive(frmAbout);
  frmAbout->move(30, 40);
  // The position is read back rather than taken as (30, 40), since the window system may place the
  // window elsewhere.
  const QPoint moved = frmAbout->pos();
  EXPECT_TRUE(frmAbout->close());
  EXPECT_FALSE(frmAbout->isVisible());
  EXPECT_FALSE(alive.isNull()) << "closing must hide the window, not destroy it";
  EXPECT_TRUE(Form1->isVisible()) << "closing About does not end the program";
  Form1->About1->trigger();
  EXPECT_TRUE(frmAbout->isVisible());
  EXPECT_EQ(frmAbout->pos(), moved);
}

TEST(AboutWindow, AboutWhileOpenBringsItToTheFrontAndChangesNothingElse) {
  Windows windows;
  Form1->About1->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frmAbout));
  frmAbout->move(60, 70);
  const QPoint place = frmAbout->pos();
  // This text serves as a marker: filling the labels again, as a first showing does, would
  // overwrite it.
  frmAbout->lblCopyright->setText("changed while shown");

  // The main window must be active first, or the later wait would succeed without the menu action
  // having raised anything.
  QApplication::setActiveWindow(Form1);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  Form1->About1->trigger();
  EXPECT_TRUE(QTest::qWaitForWindowActive(frmAbout)) << "About must come to the front";
  EXPECT_EQ(frmAbout->pos(), place);
  EXPECT_EQ(frmAbout->lblCopyright->text(), "changed while shown")
      << "an open window is not filled again";
}

// A stand-in for the desktop's opener, first on the PATH, writing each call's arguments to a
// file: the argument count on one line, then one argument per line.
class FakeOpener {
 public:
  FakeOpener() : m_oldPath(qgetenv("PATH")) {
    m_log = m_dir.filePath("calls.txt");
    const QString script = m_dir.filePath("xdg-open");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // A call with the single argument "a" appends two lines, "1" and "a". Appending keeps earlier
    // calls, which nextCall skips by its count of lines read.
    file.write(QStringLiteral("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; }"
                              " >> '%1'\n")
                   .arg(m_log)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (m_dir.path() + ":").toUtf8() + m_oldPath);
  }
  ~FakeOpener() { qputenv("PATH", m_oldPath); }

  // Waits for the next call and returns its arguments.
  QStringList nextCall() {
    // The script writes the count and the arguments separately, so a read may catch a call half
    // written. The first wait is for the count line, the second for as many lines as it announces.
    // With nothing read yet and the lines "1" and "a", count is 1, two lines are needed, the
    // result is "a" and m_linesRead becomes 2. Each wait gives up after five seconds.
    QStringList lines;
    (void)QTest::qWaitFor(
        [&] {
          QFile file(m_log);
          if (!file.open(QIODevice::ReadOnly))
            return false;
          lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
          return lines.size() > m_linesRead;
        },
        5000);
    if (lines.size() <= m_linesRead)
      return {"<no call>"};
    const int count = lines[m_linesRead].toInt();
    (void)QTest::qWaitFor(
        [&] {
          QFile file(m_log);
          file.open(QIODevice::ReadOnly);
          lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
          return lines.size() >= m_linesRead + 1 + count;
        },
        5000);
    const QStringList call = lines.mid(m_linesRead + 1, count);
    m_linesRead += 1 + count;
    return call;
  }

 private:
  QTemporaryDir m_dir;
  QByteArray m_oldPath;
  QString m_log;
  int m_linesRead = 0;
};

TEST(Links, EachLinkHandsItsExactTextToTheOpener) {
  // Declared before the windows, so the changed PATH is in place before any link is used and is
  // restored only after they are gone.
  FakeOpener opener;
  Windows windows;
  Form1->About1->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frmAbout));

  struct Case {
    const char* what;
    // The click is stored as a function so that it runs inside the loop, one case at a time, each
    // followed by reading its call.
    std::function<void()> click;
    QString target;
  };
  const Case cases[] = {
      {"Online Help", [] { Form1->OnlineHelp1->trigger(); }, UserGuideUrl},
      {"Check For Update", [] { Form1->CheckForUpdate1->trigger(); }, ProductPageUrl},
      {"product name", [] { QTest::mouseClick(frmAbout->lblProductName, Qt::LeftButton); },
       ProductPageUrl},
      {"About link", [] { QTest::mouseClick(frmAbout->lblAbout, Qt::LeftButton); }, CompanyPageUrl},
      {"Support link", [] { QTest::mouseClick(frmAbout->lblSupport, Qt::LeftButton); },
       SupportPageUrl},
      {"mail link", [] { QTest::mouseClick(frmAbout->lblEmail, Qt::LeftButton); },
       QString("mailto: ") + SupportMailAddress + "?subject=Kestrum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.click();
    // Comparing with a one-element list also checks that the target arrives as a single argument,
    // even the mail link with its space.
    EXPECT_EQ(opener.nextCall(), QStringList{c.target});
  }
  // The version line is no link.
  QTest::mouseClick(frmAbout->lblVersion, Qt::LeftButton);
  QTest::mouseClick(frmAbout->lblCopyright, Qt::LeftButton);
  // A real link follows the plain labels, so the test need not wait out a timeout to see that
  // nothing happened: a call logged ahead of this one would be returned in its place.
  Form1->CheckForUpdate1->trigger();
  EXPECT_EQ(opener.nextCall(), QStringList{QString(ProductPageUrl)})
      << "a click on a plain label must not open anything";
}

}  // namespace
}  // namespace kestrum::app
