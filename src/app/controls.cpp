// The framework-like controls of the windows.
#include "controls.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace kestrum::app {

QFont WindowFont(int heightPx) {
  // Faces with Tahoma's narrow measure come next, so that the captions fit their buttons.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("Nimbus Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(heightPx);
  return font;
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
      painter->setPen(m_view->palette().color(QPalette::Mid));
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

}  // namespace kestrum::app
