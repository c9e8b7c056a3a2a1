// The application shell: the title, the error box for exceptions leaving a handler, the
// "Amakrits" style and its failure box, and the order of start-up and shutdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <stdexcept>

#include "StyleManager.h"
#include "Unit1.h"
#include "UnitAbout.h"
#include "app_test_support.h"
#include "application.h"
#include "gdiplus_session.h"
#include "modal_answers.h"
#include "program.h"
#include "test_support.h"

namespace kestrum::app {
namespace {

using testing::answerNextBox;
using testing::SeenBox;

// Drives the shell through its real event loop, style loader and start-up, and checks what reached
// the screen. A modal box holds its caller until it is answered, so each answer is queued, by
// answerNextBox, whenModal or a zero timer, before the call that raises the box. The tests share
// process-wide state: the style's resource root, the lifecycle observer, Form1 and frmAbout, and
// the closing state. A test that changes the root or the observer puts it back, and each call of
// RunWindows is followed by test::endClosing, so that modal loops work for the next test.
TEST(ApplicationTitle, ComesFromTheExecutableName) {
  EXPECT_EQ(ApplicationTitle(), "app_tests");
}

// Throws for QEvent::User only and passes other events on, so the object otherwise behaves like a
// plain QObject. The message holds quotes and a tag, which would look different if the box read it
// as rich text.
class Thrower : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User)
      throw std::runtime_error("Cannot open \"/pictures/<i>clip.gif\"");
    return QObject::event(event);
  }
};

TEST(ApplicationErrors, AnExceptionLeavingAHandlerIsShownAndTheLoopGoesOn) {
  Thrower thrower;
  SeenBox seen;
  answerNextBox(&seen);
  // Posted rather than sent: the throw then happens while qWaitFor below runs the loop, not inside
  // this statement. The event queue takes ownership of the event, so it has to come from the heap.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.text.isEmpty(); }, 5000));
  EXPECT_EQ(seen.title, ApplicationTitle());
  EXPECT_EQ(seen.text, "Cannot open \"/pictures/<i>clip.gif\"");
  EXPECT_TRUE(seen.textAsWritten) << "the message is shown as written, not as markup";
  EXPECT_EQ(seen.buttons.size(), 1);
  // The loop still delivers events afterwards.
  bool delivered = false;
  QTimer::singleShot(0, [&] { delivered = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return delivered; }, 2000));
}

// The resource root outlives a test, so it is put back in TearDown, which also runs when an ASSERT
// has ended the test early.
class StyleTest : public ::testing::Test {
 protected:
  void TearDown() override { TStyleManager::SetResourceRoot(":/styles"); }
};

TEST_F(StyleTest, AmakritsIsADarkFusionStyleThatReachesMessageBoxes) {
  ASSERT_TRUE(TStyleManager::TrySetStyle("Amakrits", true));
  EXPECT_EQ(TStyleManager::ActiveStyleName(), "Amakrits");
  const QColor window = QApplication::palette().color(QPalette::Window);
  const QColor text = QApplication::palette().color(QPalette::WindowText);
  // QColor::lightness runs from 0 to 255, so the two bounds ask for a ground in the lowest third
  // and text in the highest.
  EXPECT_LT(window.lightness(), 80) << "a dark ground";
  EXPECT_GT(text.lightness(), 180) << "light text";
  QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok);
  // The box is never shown, so it has to be polished by hand before its palette reflects the
  // application's style.
  box.ensurePolished();
  EXPECT_EQ(box.palette().color(QPalette::Window), window);
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST_F(StyleTest, AMissingStyleShowsOneBoxNamingItAndKeepsTheLook) {
  struct Case {
    QString root;
    QString name;
  };
  // Two ways to miss a style: an unknown name under the good root, and the good name under a root
  // without styles. Both must name the style asked for, as in "Style 'Nonexistent' not found".
  const Case cases[] = {{":/styles", "Nonexistent"}, {":/no-styles-here", "Amakrits"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    TStyleManager::SetResourceRoot(c.root);
    const QString styleBefore = QApplication::style()->name();
    const QColor windowBefore = QApplication::palette().color(QPalette::Window);
    SeenBox seen;
    answerNextBox(&seen);
    EXPECT_FALSE(TStyleManager::TrySetStyle(c.name, true));
    EXPECT_EQ(seen.text, QString("Style '%1' not found").arg(c.name));
    EXPECT_TRUE(seen.textAsWritten);
    EXPECT_EQ(seen.buttons.size(), 1) << "one close button";
    EXPECT_EQ(QApplication::style()->name(), styleBefore);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), windowBefore);
  }
}

TEST(Lifecycle, WindowsAreCreatedInOrderAndDestroyedAboutFirst) {
  std::vector<std::string> steps;
  // The observer holds a reference to steps, so it is cleared before steps goes out of scope. Each
  // step is copied into a string because a string_view does not own its text.
  SetLifecycleObserver([&](std::string_view step) { steps.emplace_back(step); });
  // Once the loop runs: open About, then close the main window while About is still open.
  bool aboutWasHidden = false;
  QTimer::singleShot(0, [&] {
    aboutWasHidden = frmAbout != nullptr && !frmAbout->isVisible();
    Form1->About1->trigger();
    Form1->close();
  });
  int exitCode = -1;
  {
    // The inner block ends the session while the observer is still set; otherwise "GDI+ stopped"
    // would be missing from steps.
    const GdiplusSession gdiplus;
    exitCode = RunWindows();
  }
  SetLifecycleObserver({});
  test::endClosing();
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(aboutWasHidden) << "frmAbout is created hidden";
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(frmAbout, nullptr);
  const std::vector<std::string> want = {
      "GDI+ started",         "Form1 created",   "frmAbout created", "frmAbout destroyed",
      "SourceImage released", "Form1 destroyed", "GDI+ stopped"};
  EXPECT_EQ(steps, want);
}

TEST(Lifecycle, AMissingStyleIsReportedBeforeAnyWindowAndTheProgramGoesOn) {
  TStyleManager::SetResourceRoot(":/no-styles-here");
  // Starts as true so that the test fails if the box never comes up and nothing sets it.
  bool windowsExistedAtTheBox = true;
  SeenBox seen;
  // The error box comes first; then, once the loop runs, the main window is closed.
  QTimer::singleShot(0, [&] {
    // If the box is up, this timer fires inside the box's own loop, before RunWindows can go on.
    // Without a box the branch is skipped, and the window is still closed below.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      windowsExistedAtTheBox = Form1 != nullptr || frmAbout != nullptr;
      seen.text = box->text();
      box->buttons().first()->click();
    }
    QTimer::singleShot(0, [] {
      if (Form1 != nullptr)
        Form1->close();
    });
  });
  const int exitCode = RunWindows();
  TStyleManager::SetResourceRoot(":/styles");
  test::endClosing();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(seen.text, "Style 'Amakrits' not found");
  EXPECT_FALSE(windowsExistedAtTheBox) << "the style is applied before any window is created";
}

}  // namespace
}  // namespace kestrum::app

namespace kestrum::app {
namespace {

// The program keeps nothing between runs, and Qt's file dialog must not do it on the program's
// behalf: what it would read back at a start is not read, and a start with "Open" cancelled and
// the window closed writes nothing into the configuration folder.
TEST(Settings, AStartWithOpenCancelledAndCloseReadsAndWritesNone) {
  // An empty value must stop the test: QDir would take it for the current directory, and the seed
  // path would become "/QtProject.conf" at the root.
  const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  ASSERT_FALSE(config.isEmpty());
  ASSERT_TRUE(QDir(config).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  // What the file dialog would have left behind: a last folder, a history and the list view.
  test::TempDir elsewhere;
  const QString lastFolder = QString::fromStdString(elsewhere.path().string());
  const QByteArray seeded = "[FileDialog]\nlastVisited=file://" + lastFolder.toUtf8() +
                            "\nhistory=file://" + lastFolder.toUtf8() + "\nviewMode=List\n";
  const QString seedPath = config + "/QtProject.conf";
  {
    QFile seed(seedPath);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(seeded);
  }

  QString openedIn;
  QStringList history;
  // Starts as the seeded value, so the check for Detail also fails if no dialog was ever examined.
  // The checks on openedIn and history would pass with their empty starting values.
  QFileDialog::ViewMode viewMode = QFileDialog::List;
  QTimer::singleShot(0, [&] {
    // Queued before the click, because the click returns only after the dialog is rejected; the
    // close after it then reaches the main window.
    test::whenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      openedIn = dialog->directory().absolutePath();
      history = dialog->history();
      viewMode = dialog->viewMode();
      dialog->reject();
    });
    Form1->Open->click();
    Form1->close();
  });
  RunWindows();
  test::endClosing();

  EXPECT_NE(openedIn, lastFolder) << "the open dialog read the last folder back";
  EXPECT_FALSE(history.contains(lastFolder)) << "the open dialog read its history back";
  EXPECT_EQ(viewMode, QFileDialog::Detail) << "the open dialog read its view back";
  QFile seed(seedPath);
  ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
  EXPECT_EQ(seed.readAll(), seeded) << "the settings file was rewritten";
  // The seed goes first, so that whatever is still listed came from the run. It would also fail
  // the whole program, since main checks this folder at the end.
  seed.remove();
  const QStringList left =
      QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_TRUE(left.isEmpty()) << "written into the configuration folder: "
                              << left.join(", ").toStdString();
}

}  // namespace
}  // namespace kestrum::app
