// Text from outside the program (file names, paths, the reader's messages, the build's
// addresses) is shown exactly as written in every label and box: never read as markup, and
// with its blanks kept.
#include <gtest/gtest.h>

#include <QTest>

#include "Unit1.h"
#include "UnitAbout.h"
#include "app_test_support.h"
#include "vcl_dialogs.h"

namespace kestrum::app {
namespace {

using testing::messageLabel;
using testing::showsTextAsWritten;

// Texts that markup would change: tags, an entity, and the three blanks of a progress line.
const char* const kOutsideTexts[] = {
    "Reverse Progress:1/2   /pictures/<i>clip.gif",
    "/pictures/a&lt;b.gifdoes not exist",
    "About: https://example.com/?a=1&amp;b=<b>2</b>",
};

TEST(OutsideText, EveryLabelOfBothWindowsShowsItAsWritten) {
  TForm1 form;
  TfrmAbout about;
  form.show();
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  QList<TLabel*> labels = form.findChildren<TLabel*>() + about.findChildren<TLabel*>();
  int checked = 0;
  for (TLabel* label : labels) {
    if (qobject_cast<TImage*>(label) != nullptr)
      continue;
    SCOPED_TRACE(label->objectName().toStdString());
    for (const char* text : kOutsideTexts) {
      label->setText(QString::fromUtf8(text));
      EXPECT_TRUE(showsTextAsWritten(label));
    }
    ++checked;
  }
  EXPECT_GE(checked, 8) << "the two progress lines and the About window's six lines";
}

TEST(OutsideText, BoxesShowItAsWritten) {
  const QString text = QStringLiteral(
      "Reverse finished with errors:\n/pictures/<i>clip.gif: "
      "does not exist\n/pictures/a&lt;b.gif: Cannot save empty GIF");
  for (auto& box : {vcl::makeInformationBox(text), vcl::makeConfirmation(text)}) {
    SCOPED_TRACE(box->windowTitle().toStdString());
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    QLabel* label = messageLabel(box.get());
    ASSERT_NE(label, nullptr) << "Qt's message box changed: find its text label anew";
    EXPECT_TRUE(showsTextAsWritten(label));
    box->hide();
  }
}

}  // namespace
}  // namespace kestrum::app
