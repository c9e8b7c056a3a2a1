// The main window: its layout and settings, tab order, which handler each control reaches,
// and the popup menu on both clicks of ImgList.
#include <gtest/gtest.h>

#include <utility>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include "StyleManager.h"
#include "Unit1.h"
#include "UnitAbout.h"

namespace kestrum::app {
namespace {

// Builds real windows on the test platform and checks them from outside: geometry, painted pixels,
// focus, accessibility texts and the handlers that input events reach. Each test makes its own
// TForm1 on the stack, so no list contents or selection carry over from one to the next. Tests
// that depend on painting, focus or real input show the form and wait until it is exposed or
// active, while tests of plain settings read an unshown form. RecordingForm replaces the handlers,
// so events can be traced without dialogs opening.
TEST(MainWindow, WindowSettings) {
  TForm1 form;
  EXPECT_EQ(form.size(), QSize(659, 254));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the window must not be resizable";
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.windowTitle(), QString()) << "caption before the first showing";
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.OpenDialog1Filter, QStringLiteral("GIF File|*.gif"));

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestrum"));
  // The virtual geometry spans all screens of the desktop, not the primary one alone.
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  const QPoint offset = form.frameGeometry().center() - desktop.center();
  // Two pixels of slack, since QRect::center works in whole pixels and the centre of an even
  // length, such as the height of 254, falls between two of them.
  EXPECT_LE(offset.manhattanLength(), 2)
      << "have the window's centre off the desktop's by " << offset.x() << "," << offset.y();
}

TEST(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
  TForm1 form;
  struct Case {
    QWidget* widget;
    QRect geometry;
    QString caption;
  };
  // Geometry is relative to the parent. Panel2 fills the window from 0,0, so its children's
  // positions are window positions as well. The list starts at 1 and is 657 wide, which ends it at
  // 658 and leaves one pixel of the 659 for the panel's bevel on either side. Captions are
  // compared for push buttons only.
  const Case cases[] = {
      {form.Panel2, {0, 0, 659, 254}, {}},
      {form.ListView1, {1, 1, 657, 163}, {}},
      {form.Open, {24, 183, 105, 25}, "Open"},
      {form.Button6, {137, 183, 105, 25}, "Select All"},
      {form.Button3, {251, 183, 105, 25}, "Delete Selected"},
      {form.Button4, {364, 183, 105, 25}, "Reverse Selected"},
      {form.Button7, {478, 183, 105, 25}, "Cancel Reverse"},
      {form.ImgList, {589, 183, 19, 19}, {}},
      {form.lblReverseProgressGIFTips, {4, 216, 651, 14}, {}},
      {form.lblReverseProgressFrameTips, {4, 236, 651, 14}, {}},
      {form.Image1, {508, 36, 105, 105}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.caption);
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
    if (c.widget != form.Panel2)
      EXPECT_EQ(c.widget->parentWidget(), form.Panel2);
  }
  EXPECT_EQ(form.Panel2->frameShape(), QFrame::Panel);
  EXPECT_EQ(form.Panel2->frameShadow(), QFrame::Raised);
  EXPECT_EQ(form.Panel2->lineWidth(), 1);

  for (TLabel* line : {form.lblReverseProgressGIFTips, form.lblReverseProgressFrameTips}) {
    EXPECT_EQ(line->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(line->wordWrap());
    EXPECT_EQ(line->text(), QString()) << "progress lines start empty";
    // Runs of 400 letters are far wider than the 651 pixels of the label, and word wrap is on, so
    // a label free to grow would need several lines.
    line->setText(QString(400, 'x') + " wrapped words " + QString(400, 'y'));
    EXPECT_EQ(line->height(), 14) << "a long text must not make the line taller";
  }
  // isHidden rather than isVisible: the form has not been shown, so isVisible would be false for
  // every child and prove nothing.
  EXPECT_TRUE(form.Image1->isHidden());
  EXPECT_EQ(form.ImgList->pixmap().size(), QSize(19, 19));
  EXPECT_TRUE(form.ImgList->pixmap().hasAlphaChannel());

  const QList<QAction*> items = form.PopupMenu1->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Online Help");
  EXPECT_EQ(items[1]->text(), "Check For Update");
  EXPECT_EQ(items[2]->text(), "About");
}

TEST(MainWindow, ListViewSettings) {
  TForm1 form;
  TListView* list = form.ListView1;
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->headerItem()->text(0), QString());
  EXPECT_EQ(list->headerItem()->text(1), "Path");
  // The first column is there but has no width, so the path lives in column 1. That is why the
  // tests that add an item put an empty string in front of the path.
  EXPECT_EQ(list->header()->sectionSize(0), 0);
  EXPECT_EQ(list->header()->sectionSize(1), 658);
  EXPECT_FALSE(list->header()->isHidden());
  EXPECT_FALSE(list->header()->sectionsClickable()) << "a header click must not sort";
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(list->GridLines()) << "grid lines are off until the first confirmed Open";
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle) << "a long path keeps its file name in sight";
}

// What a screen reader is told: every control has a name and a description, and the progress
// lines are status lines named by the text they show.
TEST(MainWindow, AssistiveTechnologyCanFollowTheWindowAndARun) {
  TForm1 form;
  const std::pair<QWidget*, QString> named[] = {
      {form.ListView1, "GIF files"},
      {form.Open, "Open"},
      {form.Button6, "Select All"},
      {form.Button3, "Delete Selected"},
      {form.Button4, "Reverse Selected"},
      {form.Button7, "Cancel Reverse"},
      {form.ImgList, "Menu"},
  };
  for (const auto& [widget, name] : named) {
    SCOPED_TRACE(widget->objectName().toStdString());
    // Qt creates the interface on demand and keeps ownership of it, so it is not deleted here.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), name);
    EXPECT_FALSE(face->text(QAccessible::Description).isEmpty());
  }

  // QLabel tells a new text as a change of the name while the label has no accessible name
  // of its own; the offscreen platform has no assistive technology to receive it.
  for (QLabel* line : {form.lblReverseProgressGIFTips, form.lblReverseProgressFrameTips}) {
    SCOPED_TRACE(line->objectName().toStdString());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::StatusBar);
    EXPECT_FALSE(face->text(QAccessible::Description).isEmpty());
    // The label must stay without an accessible name: a fixed one would take the place of the
    // text, and the progress would no longer be read out as the name.
    EXPECT_TRUE(line->accessibleName().isEmpty());
    line->setText(QStringLiteral("Reverse Progress:1/2   /pictures/a.gif"));
    EXPECT_EQ(face->text(QAccessible::Name), line->text());
  }
}

TEST(MainWindow, ListShowsTheSelectionOnlyWithTheFocusAndGridLinesOnlyWhenOn) {
  TForm1 form;
  TListView* list = form.ListView1;
  auto* item = new QTreeWidgetItem({QString(), QStringLiteral("/pictures/a.gif")});
  list->addTopLevelItem(item);
  form.show();
  // A widget gets the keyboard focus only in an active window, so without this the hasFocus check
  // below could not hold.
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  item->setSelected(true);
  const QRect row = list->visualItemRect(item);
  const QColor highlight = list->palette().color(QPalette::Highlight);
  // A point of the row's background well right of its text, and one on its lower edge.
  const QPoint background(row.right() - 20, row.center().y());
  const QPoint lowerEdge(row.center().x(), row.bottom());
  // Grabs the viewport afresh on each call, so a colour read after a change of focus or grid lines
  // shows the new state.
  auto colourAt = [&](QPoint p) { return list->viewport()->grab().toImage().pixelColor(p); };
  // The style may shade a selection slightly; a few units either way still count as equal.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <=
           40;
  };

  list->setFocus();
  ASSERT_TRUE(list->hasFocus());
  EXPECT_TRUE(near(colourAt(background), highlight))
      << "a selected row is highlighted with the focus: want " << highlight.name().toStdString()
      << ", have " << colourAt(background).name().toStdString();
  // Moves the focus away without touching the selection: the item stays selected, and only the way
  // it is painted may change.
  form.Open->setFocus();
  EXPECT_FALSE(near(colourAt(background), highlight)) << "and not without it";

  // Read at the same point and in the same focus state as the check after it, so that only the
  // grid line can account for a difference.
  const QColor ground = colourAt(lowerEdge);
  list->SetGridLines(true);
  EXPECT_NE(colourAt(lowerEdge), ground) << "grid lines are drawn once they are on";
}

// On the dark style the grid lines must be seen (the style's "mid" shade lies a few levels off
// the ground), yet stay well short of the text, so that the list does not get loud.
TEST(MainWindow, GridLinesCanBeSeenOnTheDarkStyleWithoutShouting) {
  ASSERT_TRUE(TStyleManager::TrySetStyle("Amakrits", false));
  TForm1 form;
  TListView* list = form.ListView1;
  auto* item = new QTreeWidgetItem({QString(), QStringLiteral("/pictures/a.gif")});
  list->addTopLevelItem(item);
  list->SetGridLines(true);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect row = list->visualItemRect(item);
  const QImage shot = list->viewport()->grab().toImage();
  // The ground is taken at mid height near the right end, clear of the text and the line; the line
  // is taken on the row's last pixel row.
  const int ground = shot.pixelColor(row.right() - 20, row.center().y()).lightness();
  const int line = shot.pixelColor(row.center().x(), row.bottom()).lightness();
  const int text = list->palette().color(QPalette::Text).lightness();
  EXPECT_GE(std::abs(line - ground), 30)
      << "grid line lightness " << line << " on a ground of " << ground;
  // Together with the check above this sets a band. With a ground of 40 and text of 220 the
  // contrast is 180, so the line may differ from the ground by 30 to 60. Text less than 90 away
  // from the ground leaves no value that passes both.
  EXPECT_LE(std::abs(line - ground), std::abs(text - ground) / 3)
      << "grid line lightness " << line << " on a ground of " << ground << ", text " << text;
}

TEST(MainWindow, TabOrderAndFirstFocus) {
  TForm1 form;
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.ListView1) << "focus on first activation";

  // Not the order on screen, where the buttons run Open, Select All, Delete Selected, Reverse
  // Selected, Cancel Reverse. The tab order therefore has to be set on its own and does not follow
  // from the positions.
  const QWidget* expected[] = {form.ListView1, form.Button3, form.Open,
                               form.Button6,   form.Button7, form.Button4};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(QApplication::focusWidget(), expected[i])
        << "have " << QApplication::focusWidget()->objectName().toStdString();
    // Sent to whichever widget has the focus now, so each pass goes on from where the last one
    // ended. The sixth Tab leaves the last button and is what the check after the loop looks at.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(QApplication::focusWidget(), form.ListView1) << "the order wraps to the list";
}

// The face asked for is the face drawn (no silent substitute of other measure), both windows
// draw in it, and its metrics fit the layout: every caption clears its button's edges, every
// line fits its label.
TEST(WindowFont, BothWindowsDrawInOneFaceThatFitsTheLayout) {
  TForm1 form;
  TfrmAbout about;
  form.show();
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  const QString family = WindowFont(11).family();
  // findChildren returns descendants only, so the two windows themselves are added on the next
  // line.
  QList<QWidget*> widgets = form.findChildren<QWidget*>() + about.findChildren<QWidget*>();
  widgets << &form << &about;
  for (QWidget* widget : widgets) {
    if (qobject_cast<QMenu*>(widget) != nullptr)
      continue;
    SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->metaObject()->className());
    // QFont::family would only repeat the name that was asked for. QFontInfo tells which face was
    // really matched, so a substitute shows up here.
    EXPECT_EQ(QFontInfo(widget->font()).family(), family) << "asked for " << family.toStdString();
  }
  for (QPushButton* button : {form.Open, form.Button6, form.Button3, form.Button4, form.Button7}) {
    SCOPED_TRACE(button->text().toStdString());
    const int captionPx = QFontMetrics(button->font()).horizontalAdvance(button->text());
    // For a button 105 pixels wide this allows a caption of at most 89.
    EXPECT_LE(captionPx + 2 * 8, button->width())
        << "want at least 8 pixels between the caption and each edge";
  }
  for (TLabel* line : {form.lblReverseProgressGIFTips, form.lblReverseProgressFrameTips}) {
    EXPECT_LE(QFontMetrics(line->font()).height(), line->height());
  }
}

// Files dropped from a file manager are not accepted, wherever they are dropped.
TEST(MainWindow, DroppedFilesAreRefused) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The events below keep a pointer to this object and do not copy it, so it has to outlive them.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/pictures/a.gif"))});
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  // In a scroll area such as the list, drops land on the viewport, so both it and the list itself
  // are tried, along with the panel, the window and a button.
  QWidget* const targets[] = {form.ListView1->viewport(), form.ListView1, form.Panel2, &form,
                              form.Open};
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->objectName().toStdString());
    QDragEnterEvent enter(QPoint(5, 5), actions, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Sent although the enter event was refused, when a real drag would not get this far, so that
    // a widget taking drops on its own account is found too.
    QDropEvent drop(QPointF(5, 5), actions, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(drop.isAccepted());
  }
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 0);
  EXPECT_FALSE(form.ListView1->GridLines());
}

// Records which handler each event reaches.
class RecordingForm : public TForm1 {
 public:
  // Names in the order of the calls. Tests compare the whole list, so a handler called twice, or a
  // second one called as well, fails just like a wrong one.
  QStringList calls;
  // None of the overrides calls the base class, so no dialog, box or browser can come up and hold
  // the test.
  void OpenClick() override { calls << "OpenClick"; }
  void Button6Click() override { calls << "Button6Click"; }
  void Button3Click() override { calls << "Button3Click"; }
  void Button4Click() override { calls << "Button4Click"; }
  void Button7Click() override { calls << "Button7Click"; }
  void OnlineHelp1Click() override { calls << "OnlineHelp1Click"; }
  void CheckForUpdate1Click() override { calls << "CheckForUpdate1Click"; }
  void About1Click() override { calls << "About1Click"; }
};

TEST(MainWindow, EachControlReachesItsHandler) {
  RecordingForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const std::pair<QPushButton*, QString> buttons[] = {
      {form.Open, "OpenClick"},       {form.Button6, "Button6Click"},
      {form.Button3, "Button3Click"}, {form.Button4, "Button4Click"},
      {form.Button7, "Button7Click"},
  };
  for (const auto& [button, handler] : buttons) {
    form.calls.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(form.calls, QStringList{handler});
  }
  // From the keyboard: Space, Enter and the keypad's Enter press the button with the focus.
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_Space, Qt::NoModifier},
      {Qt::Key_Return, Qt::NoModifier},
      {Qt::Key_Enter, Qt::KeypadModifier},
  };
  for (const auto& [button, handler] : buttons) {
    for (const auto& [key, modifiers] : keys) {
      SCOPED_TRACE(handler.toStdString() + " key " + std::to_string(key));
      button->setFocus();
      form.calls.clear();
      QTest::keyClick(button, key, modifiers);
      EXPECT_EQ(form.calls, QStringList{handler});
    }
  }
  // No button is the default: Enter on the list presses none of them.
  form.ListView1->setFocus();
  form.calls.clear();
  QTest::keyClick(form.ListView1, Qt::Key_Return);
  EXPECT_TRUE(form.calls.isEmpty()) << "have " << form.calls.join(", ").toStdString();
  const std::pair<QAction*, QString> items[] = {
      {form.OnlineHelp1, "OnlineHelp1Click"},
      {form.CheckForUpdate1, "CheckForUpdate1Click"},
      {form.About1, "About1Click"},
  };
  for (const auto& [item, handler] : items) {
    form.calls.clear();
    // Fires the action directly, without opening the menu; the way to the menu has a test of its
    // own below.
    item->trigger();
    EXPECT_EQ(form.calls, QStringList{handler});
  }
  // The list has no handlers: a double click or the Delete key reach none of the above.
  form.calls.clear();
  // Mouse events go to the viewport, where an item view receives them, and key events to the list
  // itself.
  QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton);
  QTest::keyClick(form.ListView1, Qt::Key_Delete);
  EXPECT_TRUE(form.calls.isEmpty());
}

TEST(MainWindow, BothClicksOnImgListOpenTheMenuAtThePointer) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    SCOPED_TRACE(button == Qt::LeftButton ? "left click" : "right click");
    // The pointer somewhere the menu fits below and right of.
    const QPoint pointer(40, 50);
    QCursor::setPos(pointer);
    if (button == Qt::LeftButton) {
      QTest::mouseClick(form.ImgList, button, {}, QPoint(9, 9));
    } else {
      // What the platform sends for a right click.
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(9, 9),
                              form.ImgList->mapToGlobal(QPoint(9, 9)));
      QApplication::sendEvent(form.ImgList, &event);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PopupMenu1->isVisible(); }, 2000));
    // Compared with the position read back rather than with the one asked for, so the check does
    // not depend on the platform moving the pointer exactly there.
    EXPECT_EQ(form.PopupMenu1->pos(), QCursor::pos());
    // Without this the menu would still be visible in the second pass, and the wait there would
    // succeed before the right click had done anything.
    form.PopupMenu1->hide();
  }
}

}  // namespace
}  // namespace kestrum::app
