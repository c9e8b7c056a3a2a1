// Small widgets standing in for the framework's controls: a label and an image that report
// clicks, and the report-style list view with optional grid lines that shows its selection
// only while it has the keyboard focus.
#pragma once

#include <QFont>
#include <QLabel>
#include <QTreeWidget>

namespace kestrum::app {

// Tahoma at the given character height in pixels at 96 dpi (8 point: 11, 10 point: 13), or the
// desktop's sans-serif face where Tahoma is not installed.
QFont WindowFont(int heightPx);

class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool m_pressed = false;
};

// An image control: a label showing a picture, stretched to the control.
class TImage : public TLabel {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent);
};

class TListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TListView(QWidget* parent);
  bool GridLines() const { return m_gridLines; }
  void SetGridLines(bool on);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool m_gridLines = false;
};

}  // namespace kestrum::app
