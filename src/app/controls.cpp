// The framework-like controls of the windows.
#include "controls.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace kestrum::app {

namespace {

// The layout is made for Tahoma 8 point: 11-pixel characters, lines 14 pixels high, and these
// captions on buttons 105 pixels wide with room to spare on both sides.
constexpr int kLayoutHeightPx = 11;
constexpr int kLineHeightPx = 14;
constexpr int kButtonWidthPx = 105;
constexpr int kCaptionMarginPx = 8;
const char* const kButtonCaptions[] = {"Open", "Select All", "Delete Selected", "Reverse Selected",
                                       "Cancel Reverse"};

// Tahoma, then faces of its narrow measure: DejaVu Sans Condensed (of the same humanist cut),
// then the faces metric-compatible with Arial.
const char* const kFaces[] = {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans",
                              "Arial",  "Nimbus Sans",           "FreeSans"};

QFont faceAt(const QString& family, int heightPx, int stretch = QFont::Unstretched) {
  QFont font(family);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(heightPx);
  if (stretch != QFont::Unstretched)
    font.setStretch(stretch);
  return font;
}

// Whether the face drawn for this font is the one it names. Asked for a face that is not
// installed, fontconfig answers with another (Tahoma gives DejaVu Sans), whose measure may not
// fit at all.
bool isInstalled(const QFont& font) {
  return QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) == 0;
}

bool fitsLayout(const QFont& font) {
  const QFontMetrics metrics(font);
  if (metrics.height() > kLineHeightPx)
    return false;
  for (const char* caption : kButtonCaptions) {
    if (metrics.horizontalAdvance(QString::fromLatin1(caption)) >
        kButtonWidthPx - 2 * kCaptionMarginPx) {
      return false;
    }
  }
  return true;
}

struct WindowFace {
  QString family;
  int stretch = QFont::Unstretched;
};

WindowFace pickWindowFace() {
  for (const char* name : kFaces) {
    const QFont font = faceAt(QString::fromLatin1(name), kLayoutHeightPx);
    if (isInstalled(font) && fitsLayout(font))
      return {font.family()};
  }
  // None of them is installed and fits: the desktop's own face, drawn narrower (the character
  // height stays) until the captions fit.
  const QString family = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  int stretch = QFont::Unstretched;
  while (stretch > QFont::SemiCondensed && !fitsLayout(faceAt(family, kLayoutHeightPx, stretch)))
    stretch -= 5;
  return {family, stretch};
}

const WindowFace& windowFace() {
  static const WindowFace face = pickWindowFace();
  return face;
}

}  // namespace

QFont WindowFont(int heightPx) {
  const WindowFace& face = windowFace();
  return faceAt(face.family, heightPx, face.stretch);
}

void SetWindowFont(QWidget* window, int heightPx) {
  const QFont font = WindowFont(heightPx);
  window->setFont(font);
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (!child->isWindow() && !child->testAttribute(Qt::WA_SetFont))
      child->setFont(font);
  }
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Held down, it presses once.
    if (!event->isAutoRepeat())
      click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

// Every label shows outside text (paths, addresses) exactly as written: never as markup, and
// with runs of blanks kept.
TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

// A click is a left press and a left release over the control, as buttons count them.
void TLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    m_pressed = true;
  QLabel::mousePressEvent(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = m_pressed && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton)
    m_pressed = false;
  QLabel::mouseReleaseEvent(event);
  if (click)
    emit clicked();
}

TImage::TImage(QWidget* parent) : TLabel(parent) {
  setScaledContents(true);
}

namespace {

// The grid lines' colour: a fifth of the way from the list's ground to its text. Plain enough to
// see on a dark ground as on a light one (the style's "mid" shade lies a few levels off a dark
// ground and all but vanishes), and well short of the text, so that the rows stay quiet.
QColor gridLineColour(const QPalette& palette) {
  const QColor ground = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  auto mix = [](int from, int to) { return from + (to - from) / 5; };
  return QColor(mix(ground.red(), text.red()), mix(ground.green(), text.green()),
                mix(ground.blue(), text.blue()));
}

// Paints the list's rows: the selection only while the list has the focus, and the grid lines
// when they are on.
class ListViewDelegate : public QStyledItemDelegate {
 public:
  explicit ListViewDelegate(TListView* view) : QStyledItemDelegate(view), m_view(view) {}

  void paint(QPainter* painter,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    if (!m_view->hasFocus())
      opt.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, opt, index);
    if (m_view->GridLines()) {
      painter->save();
      painter->setPen(gridLineColour(m_view->palette()));
      const QRect r = option.rect;
      painter->drawLine(r.bottomLeft(), r.bottomRight());
      painter->drawLine(r.topRight(), r.bottomRight());
      painter->restore();
    }
  }

 private:
  TListView* m_view;
};

}  // namespace

TListView::TListView(QWidget* parent) : QTreeWidget(parent) {
  setItemDelegate(new ListViewDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  setAcceptDrops(false);
  header()->setSectionsClickable(false);
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(0);
  // A path too long for its column loses letters in its middle, so that the file's name at its
  // end stays in sight.
  setTextElideMode(Qt::ElideMiddle);
}

void TListView::SetGridLines(bool on) {
  if (m_gridLines == on)
    return;
  m_gridLines = on;
  viewport()->update();
}

// The selection shows only while the list has the focus, so the whole list repaints when the
// focus comes or goes.
void TListView::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  viewport()->update();
}

void TListView::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  viewport()->update();
}

namespace {

constexpr const char* kStatusLineProperty = "kestrumStatusLine";

// A status line as assistive technology sees it: the role of a status, named by the text it
// shows, so that each new text is announced as the name's change (QLabel reports it while the
// label has no accessible name of its own); the description says which line it is.
class StatusLineAccessible : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name)
      return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* statusLineFactory(const QString&, QObject* object) {
  auto* label = qobject_cast<QLabel*>(object);
  if (label != nullptr && label->property(kStatusLineProperty).toBool())
    return new StatusLineAccessible(label);
  return nullptr;
}

}  // namespace

void MakeStatusLine(QLabel* label, const QString& description) {
  static const bool installed = [] {
    QAccessible::installFactory(statusLineFactory);
    return true;
  }();
  (void)installed;
  label->setProperty(kStatusLineProperty, true);
  label->setAccessibleDescription(description);
}

}  // namespace kestrum::app
